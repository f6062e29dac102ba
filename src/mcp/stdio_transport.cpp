#include "mcp/stdio_transport.hpp"

#include "mcp/jsonrpc.hpp"
#include "util/build_config.hpp"
#include "util/unicode.hpp"
#include "util/json_parse.hpp"

namespace orlo::mcp {

using json = nlohmann::json;

namespace {

std::string timeout_text() {
  auto ms = build_config().mcp_response_timeout.count();
  std::string secs = ms % 1000 == 0 ? std::to_string(ms / 1000) : std::to_string(ms / 1000.0);
  if (ms % 1000 != 0) secs.erase(secs.find_last_not_of('0') + 1);
  return "MCP server response timed out (" + secs + "s)";
}

std::string_view trim(std::string_view s) {
  const char* ws = " \t\r\n\f\v";
  auto b = s.find_first_not_of(ws);
  if (b == std::string_view::npos) return {};
  return s.substr(b, s.find_last_not_of(ws) - b + 1);
}

}  // namespace

Status StdioServer::send(std::optional<std::uint64_t> id, const std::string& method, json params) {
  std::string line;
  line.reserve(128);
  try {
    line = rpc_message(id, method, std::move(params)).dump();
  } catch (const std::exception& e) {
    return fail("JSON serialize error: " + std::string(e.what()));
  }
  line += '\n';
  if (Status s = child_.write_all(line); !s) return fail("Failed to write to MCP server stdin: " + s.error());
  return {};
}

Result<json> StdioServer::read_response(std::uint64_t id) {
  auto deadline = std::chrono::steady_clock::now() + build_config().mcp_response_timeout;
  for (;;) {
    auto line = child_.read_line(deadline);
    if (!line) {
      if (line.error() == "timed out") return fail(timeout_text());
      return fail("Failed to read from MCP server stdout: " + line.error());
    }
    if (!*line) return fail("MCP server closed stdout");
    if (!unicode::is_valid_utf8(**line))
      return fail("Failed to read from MCP server stdout: stream did not contain valid UTF-8");
    std::string_view text = trim(**line);
    if (text.empty()) continue;
    json message = parse_json_or_discarded(text);
    if (message.is_discarded()) {
      return fail("Invalid JSON from MCP server: " + json_parse_error(text) + " (line: " + std::string(text) + ")");
    }
    // Notifications, requests of the server and late answers to earlier requests are not
    // this request's answer.
    if (is_response_to(message, id)) return message;
  }
}

Result<json> StdioServer::request(const std::string& method, json params) {
  std::lock_guard lk(exchange_mu_);
  std::uint64_t id = next_id_.fetch_add(1);
  if (Status s = send(id, method, std::move(params)); !s) return std::move(s).take_error();
  return read_response(id);
}

Result<std::shared_ptr<StdioServer>> StdioServer::connect(ChildProcess child, const std::string& name) {
  // The child is killed and reaped with the server record when any step fails.
  std::shared_ptr<StdioServer> server(new StdioServer(std::move(child)));
  ORLO_TRY(json init, server->request("initialize", initialize_params()));
  if (auto err = initialize_error(init)) return fail("MCP server '" + name + "' init failed: " + *err);
  {
    std::lock_guard lk(server->exchange_mu_);
    if (Status s = server->send(std::nullopt, "notifications/initialized", json::object()); !s)
      return std::move(s).take_error();
  }
  ORLO_TRY(json listed, server->request("tools/list", json::object()));
  server->tools_ = tools_from_response(listed);
  return server;
}

Result<McpToolResult> StdioServer::call_tool(std::string_view name, const json& arguments) {
  ORLO_TRY(json response, request("tools/call", {{"name", std::string(name)}, {"arguments", arguments}}));
  return tool_result_from_response(response);
}

void StdioServer::stop() {
  // The kill ends an exchange in progress (its read meets the end of the stream), so the
  // reap need not wait for a slow answer.
  child_.signal_kill();
  std::lock_guard lk(exchange_mu_);
  child_.kill_and_reap();
}

}  // namespace orlo::mcp
