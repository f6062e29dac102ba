#include "chat/tool_servers.hpp"

#include <memory>

#include "mcp/state.hpp"
#include "shell/app.hpp"

namespace orlo::chat {

namespace {

std::shared_ptr<mcp::RunningServer> server_offering(mcp::McpState& state, std::string_view tool_name) {
  auto servers = state.servers.lock();
  for (const auto& [id, server] : *servers) {
    if (!server) continue;
    for (const mcp::McpTool& tool : server->tools())
      if (tool.name == tool_name) return server;
  }
  return nullptr;
}

}  // namespace

std::vector<mcp::McpTool> running_server_tools(shell::App& app) {
  std::vector<mcp::McpTool> out;
  auto servers = app.state<mcp::McpState>().servers.lock();
  for (const auto& [id, server] : *servers)
    if (server) out.insert(out.end(), server->tools().begin(), server->tools().end());
  return out;
}

std::optional<ToolOutcome> call_server_tool(shell::App& app, std::string_view tool_name, const nlohmann::json& input) {
  auto server = server_offering(app.state<mcp::McpState>(), tool_name);
  if (!server) return std::nullopt;
  auto answer = server->call_tool(tool_name, input);
  if (!answer) return ToolOutcome{"Error: " + answer.error(), true};
  ToolOutcome out{{}, answer->is_error};
  bool first = true;
  for (const mcp::McpContentItem& item : answer->content) {
    if (!item.text) continue;
    if (!first) out.result += '\n';
    out.result += *item.text;
    first = false;
  }
  return out;
}

}  // namespace orlo::chat
