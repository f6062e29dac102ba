#pragma once
// The chat's way to the running tool servers of McpState: the tools they offer under the names
// the model is given, and one call routed by such a name to the server it belongs to.
#include <functional>
#include <map>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "chat/tool_outcome.hpp"
#include "mcp/running_server.hpp"
#include "util/result.hpp"

namespace orlo::shell {
class App;
}

namespace orlo::chat {

// The names the model is offered for the tools of the running servers, one per entry of
// `tools` ({server id, the server's tool name}, in the state's order). Every name fits the
// cloud providers' rule (1 to 64 of A-Z, a-z, 0-9, "_" and "-") and none is `reserved` (the
// built-ins') or given twice. A tool keeps its own name when that fits, no other server offers
// it and it does not begin with the built-ins' `orlo_`. Otherwise its name is made: its own with
// every other character made "_", led by "{server id}__" (the id cleaned the same way) when the
// name is another server's too or of the built-ins' kind; when that is too long (cut to fit) or
// taken, it ends in "_" and six hexadecimal digits of a hash of the server and the tool. A
// name a server lists twice gets one entry (the later ones are empty: nothing to call).
std::vector<std::string> offered_tool_names(const std::vector<std::pair<std::string, std::string>>& tools,
                                            const std::set<std::string, std::less<>>& reserved);

// One tool of a running server: the name the model is given, and where its calls go.
struct ServerTool {
  std::string offered_name;
  std::string server_id;
  mcp::McpTool tool;  // as the server declared it (its own name)
  std::shared_ptr<mcp::RunningServer> server;
};

// Every tool of every running server, server by server in the state's order, each server's
// tools in its own order, under the names offered_tool_names gives (the built-in names
// reserved). The state's lock is held only while they are copied.
std::vector<ServerTool> running_server_tools(shell::App& app);

// What one name offered to the model stands for: a tool of a server, by the server's id and the
// tool's own name.
struct OfferedServerTool {
  std::string server_id;
  std::string tool_name;
  bool operator==(const OfferedServerTool&) const = default;
};

// The server tools one turn was offered, by the name the model was given. A call is routed only
// through these: a server that starts, stops or changes while the model answers never takes a
// call meant for another server's tool.
using OfferedRoutes = std::map<std::string, OfferedServerTool, std::less<>>;

// The tools one turn is offered, as the model is given them, and where the server tools among
// them go.
struct OfferedTools {
  std::vector<mcp::McpTool> tools;
  OfferedRoutes routes;
};

// The route of a call of `offered_name` in a turn that was offered `routes`: nothing when the
// turn was offered no server tool by that name. Otherwise the server listed under the offered
// one's id now (the same server, or the same one started again), when it still offers the tool;
// an error naming the server when it no longer runs or no longer offers the tool.
Result<std::optional<ServerTool>> route_offered_tool(shell::App& app, const OfferedRoutes& routes,
                                                     std::string_view offered_name);

// What the page is shown of a call of `offered_name`: a server's tool by its own name beside its
// server's id; any other name as it is, with no server.
OfferedServerTool shown_call(const OfferedRoutes& routes, std::string_view offered_name);

// What the model is told of a tool's answer: the texts of its content items joined by "\n"
// (an embedded text resource's text among them), each item without a text (an image, audio, a
// resource link, a binary resource) named in a bracketed note in its
// place, and so the structured content when no item has a text, with its kind, type and size, so an answer of such items alone
// does not read as empty. The tool's own error flag is kept.
ToolOutcome tool_outcome(const mcp::McpToolResult& answer);

// Calls the tool through `route`: the answer as tool_outcome gives it, or "Error: {}" flagged
// as an error when the exchange failed. No lock is held across the call. A `cancel` (the turn's
// Stop) ends the call at once with "Error: Cancelled" and tells the server. `done` may be called
// on any thread; nobody waits for the server.
void call_routed_tool_async(const ServerTool& route, const nlohmann::json& input,
                            std::shared_ptr<http::CancelToken> cancel, std::function<void(ToolOutcome)> done);


}  // namespace orlo::chat
