#pragma once
// The running tool servers by server id, why each configured one that does not run failed at
// its last start or ended, which ones were stopped by hand, and which cannot run in this build.
#include <algorithm>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>

#include "util/async_mutex.hpp"

namespace orlo::mcp {

struct RunningServer;  // a server's transport and the tools it reported

// The error of a server's last failed start, kept until it starts, is stopped or is no longer
// configured, so a status read after the event still says why the server does not run.
class StartFailures {
 public:
  // `waiting`: the start waits for the credential store to be read, and is made again then.
  void set(const std::string& id, std::string error, bool waiting = false) {
    std::lock_guard g(mu_);
    by_id_[id] = std::move(error);
    if (waiting)
      waiting_.insert(id);
    else
      waiting_.erase(id);
  }
  void clear(const std::string& id) {
    std::lock_guard g(mu_);
    by_id_.erase(id);
    waiting_.erase(id);
  }
  bool waiting(const std::string& id) const {
    std::lock_guard g(mu_);
    return waiting_.contains(id);
  }
  bool any_waiting() const {
    std::lock_guard g(mu_);
    return !waiting_.empty();
  }
  // Forgets the servers that are no longer configured.
  void keep_only(const std::set<std::string>& ids) {
    std::lock_guard g(mu_);
    std::erase_if(by_id_, [&](const auto& entry) { return !ids.contains(entry.first); });
    std::erase_if(waiting_, [&](const std::string& id) { return !ids.contains(id); });
  }
  std::optional<std::string> of(const std::string& id) const {
    std::lock_guard g(mu_);
    auto it = by_id_.find(id);
    if (it == by_id_.end()) return std::nullopt;
    return it->second;
  }

 private:
  mutable std::mutex mu_;
  std::map<std::string, std::string> by_id_;
  std::set<std::string> waiting_;
};

// The servers the user stopped by hand (`mcp_stop_server`) while they were switched on, each with
// the digest of the settings it ran from, or of its saved settings when it was not running
// (empty for one listed without a record of its start, which holds against any): a
// synchronisation starts none of them again while their saved settings are those. A start by
// hand, switching the server off, a saved edit of what it runs with, or the next launch (this is
// not kept) ends the stop. A digest made while a stored credential of the server could not be
// read (`complete` false) lacks that credential, so it is compared only with digests made so
// too: across the store's reading whether the settings changed cannot be told, and the stop
// holds.
class StoppedByHand {
 public:
  void add(const std::string& id, std::string digest, bool complete) {
    std::lock_guard g(mu_);
    by_id_[id] = {std::move(digest), complete};
  }
  void remove(const std::string& id) {
    std::lock_guard g(mu_);
    by_id_.erase(id);
  }
  // Whether the stop holds for `id` saved with the settings `digest` (`complete`: made with every
  // stored credential read). A stop recorded without a credential takes the first complete digest
  // it is held against as its own, so that a later edit ends it.
  bool holds(const std::string& id, const std::string& digest, bool complete) {
    std::lock_guard g(mu_);
    auto it = by_id_.find(id);
    if (it == by_id_.end()) return false;
    Stop& stop = it->second;
    if (stop.digest.empty()) return true;
    if (stop.complete == complete) return stop.digest == digest;
    if (complete) stop = {digest, true};
    return true;
  }
  // Forgets the servers that are no longer switched on.
  void keep_only(const std::set<std::string>& ids) {
    std::lock_guard g(mu_);
    std::erase_if(by_id_, [&](const auto& entry) { return !ids.contains(entry.first); });
  }

 private:
  struct Stop {
    std::string digest;
    bool complete = true;
  };
  mutable std::mutex mu_;
  std::map<std::string, Stop> by_id_;
};

// The starts under way or about to be made, each with the digest of the settings it starts from
// (McpServerConfig::settings_digest; empty for a start of the launch not reached yet, which reads
// the settings when it gets there), and whether the launch's is still due: a status read meanwhile
// says they are starting, not stopped, and a synchronisation leaves alone what one of them will
// bring about.
class PendingStarts {
 public:
  using Ticket = std::uint64_t;

