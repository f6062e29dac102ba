// The Anthropic Messages loop: text deltas stream as chat events, tool-use blocks are
// collected with their streamed input, and after a response that stopped for tool use every
// call is run (or first put to the user through the approval gate) and its result returned in
// a tool_result block. An error event inside the stream ends the turn with its text.
#include <optional>

#include "chat/turn.hpp"
#include "cloud/sse_client.hpp"
#include "cloud/turn.hpp"
#include "local_llm/model_stream.hpp"
#include "tools/builtin_tools.hpp"
#include "util/json_parse.hpp"
#include "util/peer_json_bounds.hpp"
#include "util/utf8.hpp"

namespace orlo::cloud {

namespace {

using json = nlohmann::json;

constexpr const char* kApiVersion = "2023-06-01";

struct ToolUse {
  std::string id;
  std::string name;
  std::string input;
  std::string call_id;  // ours, as the page was shown it
};

// What one streamed response brought.
struct Exchange {
  std::string stop_reason;
  bool in_tool_block = false;
  ToolUse current;
  std::string block_text;  // the text of the text block being streamed
  std::vector<ToolUse> tool_uses;
  json content = json::array();  // the response's blocks, for the assistant message
  std::optional<std::string> error;
  std::optional<std::string> unreadable;  // an event that could not be read: the turn's failure
};

const json* member(const json& object, const char* key, json::value_t type) {
  if (!object.is_object()) return nullptr;
  auto it = object.find(key);
  if (it == object.end() || it->type() != type) return nullptr;
  return &*it;
}
std::string text_of(const json& object, const char* key) {
  const json* v = member(object, key, json::value_t::string);
  return v ? v->get<std::string>() : std::string();
}

json parsed_input(const std::string& text) {
  auto v = parse_json(text, JsonErrorDetail::Quoted, peer_json::kModelStream);
  return v && v->is_object() ? std::move(*v) : json::object();
}

// One "data: " line of the stream.
bool handle_event(std::string_view data, Exchange& ex, chat::AnswerStream& answer, const chat::TurnContext& turn) {
  // Nothing after an error or an event that could not be read is taken for the reply.
  if (ex.error || ex.unreadable) return false;
  const auto parsed = local_llm::model_event(data, "Anthropic stream error: an event", ex.unreadable);
  if (!parsed) return !ex.unreadable;
  const json& event = *parsed;
  const std::string type = text_of(event, "type");
  if (type == "message_delta") {
    if (const json* delta = member(event, "delta", json::value_t::object)) {
      if (const json* reason = member(*delta, "stop_reason", json::value_t::string)) ex.stop_reason = *reason;
    }
  } else if (type == "content_block_start") {
    const json* block = member(event, "content_block", json::value_t::object);
    if (block && text_of(*block, "type") == "tool_use") {
      ex.in_tool_block = true;
      ex.current = {text_of(*block, "id"), text_of(*block, "name"), "", ""};
      ex.current.call_id = chat::emit_chat_tool_call(turn, ex.current.name, json::object());
    }
  } else if (type == "content_block_delta") {
    if (const json* delta = member(event, "delta", json::value_t::object)) {
      const std::string kind = text_of(*delta, "type");
      if (kind == "input_json_delta") {
        ex.current.input += text_of(*delta, "partial_json");
      } else if (kind == "text_delta") {
        if (const json* text = member(*delta, "text", json::value_t::string)) {
          ex.block_text += text->get_ref<const std::string&>();
          answer.piece(text->get_ref<const std::string&>());
        }
      }
    }
  } else if (type == "content_block_stop") {
    if (ex.in_tool_block) {
      ex.content.push_back(
          {{"type", "tool_use"}, {"id", ex.current.id}, {"name", ex.current.name}, {"input", parsed_input(ex.current.input)}});
      ex.tool_uses.push_back(std::move(ex.current));
      ex.current = {};
      ex.in_tool_block = false;
    } else if (!ex.block_text.empty()) {
      ex.content.push_back({{"type", "text"}, {"text", ex.block_text}});
    }
    ex.block_text.clear();
  } else if (type == "error") {
    const json* error = member(event, "error", json::value_t::object);
    std::string message = error ? text_of(*error, "message") : std::string();
    if (message.empty()) message = event.dump(-1, ' ', false, json::error_handler_t::replace);
    ex.error = utf8::excerpt(message, 1000);  // the service's words, never a flood of them
    return false;
  }
  return true;
}

}  // namespace

Result<std::string> anthropic_chat_stream(shell::App& app, CloudTurn turn) {
  const std::string url = turn.provider.url;
  if (Status s = check_key_endpoint(url); !s) return std::move(s).take_error();

  json body = {{"model", turn.provider.model}, {"max_tokens", 4096}, {"stream", true}};
  json messages = json::array();
  bool has_system = false;
  for (const CloudChatMessage& m : turn.conversation) {
    if (m.role == "system" && !has_system) {
      body["system"] = m.content;
      has_system = true;
    }
    if (auto form = to_anthropic_message(m)) messages.push_back(std::move(*form));
  }
  turn.conversation.clear();  // the request form holds everything from here on
  if (!turn.offered.tools.empty()) {
    json tools = json::array();
    for (const mcp::McpTool& t : turn.offered.tools)
      tools.push_back({{"name", t.name}, {"description", t.description}, {"input_schema", t.input_schema}});
    body["tools"] = std::move(tools);
  }

  chat::AnswerStream answer(app, turn.conversation_id);
  chat::TurnContext ctx{app,
                        turn.conversation_id,
                        tools::execute_builtin_tool,
                        chat::OutcomeWording::Standard,
                        turn.approve_every_tool,
                        turn.cancel,
                        std::move(turn.offered.routes)};

  for (std::size_t round = 0;; ++round) {
    if (Status s = chat::check_tool_rounds(round); !s) return std::move(s).take_error();
    if (turn.cancel && turn.cancel->cancelled()) return fail("Cancelled");
    body["messages"] = messages;
    SseRequest request{url,
                       {{"x-api-key", turn.api_key}, {"anthropic-version", kApiVersion}},
                       body.dump(-1, ' ', false, json::error_handler_t::replace),
                       "Anthropic request failed",
                       turn.cancel};
    Exchange ex;
    auto sent = post_sse(request, [&](std::string_view data) { return handle_event(data, ex, answer, ctx); });
    if (turn.cancel && turn.cancel->cancelled()) return fail("Cancelled");
    if (ex.unreadable) return fail(*ex.unreadable);
    if (!sent) return std::move(sent).take_error();
    if (!sent->success()) return fail("Anthropic error " + sent->refusal());
    if (ex.error) return fail("Anthropic stream error: " + *ex.error);
    if (ex.stop_reason.empty()) return fail("Stream ended early");

    if (ex.stop_reason != "tool_use" || ex.tool_uses.empty()) {
      // A stopped turn sends no reply, even one that was complete.
      if (turn.cancel && turn.cancel->cancelled()) return fail("Cancelled");
      answer.done();
      return answer.full();
    }

    messages.push_back({{"role", "assistant"}, {"content", std::move(ex.content)}});
    json results = json::array();
    for (const ToolUse& use : ex.tool_uses) {
      const chat::ToolOutcome outcome = chat::handle_tool_call(ctx, use.name, parsed_input(use.input), use.call_id);
      results.push_back(
          {{"type", "tool_result"}, {"tool_use_id", use.id}, {"content", outcome.result}, {"is_error", outcome.is_error}});
    }
    messages.push_back({{"role", "user"}, {"content", std::move(results)}});
    if (auto interrupts = chat::take_interrupt_message(app, turn.conversation_id))
      messages.push_back({{"role", "user"}, {"content", *interrupts}});
  }
}

}  // namespace orlo::cloud
