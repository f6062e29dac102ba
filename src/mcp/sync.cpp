#include "mcp/sync.hpp"

#include <boost/asio/steady_timer.hpp>
#include <map>
#include <set>

#include "mcp/config.hpp"
#include "mcp/start.hpp"
#include "mcp/state.hpp"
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
      emit_server_status(*app, server_id, "stopped", 0);
    }
    stop_mcp_server(*ended);
  });
}

void start_enabled_mcp_servers(shell::App& app) {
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
  state.started_from.keep_only(ids);

  // The lock only sorts the servers out: starting one and stopping one talk to a child for
  // up to their time-outs, while chat turns and the other commands need the list. A server
  // whose saved settings changed since its start is stopped and started again with them.
  std::vector<std::pair<std::string, std::shared_ptr<RunningServer>>> unwanted;
  std::vector<const McpServerConfig*> missing;
  {
    auto servers = state.servers.lock();
    for (auto it = servers->begin(); it != servers->end();) {
      auto config = wanted.find(it->first);
      if (config != wanted.end() &&
          !state.started_from.differs(it->first, it->second, config->second->settings_digest)) {
        ++it;
        continue;
      }
      unwanted.emplace_back(it->first, std::move(it->second));
      it = servers->erase(it);
    }
    for (const auto& c : configs)
      if (!servers->contains(c.id)) {
        missing.push_back(&c);
        state.pending.add(c.id);
      }
  }
  // Only now are the servers to start known: the launch's wait is over.
  state.pending.launch_due(false);
  for (auto& [id, server] : unwanted) {
    if (server) stop_mcp_server(*server);
    emit_server_status(app, id, "stopped", 0);
  }
  for (const McpServerConfig* c : missing) {
    auto started = start_mcp_server(*c, script_dirs);
    if (!started) {
      logger("mcp")->warn("Failed to start MCP server '{}': {}", c->id, started.error());
      state.failures.set(c->id, started.error());
      state.pending.remove(c->id);
      emit_server_status(app, c->id, "error", 0, started.error());
      continue;
    }
    std::size_t count = (*started)->tools().size();
    std::shared_ptr<RunningServer> server = *started;
    bool extra = false;
    {
      // Started meanwhile by the user (mcp_start_server): that one stays. Switched off or
      // removed during the start: the stop found nothing to stop, so this one ends here. The
      // settings are read under the lock, after any save that a stop or sync now waiting for it
      // followed.
      auto servers = state.servers.lock();
      extra = servers->contains(c->id) || !server_switched_on(app, c->id);
      if (!extra) {
        (*servers)[c->id] = server;
        state.started_from.set(c->id, server, c->settings_digest);
        state.failures.clear(c->id);
        emit_server_status(app, c->id, "running", count);
      }
    }
    // After it is listed (or left out): no status read between says it stopped.
    state.pending.remove(c->id);
    if (extra) {
      stop_mcp_server(*server);
      continue;
    }
    drop_when_ended(app, c->id, server);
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
      if (auto app = weak.lock()) start_enabled_mcp_servers(*app);
    });
    if (!started && !lifetime::quitting()) {
      logger("mcp")->warn("Tool servers not started at launch: {}", started.error());
      if (auto app = weak.lock()) app->state<McpState>().pending.launch_due(false);
    }
  });
}

}  // namespace orlo::mcp