  void launch_due(bool due) {
    std::lock_guard g(mu_);
    launch_due_ = due;
  }
  Ticket add(const std::string& id, std::string digest) {
    std::lock_guard g(mu_);
    by_ticket_[++last_] = {id, std::move(digest)};
    return last_;
  }
  void set_digest(Ticket ticket, std::string digest) {
    std::lock_guard g(mu_);
    if (auto it = by_ticket_.find(ticket); it != by_ticket_.end()) it->second.digest = std::move(digest);
  }
  void remove(Ticket ticket) {
    std::lock_guard g(mu_);
    by_ticket_.erase(ticket);
  }
  bool has(const std::string& id) const {
    std::lock_guard g(mu_);
    return launch_due_ ||
           std::any_of(by_ticket_.begin(), by_ticket_.end(), [&](const auto& e) { return e.second.id == id; });
  }
  // Whether any start is under way or due.
  bool any() const {
    std::lock_guard g(mu_);
    return launch_due_ || !by_ticket_.empty();
  }
  // Whether a start other than `except` will bring `id` up from one of `digests`: one under way
  // from them, or one of the launch that reads the settings when it gets there.
  bool covered(const std::string& id, const std::set<std::string>& digests, Ticket except = 0) const {
    std::lock_guard g(mu_);
    return std::any_of(by_ticket_.begin(), by_ticket_.end(), [&](const auto& e) {
      return e.first != except && e.second.id == id && (e.second.digest.empty() || digests.contains(e.second.digest));
    });
  }

 private:
  struct Start {
    std::string id;
    std::string digest;
  };
  mutable std::mutex mu_;
  bool launch_due_ = false;
  Ticket last_ = 0;
  std::map<Ticket, Start> by_ticket_;
};

// What each listed server was started from (McpServerConfig::settings_digest), so that a
// synchronisation restarts one whose saved settings changed since. Kept beside the list, set when
// a server is listed; a record of a server no longer listed under its id says nothing.
class StartedFrom {
 public:
  void set(const std::string& id, const std::shared_ptr<RunningServer>& server, std::string digest) {
    std::lock_guard g(mu_);
    by_id_[id] = {server, std::move(digest)};
  }
  // What `server`, listed under `id`, was started from; nothing for one listed without a record
  // (never through a start), which is taken as it is.
  std::optional<std::string> digest_of(const std::string& id, const std::shared_ptr<RunningServer>& server) const {
    std::lock_guard g(mu_);
    auto it = by_id_.find(id);
    if (it == by_id_.end() || it->second.server.lock() != server) return std::nullopt;
    return it->second.digest;
  }
  // Whether `server`, listed under `id`, was started from other settings than `digest`.
  bool differs(const std::string& id, const std::shared_ptr<RunningServer>& server, const std::string& digest) const {
    auto from = digest_of(id, server);
    return from && *from != digest;
  }
  void keep_only(const std::set<std::string>& ids) {
    std::lock_guard g(mu_);
    std::erase_if(by_id_, [&](const auto& entry) { return !ids.contains(entry.first); });
  }

 private:
  struct Record {
    std::weak_ptr<RunningServer> server;
    std::string digest;
  };
  mutable std::mutex mu_;
  std::map<std::string, Record> by_id_;
};

struct McpState {
  AsyncMutex<std::map<std::string, std::shared_ptr<RunningServer>>> servers;
  StartFailures failures;
  // Why a server that ended by itself ended, when it told (RunningServer::end_reason); kept, as
  // a failure is, until it starts, is stopped or leaves the settings.
  StartFailures ended;
  StoppedByHand stopped_by_hand;
  // Why a shipped server switched on cannot run in this build (its script is not installed and
  // nothing pins a digest to fetch it against): it is not started, not counted, and says so.
  StartFailures unavailable;
  PendingStarts pending;
  StartedFrom started_from;
};

}  // namespace orlo::mcp
