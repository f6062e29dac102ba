#include "chat/tool_servers.hpp"

#include <algorithm>
#include <cstdint>
#include <map>
#include <memory>

#include "chat/tool_catalogue.hpp"
#include "chat/turn.hpp"
#include "mcp/state.hpp"
#include "shell/app.hpp"
#include "util/utf8.hpp"

namespace orlo::chat {

namespace {

// The cloud providers take only names of 1 to 64 of these characters.
constexpr std::size_t kMaxToolName = 64;
constexpr std::string_view kServerSeparator = "__";

bool name_char(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' || c == '-';
}

bool fits_providers(std::string_view name) {
  return !name.empty() && name.size() <= kMaxToolName && std::all_of(name.begin(), name.end(), name_char);
}

// Every character outside the providers' set becomes one "_" (a letter of several UTF-8 bytes
// too).
std::string cleaned(std::string_view text) {
  std::string out;
  for (char c : text) {
    const auto byte = static_cast<unsigned char>(c);
    if (byte >= 0x80 && byte < 0xC0) continue;  // the rest of a letter already told
    out += name_char(c) ? c : '_';
  }
  return out;
}

// Six hexadecimal digits that stay the same for the same server, tool and try.
std::string short_hash(std::string_view server_id, std::string_view tool, int attempt) {
  std::uint32_t h = 2166136261u;  // FNV-1a
  const auto mix = [&](std::string_view part) {
    for (char c : part) h = (h ^ static_cast<unsigned char>(c)) * 16777619u;
    h = (h ^ 0xFFu) * 16777619u;  // a byte no UTF-8 text holds ends each part
  };
  mix(server_id);
  mix(tool);
  mix(std::to_string(attempt));
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string out(6, '0');
  for (int i = 5; i >= 0; --i, h >>= 4) out[static_cast<std::size_t>(i)] = kDigits[h & 0xF];
  return out;
}

// A name made for a tool that cannot be offered under its own: its own name cleaned, led by its
// server's cleaned id when `with_server` (the name is another server's too, or a built-in's
// kind), and, when that is cut to fit or still taken, ended by "_" and a short hash of the
// server and the tool, so that every name stays readable and the same from turn to turn.
std::string made_name(std::string_view server_id, std::string_view tool, bool with_server, int attempt) {
  std::string own = cleaned(tool);
  std::string prefix;
  if (with_server) {
    prefix = cleaned(server_id);
    if (prefix.empty()) prefix = "server";
    prefix += kServerSeparator;
  }
  if (attempt == 0 && !own.empty() && prefix.size() + own.size() <= kMaxToolName) return prefix + own;
  const std::string suffix = "_" + short_hash(server_id, tool, attempt);
  const std::size_t room = kMaxToolName - suffix.size();
  // The tool's own name matters most to the model: the server's id gives way first, from its
  // start (ids made one after another, "ext-github-<time>", differ at their end).
  if (with_server) {
    constexpr std::size_t kIdKept = 8;
    const std::size_t id_room = room - std::min(own.size(), room - kServerSeparator.size() - kIdKept);
    if (prefix.size() > id_room) prefix.erase(0, prefix.size() - id_room);
  }
  if (prefix.size() + own.size() > room) own.resize(room - prefix.size());
  return prefix + own + suffix;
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
  std::vector<std::size_t> to_make;
  for (std::size_t i = 0; i < tools.size(); ++i) {
    const auto& [server, tool] = tools[i];
    if (!listed.insert(tools[i]).second) continue;
    if (offering[tool].size() == 1 && fits_providers(tool) && !is_builtin_tool(tool) && taken.insert(tool).second)
      out[i] = tool;
    else
      to_make.push_back(i);
  }
  // The plain names are all taken first, so a made name never hides one.
  for (std::size_t i : to_make) {
    const auto& [server, tool] = tools[i];
    const std::string own = cleaned(tool);
    const bool with_server =
        offering[tool].size() > 1 || reserved.contains(tool) || is_builtin_tool(own) || own.empty();
    std::string name;
    for (int attempt = 0; name.empty() || !taken.insert(name).second; ++attempt)
      name = made_name(server, tool, with_server, attempt);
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

Result<std::optional<ServerTool>> route_offered_tool(shell::App& app, const OfferedRoutes& routes,
                                                     std::string_view offered_name) {
  auto offered = routes.find(offered_name);
  if (offered == routes.end()) return std::optional<ServerTool>();
  const auto& [server_id, tool_name] = offered->second;
  std::shared_ptr<mcp::RunningServer> server;
  {
    auto servers = app.state<mcp::McpState>().servers.lock();
    if (auto it = servers->find(server_id); it != servers->end()) server = it->second;
  }
  if (!server) return fail("MCP server '" + server_id + "' is not running");
  // The tool list is fixed while the server runs: no lock is needed to read it.
  for (const mcp::McpTool& tool : server->tools())
    if (tool.name == tool_name)
      return std::optional<ServerTool>(ServerTool{offered->first, server_id, tool, std::move(server)});
  return fail("MCP server '" + server_id + "' no longer offers the tool '" + tool_name + "'");
}

OfferedServerTool shown_call(const OfferedRoutes& routes, std::string_view offered_name) {
  if (auto it = routes.find(offered_name); it != routes.end()) return it->second;
  return {{}, std::string(offered_name)};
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
