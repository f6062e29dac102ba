#include "chat/tool_servers.hpp"

#include <map>
#include <memory>

#include "chat/tool_catalogue.hpp"
#include "chat/turn.hpp"
#include "mcp/state.hpp"
#include "shell/app.hpp"
#include "util/utf8.hpp"

namespace orlo::chat {

namespace {

// Model APIs refuse longer tool names.
constexpr std::size_t kMaxToolName = 64;
constexpr std::string_view kServerSeparator = "__";

bool id_char(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' || c == '-';
}

std::string qualified_name(std::string_view server_id, std::string_view tool) {
  std::string prefix;
  for (char c : server_id) prefix += id_char(c) ? c : '_';
  if (prefix.empty()) prefix = "server";
  const std::size_t room = kMaxToolName > tool.size() + kServerSeparator.size()
                               ? kMaxToolName - tool.size() - kServerSeparator.size()
                               : 1;
  // Its end kept: ids made one after another ("ext-github-<time>") differ there.
  if (prefix.size() > room) prefix.erase(0, prefix.size() - room);
  std::string name = prefix + std::string(kServerSeparator) + std::string(tool);
  if (name.size() > kMaxToolName) name.resize(kMaxToolName);
  return name;
}

std::string note_of(const mcp::McpContentItem& item) {
  std::string kind;
  if (item.type == "image" || item.type == "audio")
    kind = item.type;
  else if (item.type == "resource_link")
    kind = "resource link";
  else if (item.type == "resource")
    kind = "embedded resource";
  else
    kind = utf8::excerpt(item.type, 40) + " content";
  std::string details;
  const auto add = [&](const std::string& part) { details += (details.empty() ? ": " : ", ") + part; };
  if (item.uri) add(utf8::excerpt(*item.uri, 200));
  if (item.mime_type) add(utf8::excerpt(*item.mime_type, 100));
  if (item.size) add(std::to_string(*item.size) + (*item.size == 1 ? " byte" : " bytes"));
  return "[" + kind + " left out" + details + "]";
}

}  // namespace

std::vector<std::string> offered_tool_names(const std::vector<std::pair<std::string, std::string>>& tools,
                                            const std::set<std::string, std::less<>>& reserved) {
  // How many servers offer each name; a name listed twice by one server counts once.
  std::map<std::string, std::set<std::string>, std::less<>> offering;
  for (const auto& [server, tool] : tools) offering[tool].insert(server);
  std::vector<std::string> out(tools.size());
  std::set<std::string, std::less<>> taken(reserved.begin(), reserved.end());
  std::set<std::pair<std::string, std::string>> listed;
  std::vector<std::size_t> to_qualify;
  for (std::size_t i = 0; i < tools.size(); ++i) {
    const auto& [server, tool] = tools[i];
    if (!listed.insert(tools[i]).second) continue;
    if (offering[tool].size() == 1 && !is_builtin_tool(tool) && !reserved.contains(tool) && taken.insert(tool).second)
      out[i] = tool;
    else
      to_qualify.push_back(i);
  }
  // The plain names are all taken first, so a made name never hides one.
  for (std::size_t i : to_qualify) {
    const std::string base = qualified_name(tools[i].first, tools[i].second);
    std::string name = base;
    for (int n = 2; !taken.insert(name).second; ++n) {
      const std::string suffix = "_" + std::to_string(n);
      name = base.substr(0, std::min(base.size(), kMaxToolName - suffix.size())) + suffix;
    }
    out[i] = std::move(name);
  }
  return out;
}

std::vector<ServerTool> running_server_tools(shell::App& app) {
  std::vector<ServerTool> out;
  {
    auto servers = app.state<mcp::McpState>().servers.lock();
    for (const auto& [id, server] : *servers)
      if (server)
        for (const mcp::McpTool& tool : server->tools()) out.push_back({{}, id, tool, server});
  }
  std::vector<std::pair<std::string, std::string>> listed;
  listed.reserve(out.size());
  for (const ServerTool& t : out) listed.emplace_back(t.server_id, t.tool.name);
  std::set<std::string, std::less<>> reserved;
  for (const mcp::McpTool& b : builtin_tools()) reserved.insert(b.name);
  std::vector<std::string> names = offered_tool_names(listed, reserved);
  for (std::size_t i = 0; i < out.size(); ++i) out[i].offered_name = std::move(names[i]);
  std::erase_if(out, [](const ServerTool& t) { return t.offered_name.empty(); });
  return out;
}

std::optional<ServerTool> route_server_tool(shell::App& app, std::string_view offered_name) {
  for (ServerTool& t : running_server_tools(app))
    if (t.offered_name == offered_name) return std::move(t);
  return std::nullopt;
}

ToolOutcome tool_outcome(const mcp::McpToolResult& answer) {
  ToolOutcome out{{}, answer.is_error};
  bool first = true;
  bool any_text = false;
  const auto add = [&](const std::string& text) {
    if (!first) out.result += '\n';
    out.result += text;
    first = false;
  };
  for (const mcp::McpContentItem& item : answer.content) {
    if (item.text) {
      add(*item.text);
      any_text = true;
    }
    else if (item.type != "text")
      add(note_of(item));
  }
  // Servers give structured content in a text item too; it is told only when no text came.
  if (answer.structured_size && !any_text)
    add("[structured content left out: " + std::to_string(*answer.structured_size) + " bytes of JSON]");
  return out;
}

void call_routed_tool_async(const ServerTool& route, const nlohmann::json& input,
                            std::shared_ptr<http::CancelToken> cancel, std::function<void(ToolOutcome)> done) {
  route.server->call_tool_async(
      route.tool.name, input,
      [done = std::move(done)](Result<mcp::McpToolResult> answer) {
        if (!answer) return done(ToolOutcome{"Error: " + answer.error(), true});
        done(tool_outcome(*answer));
      },
      std::move(cancel));
}

}  // namespace orlo::chat
