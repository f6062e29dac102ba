#pragma once
// The chat's way to the running tool servers of McpState: the tools they offer, and one call
// routed by tool name alone.
#include <functional>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string_view>
#include <vector>

#include "chat/tool_outcome.hpp"
#include "mcp/running_server.hpp"

namespace orlo::shell {
class App;
}

namespace orlo::chat {

// Copies of the tools of every running server, server by server in the state's order, each
// server's tools in its own order.
std::vector<mcp::McpTool> running_server_tools(shell::App& app);

// Calls the tool on the first running server (in the state's order) that offers the name.
// Nothing when no server offers it. The answer: the texts of its content items joined by
// "\n" with the tool's own error flag, or "Error: {}" flagged as an error when the exchange
// failed. The state's lock is held only to find the server, never across the call. A `cancel`
// (the turn's Stop) ends the call at once with "Error: Cancelled" and tells the server.
std::optional<ToolOutcome> call_server_tool(shell::App& app, std::string_view tool_name, const nlohmann::json& input,
                                            std::shared_ptr<http::CancelToken> cancel = nullptr);
// The same, answered through `done` (on any thread) without waiting for the server.
void call_server_tool_async(shell::App& app, std::string_view tool_name, const nlohmann::json& input,
                            std::shared_ptr<http::CancelToken> cancel,
                            std::function<void(std::optional<ToolOutcome>)> done);

}  // namespace orlo::chat
