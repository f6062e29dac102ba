#pragma once
// The running tool servers by server id, and why each configured one that does not run
// failed at its last start.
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
  void set(const std::string& id, std::string error) {
    std::lock_guard g(mu_);
    by_id_[id] = std::move(error);
  }
  void clear(const std::string& id) {
    std::lock_guard g(mu_);
    by_id_.erase(id);
  }
  // Forgets the servers that are no longer configured.
  void keep_only(const std::set<std::string>& ids) {
    std::lock_guard g(mu_);
    std::erase_if(by_id_, [&](const auto& entry) { return !ids.contains(entry.first); });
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
};

// The servers a synchronisation is about to start, and whether the launch's is still due: a
// status read meanwhile says they are starting, not stopped.
class PendingStarts {
 public:
  void launch_due(bool due) {
    std::lock_guard g(mu_);
    launch_due_ = due;
  }
  void add(const std::string& id) {
    std::lock_guard g(mu_);
    ids_.insert(id);
  }
  void remove(const std::string& id) {
    std::lock_guard g(mu_);
    ids_.erase(id);
  }
  bool has(const std::string& id) const {
    std::lock_guard g(mu_);
    return launch_due_ || ids_.contains(id);
  }

 private:
  mutable std::mutex mu_;
  bool launch_due_ = false;
  std::set<std::string> ids_;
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
  // Whether `server`, listed under `id`, was started from other settings than `digest`. One
  // listed without a record (never through a start) is taken as it is.
  bool differs(const std::string& id, const std::shared_ptr<RunningServer>& server, const std::string& digest) const {
    std::lock_guard g(mu_);
    auto it = by_id_.find(id);
    if (it == by_id_.end() || it->second.server.lock() != server) return false;
    return it->second.digest != digest;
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
  PendingStarts pending;
  StartedFrom started_from;
};

}  // namespace orlo::mcp
