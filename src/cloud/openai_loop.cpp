// The OpenAI-compatible chat-completion loop: text deltas stream as chat events, tool calls
// arrive in fragments keyed by their index and are merged, and every tool result goes back in
// the standard form (the assistant message lists its `tool_calls`; each result is a "tool"
// message with its `tool_call_id`), which real services require for the next request.
#include <optional>

#include "chat/turn.hpp"
#include "cloud/sse_client.hpp"
#include "cloud/turn.hpp"
#include "local_llm/model_stream.hpp"
#include "tools/builtin_tools.hpp"
#include "util/build_config.hpp"
#include "util/json_parse.hpp"
#include "util/peer_json_bounds.hpp"
#include "util/utf8.hpp"

namespace orlo::cloud {

namespace {

using json = nlohmann::json;

struct StreamedToolCall {
  std::string id;
  std::string name;
  std::string arguments;
};

// What one streamed response brought.
struct Exchange {
  std::string text;
  bool tool_calls_seen = false;
  std::vector<StreamedToolCall> calls;
  std::optional<std::string> error;  // an error object the service sent inside the stream
  bool finished = false;             // "[DONE]" or a finish reason arrived
  std::optional<std::string> unreadable;  // an event that could not be read: the turn's failure
};

std::string text_member(const json& object, const char* key) {
  auto it = object.find(key);
  return it != object.end() && it->is_string() ? it->get<std::string>() : std::string();
}

void merge_fragment(Exchange& ex, const json& fragment) {
  std::size_t index = 0;
  if (auto i = fragment.find("index"); i != fragment.end() && i->is_number_unsigned()) index = i->get<std::size_t>();
  const json* function = nullptr;
  if (auto f = fragment.find("function"); f != fragment.end() && f->is_object()) function = &*f;
  if (index >= ex.calls.size()) {
    ex.calls.push_back({text_member(fragment, "id"), function ? text_member(*function, "name") : std::string(), ""});
    // A fragment that skips ahead opens one call; its arguments are not placed anywhere.
    if (index >= ex.calls.size()) return;
  }
  if (function) {
    if (auto a = function->find("arguments"); a != function->end() && a->is_string())
      ex.calls[index].arguments += a->get_ref<const std::string&>();
  }
}

// One "data: " line; false after "[DONE]" (the rest of the piece is not read).
bool handle_data(std::string_view data, Exchange& ex, chat::AnswerStream& answer) {
  // Nothing after an error or an event that could not be read is taken for the reply.
  if (ex.error || ex.unreadable) return false;
  if (data == "[DONE]") {
    ex.finished = true;
    return false;
  }
  const auto parsed = local_llm::model_event(data, "Cloud LLM stream error: an event", ex.unreadable);
  if (!parsed) return !ex.unreadable;
  const json& event = *parsed;
  if (auto e = event.find("error"); e != event.end() && !e->is_null()) {
    const std::string message = e->is_object() ? text_member(*e, "message") : std::string();
    // The service's words, never a flood of them.
    ex.error = utf8::excerpt(message.empty() ? e->dump(-1, ' ', false, json::error_handler_t::replace) : message, 1000);
    return false;
  }
  auto choices = event.find("choices");
  if (choices == event.end() || !choices->is_array() || choices->empty()) return true;
  if (auto f = (*choices)[0].find("finish_reason"); f != (*choices)[0].end() && f->is_string()) ex.finished = true;
  auto delta = (*choices)[0].find("delta");
  if (delta == (*choices)[0].end() || !delta->is_object()) return true;
  if (auto c = delta->find("content"); c != delta->end() && c->is_string()) {
    ex.text += c->get_ref<const std::string&>();
    answer.piece(c->get_ref<const std::string&>());
  }
  if (auto calls = delta->find("tool_calls"); calls != delta->end() && calls->is_array()) {
    ex.tool_calls_seen = true;
    for (const json& fragment : *calls)
      if (fragment.is_object()) merge_fragment(ex, fragment);
  }
  return true;
}

json tool_definitions(const std::vector<mcp::McpTool>& tools) {
  json out = json::array();
  for (const mcp::McpTool& t : tools) {
    out.push_back({{"type", "function"},
                   {"function", {{"name", t.name}, {"description", t.description}, {"parameters", t.input_schema}}}});
  }
  return out;
}

json parsed_arguments(const std::string& text) {
  auto v = parse_json(text, JsonErrorDetail::Quoted, peer_json::kModelStream);
  return v ? std::move(*v) : json::object();
}

}  // namespace

Result<std::string> openai_chat_stream(shell::App& app, CloudTurn turn) {
  const std::string url = turn.provider.url.empty() ? build_config().openai_chat_url : turn.provider.url;
  if (Status s = check_key_endpoint(url); !s) return std::move(s).take_error();

  json body = {{"model", turn.provider.model}, {"stream", true}};
  if (!turn.offered.tools.empty()) body["tools"] = tool_definitions(turn.offered.tools);
  json messages = json::array();
  for (const CloudChatMessage& m : turn.conversation) messages.push_back(to_openai_message(m));
  turn.conversation.clear();  // the request form holds everything from here on

  chat::AnswerStream answer(app, turn.conversation_id);
  chat::TurnContext ctx{app,
                        turn.conversation_id,
                        tools::execute_builtin_tool,
                        chat::OutcomeWording::OpenAiCompatible,
                        turn.approve_every_tool,
                        turn.cancel,
                        std::move(turn.offered.routes)};

  for (std::size_t round = 0;; ++round) {
    if (Status s = chat::check_tool_rounds(round); !s) return std::move(s).take_error();
    if (turn.cancel && turn.cancel->cancelled()) return fail("Cancelled");
    body["messages"] = messages;
    SseRequest request{url,
                       {{"Authorization", "Bearer " + turn.api_key}},
                       body.dump(-1, ' ', false, json::error_handler_t::replace),
                       "Cloud LLM request failed",
                       turn.cancel};
    Exchange ex;
    auto sent = post_sse(request, [&](std::string_view data) { return handle_data(data, ex, answer); });
    if (turn.cancel && turn.cancel->cancelled()) return fail("Cancelled");
    if (ex.unreadable) return fail(*ex.unreadable);
    if (!sent) return std::move(sent).take_error();
    if (!sent->success()) return fail("Cloud LLM error " + sent->refusal());
    if (ex.error) return fail("Cloud LLM stream error: " + *ex.error);
    // A stream that closes before its end is not a whole reply.
    if (!ex.finished) return fail("Stream ended early");

    if (!ex.tool_calls_seen || ex.calls.empty()) {
      // A stopped turn sends no reply, even one that was complete.
      if (turn.cancel && turn.cancel->cancelled()) return fail("Cancelled");
      answer.done();
      return answer.full();
    }

    json calls = json::array();
    for (std::size_t i = 0; i < ex.calls.size(); ++i) {
      StreamedToolCall& c = ex.calls[i];
      if (c.id.empty()) c.id = "call_" + std::to_string(i);
      calls.push_back({{"id", c.id},
                       {"type", "function"},
                       {"function", {{"name", c.name}, {"arguments", c.arguments.empty() ? "{}" : c.arguments}}}});
    }
    messages.push_back({{"role", "assistant"},
                        {"content", ex.text.empty() ? json(nullptr) : json(ex.text)},
                        {"tool_calls", std::move(calls)}});
    for (const StreamedToolCall& c : ex.calls) {
      const std::string call_id = chat::emit_chat_tool_call(ctx, c.name, json(c.arguments));
      const chat::ToolOutcome outcome = chat::handle_tool_call(ctx, c.name, parsed_arguments(c.arguments), call_id);
      messages.push_back({{"role", "tool"}, {"tool_call_id", c.id}, {"content", chat::tool_message_text(outcome)}});
    }
    if (auto interrupts = chat::take_interrupt_message(app, turn.conversation_id))
      messages.push_back({{"role", "user"}, {"content", *interrupts}});
  }
}

}  // namespace orlo::cloud
