#pragma once
// A running tool server as McpState holds it, standing in for the transports of the MCP
// subsystem: it declares a fixed tool list and answers every call with fixed content items,
// naming the server so a test can see which one was called.
#include <memory>
#include <string>
#include <vector>

#include "chat/tool_servers.hpp"
#include "mcp/running_server.hpp"
#include "mcp/state.hpp"
#include "shell/app.hpp"

namespace orlo::testing {

class ListedServer : public mcp::RunningServer {
 public:
  ListedServer(std::string id, std::vector<std::string> tool_names) : id_(std::move(id)) {
    for (auto& n : tool_names) tools_.push_back({std::move(n), "from " + id_, {{"type", "object"}}});
  }
  const std::vector<mcp::McpTool>& tools() const override { return tools_; }
  Result<mcp::McpToolResult> call_tool(std::string_view name, const nlohmann::json& arguments) override {
    if (name == "broken") return fail("pipe closed");
    return mcp::McpToolResult{
        {{"text", id_ + " ran " + std::string(name)}, {"image", std::nullopt}, {"text", arguments.dump()}},
        name.ends_with("flagged")};
  }

 private:
  std::string id_;
  std::vector<mcp::McpTool> tools_;
};

inline void add_server(shell::App& app, const std::string& id, std::vector<std::string> tools) {
  (*app.state<mcp::McpState>().servers.lock())[id] = std::make_shared<ListedServer>(id, std::move(tools));
}

// What a turn offers the model as `tools`, each the tool of its own name on server `server_id`.
inline chat::OfferedTools offered_by(const std::string& server_id, std::vector<mcp::McpTool> tools) {
  chat::OfferedTools out{std::move(tools), {}};
  for (const auto& t : out.tools) out.routes[t.name] = {server_id, t.name};
  return out;
}

}  // namespace orlo::testing
