#include "chat/tool_servers.hpp"

#include <memory>

#include "mcp/pending_call.hpp"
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

void call_server_tool_async(shell::App& app, std::string_view tool_name, const nlohmann::json& input,
                            std::shared_ptr<http::CancelToken> cancel,
                            std::function<void(std::optional<ToolOutcome>)> done) {
  auto server = server_offering(app.state<mcp::McpState>(), tool_name);
  if (!server) return done(std::nullopt);
  server->call_tool_async(
      std::string(tool_name), input,
      [done = std::move(done)](Result<mcp::McpToolResult> answer) {
        if (!answer) return done(ToolOutcome{"Error: " + answer.error(), true});
        ToolOutcome out{{}, answer->is_error};
        bool first = true;
        for (const mcp::McpContentItem& item : answer->content) {
          if (!item.text) continue;
          if (!first) out.result += '\n';
          out.result += *item.text;
          first = false;
        }
        done(std::move(out));
      },
      std::move(cancel));
}

std::optional<ToolOutcome> call_server_tool(shell::App& app, std::string_view tool_name, const nlohmann::json& input,
                                            std::shared_ptr<http::CancelToken> cancel) {
  return mcp::wait_for<std::optional<ToolOutcome>>([&](std::function<void(std::optional<ToolOutcome>)> done) {
    call_server_tool_async(app, tool_name, input, std::move(cancel), std::move(done));
  });
}

}  // namespace orlo::chat
