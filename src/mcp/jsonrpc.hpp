#pragma once
// The JSON-RPC 2.0 messages of the Model Context Protocol client: the outgoing requests and
// notifications, and the readings of the answers to the handshake and to a tool call.
#include <chrono>
#include <cstdint>
#include <functional>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "mcp/running_server.hpp"

namespace orlo::mcp {

inline constexpr const char* kMcpProtocolVersion = "2024-11-05";

// {"jsonrpc":"2.0","id":id,"method":method,"params":params}; no `id` for a notification.
nlohmann::json rpc_message(std::optional<std::uint64_t> id, const std::string& method, nlohmann::json params);

inline constexpr std::size_t kQuotedChars = 200;
// The start of a peer's text for an error message: at most kQuotedChars, valid UTF-8, "…"
// when cut.
std::string quoted_excerpt(std::string_view text);
// "MCP server response timed out (1.5s)" for the time-out in force.
std::string response_timeout_text();

// A message of a tool server, as every transport reads it: valid UTF-8 holding one JSON value
// within the tool servers' bounds. A refusal names the server, in one sentence for every
// transport: "MCP server '{name}' sent a message that could not be read (details: {why})".
Result<nlohmann::json> read_server_message(std::string_view text, const std::string& server_name);
std::string unreadable_message_text(const std::string& server_name, const std::string& why);

// The `initialize` parameters this client sends.
nlohmann::json initialize_params();

// True when `message` is the answer to the request `id`: an object with that numeric id and
// no `method` (a request of the server carrying the same id is not an answer).
bool is_response_to(const nlohmann::json& message, std::uint64_t id);

// The answer to a request of the server (an object with a `method` and an `id`): `ping` gets
// an empty result, every other method error -32601, since this client serves none of them.
// Nothing for any other message. Every transport answers through this one rule.
std::optional<nlohmann::json> answer_to_server_request(const nlohmann::json& message);

// The params of `notifications/cancelled` for the request `id`, sent when its caller stopped
// waiting (a Stop, a time-out): the server may end its work; a late answer is dropped.
nlohmann::json cancelled_params(std::uint64_t id, const std::string& reason);
inline constexpr const char* kCancelledMethod = "notifications/cancelled";
// How long such a notice may take over HTTP: the server's next call waits for it no longer.
inline constexpr std::chrono::milliseconds kCancelNoticeTimeout{2000};

// The failure message of an `initialize` answer with an `error` member; nothing when it has
// none.
std::optional<std::string> initialize_error(const nlohmann::json& response);

// The tools of a `tools/list` answer, in the server's order; empty for any other shape.
std::vector<McpTool> tools_from_response(const nlohmann::json& response);

// The params of `tools/call`.
nlohmann::json tool_call_params(std::string name, nlohmann::json arguments);
// A `tools/call` answer's handler that hands its reading (or its failure) to `done`.
std::function<void(Result<nlohmann::json>)> tool_result_handler(std::function<void(Result<McpToolResult>)> done);

// The result of a `tools/call` answer; an `error` member becomes one "Error: {}" item
// flagged as an error.
McpToolResult tool_result_from_response(const nlohmann::json& response);

}  // namespace orlo::mcp
