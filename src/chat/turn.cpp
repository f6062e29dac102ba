/*
 * Carries a tool call from the model's request to the outcome the model is told, and keeps the
 * register through which a Stop reaches running turns. handle_tool_call resolves the offered name
 * to a route once, then answers with an error, hands the call to the approval gate, or runs it
 * through execute_tool, which words the result for the calling loop. RunningTurn and cancel_turns
 * share the planner state's `turns` under its lock: running tokens, early stops and recent ends
 * together decide which turn a Stop belongs to. The chat events go out through the emit functions,
 * and AnswerStream adds up the text it sends.
 */
#include "chat/turn.hpp"

#include "chat/approval_gate.hpp"
#include "chat/approval_state.hpp"
#include "chat/planner.hpp"
#include "chat/planner_state.hpp"
#include "chat/tool_servers.hpp"
#include "dispatch/args.hpp"
#include "mcp/pending_call.hpp"
#include "shell/app.hpp"
#include "util/build_config.hpp"
#include "util/text.hpp"

namespace orlo::chat {

namespace {

using json = nlohmann::json;

constexpr std::string_view kBuiltinPrefix = "orlo_";
constexpr std::string_view kInterruptLead =
    "[User interrupt — the user sent a message while you were working. Read it, acknowledge it, and adjust your plan "
    "if needed.]";

// An empty answer means the executor knows no such tool. A successful text such as "Error: no such
// note" is flagged as an error only under OpenAiCompatible; Standard passes it on unflagged, since
// there the flag comes from the executor's Result alone.
ToolOutcome word_builtin(const BuiltinAnswer& answer, OutcomeWording wording) {
  const bool openai = wording == OutcomeWording::OpenAiCompatible;
  if (!answer) return {openai ? "Tool not found" : "Tool not available", true};
  if (answer->ok()) return {answer->value(), openai && answer->value().starts_with("Error:")};
  return {"Error: " + answer->error(), true};
}

ToolOutcome word_server(const std::optional<ToolOutcome>& answer, OutcomeWording wording) {
  const bool openai = wording == OutcomeWording::OpenAiCompatible;
  if (!answer) return {openai ? "Tool not found" : "Tool not available", true};
  // The server's own error flag holds on every loop.
  if (openai) return {answer->result, answer->is_error || answer->result.starts_with("Error:")};
  return *answer;
}

}  // namespace

Result<std::vector<records::OllamaChatMessage>> parse_chat_history(const shell::Invocation& inv) {
  ORLO_TRY(json value, core::arg<json>(inv, "history"));
  auto history = records::deserialize_chat_history(value);
  if (!history) return args::detail::invalid_args(inv.command, "history", history.error());
  return history;
}

// The test is for "Error" without the colon, so "Error: timed out" is not led by a second prefix,
// while "Cancelled" becomes "Error: Cancelled".
std::string tool_message_text(const ToolOutcome& outcome) {
  if (!outcome.is_error || outcome.result.starts_with("Error")) return outcome.result;
  return "Error: " + outcome.result;
}

// Only the prefix is looked at, so an `orlo_` name that no tool has passes too; the executor then
// gives no answer and word_builtin makes that an error.
bool is_builtin_tool(std::string_view tool_name) { return tool_name.starts_with(kBuiltinPrefix); }

ToolOutcome execute_tool(const TurnContext& turn, std::string_view tool_name, const json& input,
                         const std::optional<ServerTool>& route) {
  // A route wins over the name's prefix. wait_for turns the callback call into a plain return
  // value, and the inner lambda only lifts the ToolOutcome into the optional that word_server
  // takes.
  if (route)
    return word_server(mcp::wait_for<std::optional<ToolOutcome>>([&](std::function<void(std::optional<ToolOutcome>)> done) {
                         call_routed_tool_async(*route, input, turn.cancel,
                                                [done = std::move(done)](ToolOutcome o) { done(std::move(o)); });
                       }),
                       turn.wording);
  if (is_builtin_tool(tool_name)) {
    // A turn may come without an executor. Calling an empty std::function would throw, so the
    // empty answer stands in and is worded like an unknown tool.
    BuiltinAnswer answer =
        turn.run_builtin ? turn.run_builtin(turn.app, tool_name, turn.conversation_id, input, turn.cancel)
                         : BuiltinAnswer();
    return word_builtin(answer, turn.wording);
  }
  return word_server(std::nullopt, turn.wording);
}

// The routing has three results: an error when the offered server tool can't be reached, an empty
// route for a name that is no server tool's, and a filled one. Only the last two go on to the
// other overload.
ToolOutcome execute_tool(const TurnContext& turn, std::string_view tool_name, const json& input) {
  auto route = route_offered_tool(turn.app, turn.routes, tool_name);
  if (!route) return {"Error: " + route.error(), true};
  return execute_tool(turn, tool_name, input, *route);
}

ToolOutcome handle_tool_call(const TurnContext& turn, std::string_view tool_name, const json& input,
                             std::string_view call_id) {
  // This return comes before answer_at_once exists, so a call of a stopped turn gets no
  // `chat-tool-result`.
  if (turn.cancel && turn.cancel->cancelled()) return {"Cancelled", true};
  const OfferedServerTool shown = shown_call(turn.routes, tool_name);
  const auto answer_at_once = [&](ToolOutcome outcome) {
    emit_chat_tool_result(turn.app, turn.conversation_id, shown.tool_name, shown.server_id, outcome);
    return outcome;
  };
  // Only the server and tool the name was offered for: one that is gone is an error.
  auto routed = route_offered_tool(turn.app, turn.routes, tool_name);
  if (!routed) return answer_at_once({"Error: " + routed.error(), true});
  const std::optional<ServerTool>& route = *routed;
  // A name nobody offers is answered at once: there is nothing to ask about.
  if (!route && !is_builtin_tool(tool_name)) return answer_at_once(word_server(std::nullopt, turn.wording));
  // A server's tool is judged by its own name, whatever name the model was given for it.
  if (turn.approve_every_tool || !runs_without_approval(shown.tool_name))
    return run_approval_gate(turn, tool_name, input, route, call_id);
  // The route found above is passed on, so the tool that runs is the one the checks were made for;
  // routing the name again could give another result if the servers changed in between.
  return answer_at_once(execute_tool(turn, tool_name, input, route));
}

std::string interrupt_message(const std::vector<std::string>& interrupts) {
  std::string text(kInterruptLead);
  for (const std::string& t : interrupts) {
    text += "\n\n";
    text += t;
  }
  return text;
}

// The count is of rounds already finished, checked before the next request. With a limit of 3, the
// values 0, 1 and 2 pass and 3 fails, so three requests go out and a fourth does not.
Status check_tool_rounds(std::size_t rounds_done) {
  const std::size_t max = build_config().max_tool_rounds;
  if (rounds_done < max) return {};
  return fail("Stopped after " + std::to_string(max) +
              " rounds of tool calls: the model kept calling tools without answering");
}

std::optional<std::string> take_interrupt_message(shell::App& app, std::string_view conversation_id) {
  auto interrupts = take_interrupts(app.state<PlannerState>(), conversation_id);
  if (interrupts.empty()) return std::nullopt;
  return interrupt_message(interrupts);
}

RunningTurn::RunningTurn(shell::App& app, std::string conversation_id)
    : app_(app), conversation_id_(std::move(conversation_id)) {
  // Without the state the token still exists and can be read; it is just not reachable by
  // cancel_turns.
  auto state = app_.try_state<PlannerState>();
  if (!state) return;
  auto turns = state->turns.lock();
  // Registering and looking for an early stop happen under one hold of the lock. A concurrent
  // cancel_turns therefore either finds this token or has already left its stop for the lookup
  // below.
  turns->running.emplace(conversation_id_, token_);
  // A Stop that came before this turn did is this turn's.
  if (auto it = turns->early_stops.find(conversation_id_); it != turns->early_stops.end()) {
    if (std::chrono::steady_clock::now() - it->second <= build_config().early_cancel_window) token_->cancel();
    // The entry goes whether or not it was still fresh, so one Stop cancels at most one later
    // turn.
    turns->early_stops.erase(it);
  }
}

RunningTurn::~RunningTurn() {
  if (auto state = app_.try_state<PlannerState>()) {
    auto turns = state->turns.lock();
    // Several turns of one conversation can be registered under the same id. The token tells them
    // apart; erasing by id would leave the others out of reach of a Stop.
    auto [first, last] = turns->running.equal_range(conversation_id_);
    for (auto it = first; it != last; ++it) {
      if (it->second == token_) {
        turns->running.erase(it);
        break;
      }
    }
    // Recorded under the same lock hold as the removal, so cancel_turns can't find the turn
    // neither running nor ended and keep a late Stop for the next message.
    turns->ended.insert_or_assign(conversation_id_, std::chrono::steady_clock::now());
  }
  // The turn's last event, sent before its answer: events and answers may reach the page on
  // two connections with no order between them, so a page holding a failed answer waits for
  // this to know that every piece of the turn's text is in.
  nlohmann::json end{{"conversation_id", conversation_id_}};
  if (failure_) end["error"] = *failure_;
  app_.emit("chat-turn-end", end);
}

std::size_t cancel_turns(shell::App& app, std::string_view conversation_id) {
  auto state = app.try_state<PlannerState>();
  if (!state) return 0;
  std::size_t n = 0;
  {
    auto turns = state->turns.lock();
    const auto now = std::chrono::steady_clock::now();
    const auto window = build_config().early_cancel_window;
    // Stops nobody took and turn ends older than the window are forgotten, so the maps stay small.
    std::erase_if(turns->early_stops, [&](const auto& e) { return now - e.second > window; });
    // This has to come before the `contains` check below: an end left over from long ago would
    // otherwise make a Stop meant for a coming turn be dropped.
    std::erase_if(turns->ended, [&](const auto& e) { return now - e.second > window; });
    auto [first, last] = turns->running.equal_range(conversation_id);
    // The count includes turns whose token was cancelled before, so a repeated Stop is not
    // mistaken for an early one while the turn is still winding down.
    for (auto it = first; it != last; ++it, ++n) it->second->cancel();
    // A Stop that came just after the conversation's turn ended was meant for that turn: kept,
    // it would stop the user's next message.
    if (n == 0 && !turns->ended.contains(conversation_id))
      turns->early_stops.insert_or_assign(std::string(conversation_id), now);
  }
  // A turn waiting for an approval wakes at once.
  if (n > 0)
    if (auto queue = app.try_state<ApprovalQueueState>()) queue->notify();
  return n;
}

void emit_chat_stream(shell::App& app, std::string_view conversation_id, std::string_view content) {
  app.emit("chat-stream", json{{"conversation_id", conversation_id}, {"content", content}, {"done", false}});
}

void emit_chat_stream_done(shell::App& app, std::string_view conversation_id, std::string_view full_content) {
  app.emit("chat-stream-done", json{{"conversation_id", conversation_id}, {"full_content", full_content}});
}

// The caller has to keep the returned id and hand it to handle_tool_call, which passes it to the
// approval gate. The Anthropic loop calls this when a tool block opens, with an empty object, as
// the input has not streamed in yet.
std::string emit_chat_tool_call(const TurnContext& turn, std::string_view tool_name, const json& input) {
  const OfferedServerTool shown = shown_call(turn.routes, tool_name);
  std::string call_id = uuid_v4();
  turn.app.emit("chat-tool-call", json{{"conversation_id", turn.conversation_id},
                                       {"call_id", call_id},
                                       {"tool_name", shown.tool_name},
                                       {"server_id", shown.server_id},
                                       {"input", input}});
  return call_id;
}

void emit_chat_tool_result(shell::App& app, std::string_view conversation_id, std::string_view tool_name,
                           std::string_view server_id, const ToolOutcome& outcome) {
  app.emit("chat-tool-result", json{{"conversation_id", conversation_id},
                                    {"tool_name", tool_name},
                                    {"server_id", server_id},
                                    {"result", outcome.result},
                                    {"is_error", outcome.is_error}});
}

// Pieces are joined with nothing between them: "Hel" and "lo" go out as two events, and done()
// then sends "Hello".
void AnswerStream::piece(std::string_view text) {
  full_ += text;
  emit_chat_stream(app_, conversation_id_, text);
}

void AnswerStream::done() const { emit_chat_stream_done(app_, conversation_id_, full_); }

}  // namespace orlo::chat
