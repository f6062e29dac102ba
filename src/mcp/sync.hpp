#pragma once
// Keeping the running tool servers in line with the configuration: stops of servers no
// longer configured, starts of configured ones not yet running, restarts of running ones whose
// saved settings changed (arguments, environment, address, headers, credentials), each
// announced with the event `mcp-server-status`; and the first such run shortly after launch.
#include <cstddef>
#include <memory>
#include <optional>
#include <string>

#include "mcp/config.hpp"
#include "mcp/running_server.hpp"
#include "mcp/state.hpp"
#include "util/result.hpp"

namespace orlo::shell {
class App;
}

namespace orlo::mcp {

// Sends `mcp-server-status`: "running" with the tool count, "stopped" or "error" (with the
// error text) with 0 tools.
void emit_server_status(shell::App& app, const std::string& server_id, const std::string& status,
                        std::size_t tool_count, const std::optional<std::string>& error = std::nullopt);

// Once `server`, listed under `server_id`, ends by itself, it is taken off the list, announced
// stopped and stopped (its child reaped). Called after it is listed, outside the list's lock.
void drop_when_ended(shell::App& app, const std::string& server_id, const std::shared_ptr<RunningServer>& server);

// How a start came about: by a synchronisation (the launch's included) or by hand
// (mcp_start_server).
enum class StartedBy { Sync, Hand };

// What runs under a server's id once a start of it has been settled.
struct SettledStart {
  std::shared_ptr<RunningServer> running;  // the started server, or the one kept; none when none runs
  bool switched_on = true;                 // the saved settings still list the server switched on
};

// Settles a finished start of `config`, made under `ticket` (McpState::pending), against the
// settings saved now. Two starts that overlap keep the one made from the saved settings: a started
// server is listed (and announced running, replacing and stopping the one listed before) unless
// the one listed is from the saved settings and this one is not, or, for a synchronisation's start,
// unless one is listed already or another start from the saved settings is under way (a start by
// hand replaces a listed server from the saved settings too). A start of a server switched off or
// removed meanwhile is stopped. A failed start is announced with its error unless a server is
// listed or a start from the saved settings is under way. Takes the servers' lock only to decide.
SettledStart settle_start(shell::App& app, const McpServerConfig& config,
                          const Result<std::shared_ptr<RunningServer>>& started, PendingStarts::Ticket ticket,
                          StartedBy by);

// Holds the McpState lock only to sort the servers out, never through a stop or a start;
// per-server failures are logged and announced, never returned. Servers start one at a time, each
// from its settings read when its start comes (after the first of an asked synchronisation); one
// whose start another start from the same settings has under way, or which the launch has yet to
// reach, is left to that one, so a synchronisation never waits for a start it did not make. A
// running server whose stored credentials cannot be read keeps running (nothing can tell whether
// they changed), and the log says why. `at_launch`: the launch's, whose starts read the settings
// when they get to each server.
void start_enabled_mcp_servers(shell::App& app, bool at_launch = false);

// Runs the above once, after the launch delay, on the run time.
void start_mcp_servers_on_launch(shell::App& app);

}  // namespace orlo::mcp
