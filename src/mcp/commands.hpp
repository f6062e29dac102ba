#pragma once
// Commands of the tool servers: synchronisation with the configuration, start, stop,
// status, tool list and tool call of one server, product actions, and the per-server
// credentials. Every one runs as a task.
#include "dispatch/command.hpp"

namespace orlo::mcp {

// No arguments: null once the running servers match the configuration.
Result<core::Answer> cmd_mcp_sync_enabled(shell::Invocation& inv);
// `serverId`: the tools of the started server.
Result<core::Answer> cmd_mcp_start_server(shell::Invocation& inv);
// `serverId`: null.
Result<core::Answer> cmd_mcp_stop_server(shell::Invocation& inv);
// No arguments: one status row per configured server: "running" with its tools, "error" with
// the reason its last start failed, else "stopped".
Result<core::Answer> cmd_mcp_get_status(shell::Invocation& inv);
// `serverId`: the tools of a running server.
Result<core::Answer> cmd_mcp_list_tools(shell::Invocation& inv);
// `serverId`, `toolName`, `argumentsJson`: the tool's result.
Result<core::Answer> cmd_mcp_call_tool(shell::Invocation& inv);
// No arguments: the actions of the running product servers.
Result<core::Answer> cmd_get_product_actions(shell::Invocation& inv);
// `serverId`, `key`, `value`: null.
// The settings document is saved as db's command saves it, unless a tool server's header
// could not be sent.
Result<core::Answer> cmd_save_orlo_settings(shell::Invocation& inv);
Result<core::Answer> cmd_mcp_store_credential(shell::Invocation& inv);
// `serverId`, `key`: null.
Result<core::Answer> cmd_mcp_delete_credential(shell::Invocation& inv);
// `serverId`, `keys`: null.
Result<core::Answer> cmd_mcp_delete_server_credentials(shell::Invocation& inv);
// `serverId`, `keys`: the keys whose entry can be read, in the given order.
Result<core::Answer> cmd_mcp_check_credentials(shell::Invocation& inv);

}  // namespace orlo::mcp
