#pragma once
// Starting one configured tool server (checks, missing scripts, spawn or connection,
// handshake) and stopping a running one.
#include <filesystem>
#include <memory>
#include <vector>

#include "mcp/config.hpp"
#include "mcp/running_server.hpp"

namespace orlo::mcp {

// The started server, or the first failure's text (a stored credential that could not be read
// among them). Takes no lock of McpState.
Result<std::shared_ptr<RunningServer>> start_mcp_server(const McpServerConfig& config,
                                                        const std::vector<std::filesystem::path>& script_dirs);

// Kills and reaps a child server, closes an event stream; never fails.
void stop_mcp_server(RunningServer& server);

}  // namespace orlo::mcp
