#pragma once
// The tools every model turn is offered: those of the running tool servers, then the fifteen
// built-in `orlo_` tools with their fixed descriptions and input schemas.
#include <vector>

#include "chat/tool_servers.hpp"
#include "mcp/running_server.hpp"

namespace orlo::shell {
class App;
}

namespace orlo::chat {

// The fifteen built-in declarations, in catalogue order.
std::vector<mcp::McpTool> builtin_tools();

// The tool list of one turn, a snapshot owned by the caller: the running servers' tools in
// the state's order, then the built-ins. Each name is declared once (model APIs refuse
// repeated names): a server tool whose name another server offers too, or that looks like a
// built-in's, is offered under a name made of its server's id and its own (see
// offered_tool_names). The routes say which server and tool each offered server tool's name
// stands for; the turn's calls go only through them.
OfferedTools collect_available_tools(shell::App& app);

}  // namespace orlo::chat
