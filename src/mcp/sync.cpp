#include "mcp/sync.hpp"

#include <boost/asio/steady_timer.hpp>
#include <set>

#include "util/log.hpp"
#include "mcp/config.hpp"
#include "mcp/start.hpp"
#include "mcp/state.hpp"
#include "shell/app.hpp"
#include "util/build_config.hpp"

namespace orlo::mcp {

void emit_server_status(shell::App& app, const std::string& server_id, const std::string& status,
                        std::size_t tool_count, const std::optional<std::string>& error) {
  nlohmann::json payload = {{"server_id", server_id}, {"status", status}, {"tool_count", tool_count}};
  if (error) payload["error"] = *error;
  app.emit("mcp-server-status", payload);
}

void start_enabled_mcp_servers(shell::App& app) {
  auto configs = read_mcp_server_configs(app);
  auto script_dirs = bundled_script_dirs(app);
  auto servers = app.state<McpState>().servers.lock();

  std::set<std::string> wanted;
  for (const auto& c : configs) wanted.insert(c.id);
  std::vector<std::string> running;
  for (const auto& [id, s] : *servers) running.push_back(id);

  for (const auto& id : running) {
    if (wanted.contains(id)) continue;
    auto server = std::move((*servers)[id]);
    servers->erase(id);
    if (server) stop_mcp_server(*server);
    emit_server_status(app, id, "stopped", 0);
  }
  for (const auto& c : configs) {
    if (servers->contains(c.id)) continue;
    auto started = start_mcp_server(c, script_dirs);
    if (!started) {
      logger("mcp")->warn("Failed to start MCP server '{}': {}", c.id, started.error());
      emit_server_status(app, c.id, "error", 0, started.error());
      continue;
    }
    std::size_t count = (*started)->tools().size();
    (*servers)[c.id] = std::move(*started);
    emit_server_status(app, c.id, "running", count);
  }
}

void start_mcp_servers_on_launch(shell::App& app) {
  auto& io = app.runtime().io();
  auto timer = std::make_shared<boost::asio::steady_timer>(io, build_config().mcp_launch_delay);
  std::weak_ptr<shell::App> weak = app.handle();
  timer->async_wait([timer, weak](const boost::system::error_code& ec) {
    if (ec) return;
    if (auto app = weak.lock()) start_enabled_mcp_servers(*app);
  });
}

}  // namespace orlo::mcp
