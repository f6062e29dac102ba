#include "mcp/sync.hpp"

#include <boost/asio/steady_timer.hpp>
#include <map>
#include <set>

#include "db/keystore.hpp"
#include "mcp/config.hpp"
#include "mcp/script_download.hpp"
#include "mcp/start.hpp"
#include "mcp/state.hpp"
#include "mcp/store_wait.hpp"
#include "shell/app.hpp"
#include "util/build_config.hpp"
#include "util/lifetime.hpp"
#include "util/log.hpp"

namespace orlo::mcp {

void emit_server_status(shell::App& app, const std::string& server_id, const std::string& status,
                        std::size_t tool_count, const std::optional<std::string>& error) {
  nlohmann::json payload = {{"server_id", server_id}, {"status", status}, {"tool_count", tool_count}};
  if (error) payload["error"] = *error;
  app.emit("mcp-server-status", payload);
}


void drop_when_ended(shell::App& app, const std::string& server_id, const std::shared_ptr<RunningServer>& server) {
  server->on_end([weak_app = std::weak_ptr<shell::App>(app.handle()), server_id,
                  weak_server = std::weak_ptr<RunningServer>(server)] {
    auto app = weak_app.lock();
    auto ended = weak_server.lock();
    if (!app || !ended) return;
    {
      // Only the server still listed under its id: one stopped or replaced meanwhile is not.
      auto servers = app->state<McpState>().servers.lock();
      auto it = servers->find(server_id);
      if (it == servers->end() || it->second != ended) return;
      servers->erase(it);
      const auto reason = ended->end_reason();
      if (reason) app->state<McpState>().ended.set(server_id, *reason);
      emit_server_status(*app, server_id, "stopped", 0, reason);
    }
    stop_mcp_server(*ended);
  });
}

SettledStart settle_start(shell::App& app, const McpServerConfig& config,
                          const Result<std::shared_ptr<RunningServer>>& started, PendingStarts::Ticket ticket,
                          StartedBy by) {
  auto& state = app.state<McpState>();
  // What is saved now, read before the lock since it reads the credential store. A credential that
  // cannot be read tells nothing: every start counts as made from the saved settings.
  std::set<std::string> saved;
  bool unknown = false;
  for (const McpServerConfig& c : read_mcp_server_configs(app, config.id)) {
    saved.insert(c.settings_digest);
    unknown = unknown || c.unread_credential.has_value();
  }
  const bool mine_saved = unknown || saved.contains(config.settings_digest);
  SettledStart out;
  std::shared_ptr<RunningServer> extra, replaced;
  bool waits = false;  // recorded as waiting for the credential store
  {
    auto servers = state.servers.lock();
    // Read under the lock, after any save that a stop or synchronisation now waiting for it followed.
    out.switched_on = server_switched_on(app, config.id);
    auto it = servers->find(config.id);
    const std::shared_ptr<RunningServer> listed = it != servers->end() ? it->second : nullptr;
    // One listed without a record of its start is taken as it is.
    const auto listed_from = listed ? state.started_from.digest_of(config.id, listed) : std::nullopt;
    const bool listed_saved = listed && (unknown || !listed_from || saved.contains(*listed_from));
    // Made from older settings while a start from the saved ones is under way: this one gives way.
    const bool superseded = !mine_saved && state.pending.covered(config.id, saved, ticket);
    out.running = listed;
    if (!started) {
      if (out.switched_on && !listed && !superseded) {
        state.failures.set(config.id, started.error(), config.waits_for_store);
        waits = config.waits_for_store;
        emit_server_status(app, config.id, config.waits_for_store ? "waiting" : "error", 0, started.error());
      }
    } else if (!out.switched_on ||
               (by == StartedBy::Sync &&
                state.stopped_by_hand.holds(config.id, config.settings_digest, !config.unread_credential))) {
      // Switched off or removed during the start, or stopped by hand meanwhile: the stop found
      // nothing to stop.
      extra = *started;
    } else if (by == StartedBy::Hand ? mine_saved || !listed_saved
               : listed              ? mine_saved && !listed_saved
                                     : !superseded) {
      replaced = listed;
      (*servers)[config.id] = *started;
      state.started_from.set(config.id, *started, config.settings_digest);
      state.failures.clear(config.id);
      state.ended.clear(config.id);
      emit_server_status(app, config.id, "running", (*started)->tools().size());
      out.running = *started;
    } else {
      extra = *started;
    }
  }
  // After it is listed (or left out): no status read between says it stopped.
  state.pending.remove(ticket);
  // The store's reading may have completed since the settings were read, before this start was
  // under way: the look it made then found no start to wait for and no server waiting, so the
  // look is made again.
  if (waits && db::keystore_read_yet()) start_waiting_servers_now(app);
  if (extra) stop_mcp_server(*extra);
  // The one it replaces is ended outside the lock.
  if (replaced) stop_mcp_server(*replaced);
  if (started && out.running == *started) drop_when_ended(app, config.id, *started);
  return out;
}

namespace {

// The starts one synchronisation makes for one server id: its records in document order (the
// first to start wins, a later one is tried when it fails), under one ticket.
struct PlannedStart {
  std::string id;
  std::vector<const McpServerConfig*> records;
  PendingStarts::Ticket ticket = 0;
};

}  // namespace

void start_enabled_mcp_servers(shell::App& app, bool at_launch) {
  auto configs = read_mcp_server_configs(app);
  auto script_dirs = bundled_script_dirs(app);
  std::map<std::string, const McpServerConfig*> wanted;
  std::set<std::string> ids;
  for (const auto& c : configs) {
    wanted.emplace(c.id, &c);
    ids.insert(c.id);
  }
  auto& state = app.state<McpState>();
  state.failures.keep_only(ids);
  state.ended.keep_only(ids);
  state.unavailable.keep_only(ids);
  state.started_from.keep_only(ids);
  // A stop by hand holds while the server stays switched on with the same settings.
  state.stopped_by_hand.keep_only(ids);
  // A shipped server this build cannot run is not started, and is said so once.
  std::set<std::string> skipped, looked;
  for (const auto& c : configs) {
    if (!looked.insert(c.id).second) continue;  // an id's first record says
    if (state.stopped_by_hand.holds(c.id, c.settings_digest, !c.unread_credential))
      skipped.insert(c.id);
    else
      state.stopped_by_hand.remove(c.id);  // an edit saved since the stop is the user's to run
    auto reason = missing_script_unavailable(c.args, script_dirs);
    if (!reason) {
      state.unavailable.clear(c.id);
      continue;
    }
    skipped.insert(c.id);
    if (state.unavailable.of(c.id) != reason) emit_server_status(app, c.id, "unavailable", 0, reason);
    state.unavailable.set(c.id, *reason);
  }

  // The lock only sorts the servers out: starting one and stopping one talk to a child for
  // up to their time-outs, while chat turns and the other commands need the list. A server
  // whose saved settings changed since its start is stopped and started again with them.
  std::vector<std::pair<std::string, std::shared_ptr<RunningServer>>> unwanted;
  std::vector<const McpServerConfig*> unchecked;
  std::vector<PlannedStart> planned;
  {
    auto servers = state.servers.lock();
    for (auto it = servers->begin(); it != servers->end();) {
      auto config = wanted.find(it->first);
      if (config != wanted.end() && config->second->unread_credential) {
        // Whether it changed cannot be told, and a restart would run it without its key.
        unchecked.push_back(config->second);
        ++it;
        continue;
      }
      if (config != wanted.end() &&
          !state.started_from.differs(it->first, it->second, config->second->settings_digest)) {
        ++it;
        continue;
      }
      unwanted.emplace_back(it->first, std::move(it->second));
      it = servers->erase(it);
    }
    std::map<std::string, std::size_t> planned_at;
    for (const auto& c : configs) {
      if (servers->contains(c.id) || skipped.contains(c.id)) continue;
      if (auto at = planned_at.find(c.id); at != planned_at.end()) {
        planned[at->second].records.push_back(&c);
        continue;
      }
      // Another start brings it up from these settings, or the launch reads them when it gets
      // there: waiting for that start here would hold this answer for a start it did not make.
      if (state.pending.covered(c.id, {c.settings_digest})) continue;
      planned_at.emplace(c.id, planned.size());
      planned.push_back({c.id, {&c}, state.pending.add(c.id, at_launch ? std::string() : c.settings_digest)});
    }
  }
  // Only now are the servers to start known: the launch's wait is over.
  state.pending.launch_due(false);
  for (auto& [id, server] : unwanted) {
    if (server) stop_mcp_server(*server);
    emit_server_status(app, id, "stopped", 0);
  }
  for (const McpServerConfig* c : unchecked)
    logger("mcp")->warn(
        "MCP server '{}' keeps running as it was started, as whether its settings changed cannot be told: {}", c->id,
        *c->unread_credential);
  bool first = true;
  for (const PlannedStart& p : planned) {
    PendingStarts::Ticket ticket = p.ticket;
    for (std::size_t nth = 0; nth < p.records.size(); ++nth) {
      // A failed start took its ticket with it: the next record of the id starts under its own.
      if (nth > 0) ticket = state.pending.add(p.id, at_launch ? std::string() : p.records[nth]->settings_digest);
      McpServerConfig config = *p.records[nth];
      // A start that comes after another, or the launch's, reads the settings it starts from now:
      // an edit saved meanwhile is what it starts.
      if (at_launch || !first) {
        auto fresh = read_mcp_server_configs(app, p.id);
        bool there = nth >= fresh.size();  // switched off or removed meanwhile
        if (!there) {
          config = std::move(fresh[nth]);
          state.pending.set_digest(ticket, config.settings_digest);
          auto servers = state.servers.lock();
          auto it = servers->find(p.id);
          there = (it != servers->end() && !state.started_from.differs(p.id, it->second, config.settings_digest)) ||
                  state.pending.covered(p.id, {config.settings_digest}, ticket);
        }
        if (there) {
          state.pending.remove(ticket);
          break;
        }
      }
      first = false;
      auto started = start_mcp_server(config, script_dirs);
      if (!started) logger("mcp")->warn("Failed to start MCP server '{}': {}", config.id, started.error());
      const SettledStart settled = settle_start(app, config, started, ticket, StartedBy::Sync);
      if (settled.running || !settled.switched_on) break;
    }
  }
}

void start_mcp_servers_on_launch(shell::App& app) {
  // Until the launch has looked, every server switched on is about to start.
  app.state<McpState>().pending.launch_due(true);
  auto& io = app.runtime().io();
  auto timer = std::make_shared<boost::asio::steady_timer>(io, build_config().mcp_launch_delay);
  std::weak_ptr<shell::App> weak = app.handle();
  timer->async_wait([timer, weak](const boost::system::error_code& ec) {
    if (ec || !weak.lock()) return;
    // Servers take up to their time-outs to start: not on a worker of the shared run time.
    auto started = lifetime::start_thread("mcp-launch", [weak] {
      if (auto app = weak.lock()) start_enabled_mcp_servers(*app, true);
    });
    if (!started && !lifetime::quitting()) {
      logger("mcp")->warn("Tool servers not started at launch: {}", started.error());
      if (auto app = weak.lock()) app->state<McpState>().pending.launch_due(false);
    }
  });
}

}  // namespace orlo::mcp
