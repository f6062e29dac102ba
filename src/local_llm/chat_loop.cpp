#include "local_llm/chat_loop.hpp"

#include <optional>

#include "local_llm/model_stream.hpp"
#include "local_llm/ollama_client.hpp"
#include "shell/app.hpp"
#include "util/json_parse.hpp"
#include "util/peer_json_bounds.hpp"
#include "util/utf8.hpp"

namespace orlo::local_llm {

namespace {

using json = nlohmann::json;

json tools_array(const std::vector<mcp::McpTool>& tools) {
  json out = json::array();
  for (const mcp::McpTool& t : tools) {
    out.push_back({{"type", "function"},
                   {"function", {{"name", t.name}, {"description", t.description}, {"parameters", t.input_schema}}}});
  }
  return out;
}

// What one exchange brought: the tool calls in arrival order, or the server's own error.
struct Exchange {
  std::vector<records::OllamaToolCall> tool_calls;
  std::optional<std::string> server_error;
  bool finished = false;  // the server's closing line arrived
  std::optional<std::string> unreadable;  // a line that could not be read: the turn's failure
};

// Handles one stream line; false when the rest of the received piece is to be ignored.
bool handle_line(std::string_view line, Exchange& exchange, chat::AnswerStream& answer) {
  // Nothing after a line that could not be read is taken for the reply.
  if (exchange.unreadable) return false;
  const auto read = model_event(line, "Ollama stream error: a line", exchange.unreadable);
  if (!read) return !exchange.unreadable;
  const json& chunk = *read;
  if (auto e = chunk.find("error"); e != chunk.end() && !chunk.contains("done")) {
    // The server's own words, but never a flood of them.
    exchange.server_error = utf8::excerpt(e->is_string() ? e->get<std::string>() : e->dump(), 1000);
    return false;
  }
  auto done = chunk.find("done");
  if (done == chunk.end() || !done->is_boolean()) return true;
  std::optional<records::OllamaStreamMessage> message;
  if (auto m = chunk.find("message"); m != chunk.end()) {
    auto read = records::deserialize_ollama_stream_message(*m);
    if (!read) return true;  // not a chunk: skipped
    message = std::move(*read);
  }
  if (message) {
    if (message->content && !message->content->empty()) answer.piece(*message->content);
    if (message->tool_calls) {
      exchange.tool_calls.insert(exchange.tool_calls.end(), message->tool_calls->begin(), message->tool_calls->end());
    }
  }
  if (done->get<bool>()) exchange.finished = true;
  return !done->get<bool>();
}

}  // namespace

Result<std::string> ollama_chat_stream(shell::App& app, const std::vector<records::OllamaChatMessage>& messages,
                                       const chat::OfferedTools& tools, std::string_view model,
                                       std::string_view conversation_id, chat::BuiltinExecutor run_builtin,
                                       std::shared_ptr<http::CancelToken> cancel) {
  json body = {{"model", model}, {"messages", json::array()}, {"stream", true}};
  if (!tools.tools.empty()) body["tools"] = tools_array(tools.tools);
  json& history = body["messages"];
  for (const auto& m : messages) history.push_back({{"role", m.role}, {"content", m.content}});

  chat::AnswerStream answer(app, std::string(conversation_id));
  std::optional<chat::RunningTurn> registered;
  if (!cancel) cancel = registered.emplace(app, std::string(conversation_id)).token();
  chat::TurnContext turn{app, std::string(conversation_id), std::move(run_builtin)};
  turn.cancel = cancel;
  turn.routes = tools.routes;
  const StreamErrors errors{"Ollama stream request failed", "Stream read error"};
  auto cancelled = [&] { return cancel->cancelled(); };

  for (std::size_t round = 0;; ++round) {
    if (cancelled()) return fail("Cancelled");
    if (Status s = chat::check_tool_rounds(round); !s) return std::move(s).take_error();
    Exchange exchange;
    auto resp = post_stream(
        "/api/chat", body, StreamKind::ModelReply, errors,
        [&](std::string_view line) { return handle_line(line, exchange, answer); }, cancel);
    if (cancelled()) return fail("Cancelled");
    if (exchange.unreadable) return fail(*exchange.unreadable);
    if (!resp) return std::move(resp).take_error();
    // An error answer is the server's refusal, not an empty reply.
    if (exchange.server_error) return fail("Ollama error: " + *exchange.server_error);
    if (!resp->success()) return fail("Ollama error: HTTP " + resp->status_text());
    // A stream that ends without its closing line was cut off: the text so far is not the reply.
    if (!exchange.finished)
      return fail("Stream ended early");

    if (exchange.tool_calls.empty()) {
      answer.done();
      return answer.full();
    }

    json calls = json::array();
    for (const auto& c : exchange.tool_calls) {
      calls.push_back({{"function", {{"name", c.function.name}, {"arguments", c.function.arguments}}}});
    }
    history.push_back({{"role", "assistant"}, {"content", ""}, {"tool_calls", std::move(calls)}});
    for (const auto& c : exchange.tool_calls) {
      if (cancelled()) return fail("Cancelled");
      const std::string call_id = chat::emit_chat_tool_call(turn, c.function.name, c.function.arguments);
      chat::ToolOutcome outcome = chat::handle_tool_call(turn, c.function.name, c.function.arguments, call_id);
      history.push_back({{"role", "tool"}, {"content", chat::tool_message_text(outcome)}});
    }
    if (auto interrupts = chat::take_interrupt_message(app, conversation_id)) {
      history.push_back({{"role", "user"}, {"content", *interrupts}});
    }
  }
}

}  // namespace orlo::local_llm
