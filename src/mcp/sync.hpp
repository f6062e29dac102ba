#pragma once
// Keeping the running tool servers in line with the configuration: stops of servers no
// longer configured, starts of configured ones not yet running, restarts of running ones whose
// saved settings changed (arguments, environment, address, headers, credentials), each
// announced with the event `mcp-server-status`; and the first such run shortly after launch.
#include <cstddef>
#include <memory>
#include <optional>
#include <string>

namespace orlo::shell {
class App;
}

namespace orlo::mcp {

struct RunningServer;

// Sends `mcp-server-status`: "running" with the tool count, "stopped" or "error" (with the
// error text) with 0 tools.
void emit_server_status(shell::App& app, const std::string& server_id, const std::string& status,
                        std::size_t tool_count, const std::optional<std::string>& error = std::nullopt);

// Once `server`, listed under `server_id`, ends by itself, it is taken off the list, announced
// stopped and stopped (its child reaped). Called after it is listed, outside the list's lock.
void drop_when_ended(shell::App& app, const std::string& server_id, const std::shared_ptr<RunningServer>& server);

// Holds the McpState lock only to sort the servers out, never through a stop or a start;
// per-server failures are logged and announced, never returned.
void start_enabled_mcp_servers(shell::App& app);

// Runs the above once, after the launch delay, on the run time.
void start_mcp_servers_on_launch(shell::App& app);

}  // namespace orlo::mcp
