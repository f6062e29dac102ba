/*
 * Builds the JSON-RPC values a client sends and turns a tool server's raw text into checked
 * values. Incoming text first passes through read_server_message; the parsed value can then be
 * matched to a request, answered as a server request, or read as a handshake, tool list or tool
 * call answer. The readers test the type of a member before taking it, so an unexpected shape
 * gives a default or nothing instead of an exception. The functions share no state and do no
 * sending themselves.
 */
#include "mcp/jsonrpc.hpp"

#include "util/build_config.hpp"
#include "util/json_parse.hpp"
#include "util/peer_json_bounds.hpp"
#include "util/utf8.hpp"

namespace orlo::mcp {

using json = nlohmann::json;

json rpc_message(std::optional<std::uint64_t> id, const std::string& method, json params) {
  json m = {{"jsonrpc", "2.0"}, {"method", method}, {"params", std::move(params)}};
  if (id) m["id"] = *id;
  return m;
}

std::string response_timeout_text() {
  auto ms = build_config().mcp_response_timeout.count();
  // Whole seconds print as an integer, so 30000 gives "30". Otherwise 1500 becomes "1.500000" and
  // the trim leaves "1.5"; the nonzero remainder guarantees a digit after the point, so the trim
  // cannot end on a bare point.
  std::string secs = ms % 1000 == 0 ? std::to_string(ms / 1000) : std::to_string(ms / 1000.0);
  if (ms % 1000 != 0) secs.erase(secs.find_last_not_of('0') + 1);
  return "MCP server response timed out (" + secs + "s)";
}

std::string quoted_excerpt(std::string_view text) { return utf8::excerpt(text, kQuotedChars); }

std::string unreadable_message_text(const std::string& server_name, const std::string& why) {
  return "MCP server '" + server_name + "' sent a message that could not be read (details: " + why + ")";
}

Result<json> read_server_message(std::string_view text, const std::string& server_name) {
  // Checked before parsing, so bad bytes get their own reason, and they are quoted through the
  // excerpt because the error text must itself stay valid UTF-8.
  if (!utf8::valid(text))
    return fail(unreadable_message_text(server_name, "not valid UTF-8: `" + quoted_excerpt(text) + "`"));
  auto message = parse_json(text, JsonErrorDetail::Quoted, peer_json::kToolServer);
  if (!message) return fail(unreadable_message_text(server_name, message.error()));
  return message;
}

json initialize_params() {
  return {{"protocolVersion", kMcpProtocolVersion},
          {"capabilities", json::object()},
          {"clientInfo", {{"name", "orlo-desktop"}, {"version", "0.1.0"}}}};
}

bool is_response_to(const json& message, std::uint64_t id) {
  if (!message.is_object() || message.contains("method")) return false;
  auto it = message.find("id");
  // A string id such as "7" or a fractional 7.0 does not match request 7.
  if (it == message.end() || !it->is_number_integer()) return false;
  // The library keeps signed and unsigned integers apart. A signed value is compared only after
  // the check for a negative, since -1 cast to 64 bits unsigned would become 18446744073709551615.
  if (it->is_number_unsigned()) return it->get<std::uint64_t>() == id;
  auto v = it->get<std::int64_t>();
  return v >= 0 && static_cast<std::uint64_t>(v) == id;
}

std::optional<json> answer_to_server_request(const json& message) {
  if (!message.is_object()) return std::nullopt;
  auto method = message.find("method");
  auto id = message.find("id");
  if (method == message.end() || !method->is_string() || id == message.end()) return std::nullopt;
  // A null id or one of another type gets no answer, just as a notification without an id gets
  // none.
  if (!id->is_string() && !id->is_number_integer()) return std::nullopt;
  // The id is copied back with its own type, so "a1" stays a string and 7 a number.
  json answer = {{"jsonrpc", "2.0"}, {"id", *id}};
  if (*method == "ping")
    answer["result"] = json::object();
  else
    answer["error"] = {{"code", -32601}, {"message", "Method not found"}};
  return answer;
}

json cancelled_params(std::uint64_t id, const std::string& reason) { return {{"requestId", id}, {"reason", reason}}; }

namespace {

// The `message` of an `error` member when it is an object with a text message.
std::optional<std::string> error_message(const json& error) {
  if (error.is_object()) {
    auto it = error.find("message");
    if (it != error.end() && it->is_string()) return it->get<std::string>();
  }
  return std::nullopt;
}

// The bytes a base64 text stands for.
std::uint64_t base64_size(const std::string& data) {
  std::uint64_t chars = 0;
  for (char c : data)
    if (c != '=' && c != '\n' && c != '\r' && c != ' ') ++chars;
  // Four characters carry three bytes, and the division drops the remainder: "TWE=" counts 3
  // characters, 9 / 4 = 2 bytes. Nothing is decoded, so this is a size for display, not proof of
  // valid data.
  return chars * 3 / 4;
}

std::optional<std::string> text_member(const json& object, const char* name) {
  if (auto it = object.find(name); it != object.end() && it->is_string()) return it->get<std::string>();
  return std::nullopt;
}

// What names an item without a text: its MIME type, the size of its data, a resource's address.
void describe_item(const json& item, McpContentItem& c) {
  c.mime_type = text_member(item, "mimeType");
  if (c.type == "resource_link") {
    c.uri = text_member(item, "uri");
    // The size is the server's own claim; a negative or fractional one is left out.
    if (auto size = item.find("size"); size != item.end() && size->is_number_unsigned())
      c.size = size->get<std::uint64_t>();
    return;
  }
  // Points into `item` to avoid copying a possibly large payload.
  const json* data_of = &item;
  if (c.type == "resource") {
    auto r = item.find("resource");
    if (r == item.end() || !r->is_object()) return;
    data_of = &*r;
    c.uri = text_member(*r, "uri");
    // The inner resource's type replaces the outer one, even when the inner one is absent.
    c.mime_type = text_member(*r, "mimeType");
  }
  if (auto data = text_member(*data_of, c.type == "resource" ? "blob" : "data")) c.size = base64_size(*data);
}

}  // namespace

std::optional<std::string> initialize_error(const json& response) {
  if (!response.is_object() || !response.contains("error")) return std::nullopt;
  // The `contains` check above must come first: `[]` on a const object requires the key to exist.
  return error_message(response["error"]).value_or("Unknown initialization error");
}

std::vector<McpTool> tools_from_response(const json& response) {
  std::vector<McpTool> tools;
  if (!response.is_object()) return tools;
  auto result = response.find("result");
  if (result == response.end() || !result->is_object()) return tools;
  auto list = result->find("tools");
  if (list == result->end() || !list->is_array()) return tools;
  // Each array element yields one tool; a missing or mistyped member keeps its default, and the
  // schema is taken whatever its type.
  for (const json& t : *list) {
    McpTool tool;
    if (t.is_object()) {
      if (auto n = t.find("name"); n != t.end() && n->is_string()) tool.name = n->get<std::string>();
      if (auto d = t.find("description"); d != t.end() && d->is_string()) tool.description = d->get<std::string>();
      if (auto s = t.find("inputSchema"); s != t.end()) tool.input_schema = *s;
    }
    tools.push_back(std::move(tool));
  }
  return tools;
}

json tool_call_params(std::string name, json arguments) {
  return {{"name", std::move(name)}, {"arguments", std::move(arguments)}};
}

std::function<void(Result<json>)> tool_result_handler(std::function<void(Result<McpToolResult>)> done) {
  return [done = std::move(done)](Result<json> response) {
    // A failed exchange reaches `done` as a failure, while an `error` member sent by the server
    // arrives as a successful Result whose content is flagged as an error.
    if (!response)
      done(std::move(response).take_error());
    else
      done(tool_result_from_response(*response));
  };
}

McpToolResult tool_result_from_response(const json& response) {
  McpToolResult out;
  // An `error` member wins over any `result` beside it.
  if (response.is_object() && response.contains("error")) {
    out.content.push_back({"text", "Error: " + error_message(response["error"]).value_or("Tool call failed")});
    out.is_error = true;
    return out;
  }
  // Stays null when there is no `result`, which the fallback at the end then prints as "null".
  json r = nullptr;
  if (response.is_object())
    if (auto it = response.find("result"); it != response.end()) r = *it;
  if (r.is_object()) {
    if (auto e = r.find("isError"); e != r.end() && e->is_boolean()) out.is_error = e->get<bool>();
    if (auto s = r.find("structuredContent"); s != r.end() && !s->is_null())
      out.structured_size = s->dump(-1, ' ', false, json::error_handler_t::replace).size();
  }
  if (r.is_object() && r.contains("content") && r["content"].is_array()) {
    for (const json& item : r["content"]) {
      McpContentItem c{.type = "text"};
      if (item.is_object()) {
        if (auto t = item.find("type"); t != item.end() && t->is_string()) c.type = t->get<std::string>();
        if (auto x = item.find("text"); x != item.end() && x->is_string()) c.text = x->get<std::string>();
        // An embedded text resource (a file's contents) is the tool's answer as a text item is.
        if (auto r = item.find("resource"); !c.text && c.type == "resource" && r != item.end() && r->is_object())
          c.text = text_member(*r, "text");
        if (!c.text) describe_item(item, c);
      }
      out.content.push_back(std::move(c));
    }
    return out;
  }
  out.content.push_back({"text", r.dump(-1, ' ', false, json::error_handler_t::replace)});
  return out;
}

}  // namespace orlo::mcp
