#pragma once
// What every model loop (local model server, Anthropic, OpenAI-compatible, command-line
// agents) shares in a chat turn: the history argument, the four chat events, how a tool call
// reaches the built-in executor or a tool server, the approval question for calls that are
// not auto-run, and the message that carries the user's interrupts back to the model.
#include <functional>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "chat/tool_outcome.hpp"
#include "chat/tool_servers.hpp"
#include "records/ollama.hpp"
#include "shell/ipc.hpp"
#include "util/http.hpp"
#include "util/result.hpp"

namespace orlo::shell {
class App;
}

namespace orlo::chat {

// The `history` argument of the chat commands; a bad one is the command's argument error.
Result<std::vector<records::OllamaChatMessage>> parse_chat_history(const shell::Invocation& inv);

// The built-in tool executor's answer: nothing when it has no tool of that name, otherwise
// the tool's result text or error text. `cancel` is the turn's: a Stop ends the running tool.
using BuiltinAnswer = std::optional<Result<std::string>>;
using BuiltinExecutor = std::function<BuiltinAnswer(shell::App& app, std::string_view tool_name,
                                                    std::string_view conversation_id, const nlohmann::json& input,
                                                    const std::shared_ptr<http::CancelToken>& cancel)>;

// How a loop words tool outcomes. Standard: the local model server and Anthropic loops ("Tool
// not available" for a tool nobody offers). OpenAiCompatible: "Tool not found" for it, and the
// error flag also set when a result begins with "Error:". A call of a tool nobody offers is an
// error on both.
enum class OutcomeWording { Standard, OpenAiCompatible };

struct TurnContext {
  shell::App& app;
  std::string conversation_id;
  BuiltinExecutor run_builtin;
  OutcomeWording wording = OutcomeWording::Standard;
  // A turn that nobody may be watching asks before every tool call, reading ones included.
  bool approve_every_tool = false;
  // Set when the turn is abandoned: a waiting approval question ends as a refusal.
  std::shared_ptr<http::CancelToken> cancel;
  // The server tools the turn offered the model (OfferedTools::routes): a call reaches a server
  // only by one of these names.
  OfferedRoutes routes;
};

// What a tool message says for a model API without an error flag of its own: an error outcome
// that does not begin with "Error" is led by "Error: ", so the model cannot take it for the
// tool's result.
std::string tool_message_text(const ToolOutcome& outcome);

// Built-in tools are known by their name prefix `orlo_`.
bool is_builtin_tool(std::string_view tool_name);

// Runs one call without asking: a name the turn offered for a server's tool on that server (an
// error when the server has gone), a built-in name through the executor. Emits nothing.
ToolOutcome execute_tool(const TurnContext& turn, std::string_view tool_name, const nlohmann::json& input);
// The same with the name routed already: `route` when it is a server's tool.
ToolOutcome execute_tool(const TurnContext& turn, std::string_view tool_name, const nlohmann::json& input,
                         const std::optional<ServerTool>& route);

// The whole handling of one tool call after its `chat-tool-call`: an auto-run call runs and
// its `chat-tool-result` is emitted; any other first waits for the user's decision. A name that
// the turn offered for no server's tool and no built-in has, or one whose server has gone, is
// answered as an error at once, unasked. A stopped turn runs and asks nothing ("Cancelled").
// Returns what the model is told. Never fails. `call_id` is the id its `chat-tool-call` carried,
// which its approval question carries too.
ToolOutcome handle_tool_call(const TurnContext& turn, std::string_view tool_name, const nlohmann::json& input,
                             std::string_view call_id = {});

// A model that keeps calling tools is stopped after `BuildConfig::max_tool_rounds` rounds of
// calls in one turn; the error says so.
Status check_tool_rounds(std::size_t rounds_done);

// The user message that hands the interrupts typed during the turn to the model, taken from
// the planner's queue; nothing when none are queued.
std::optional<std::string> take_interrupt_message(shell::App& app, std::string_view conversation_id);
// The text of that message for the given interrupts (oldest first, at least one).
std::string interrupt_message(const std::vector<std::string>& interrupts);

// Registers a chat turn of a conversation as running for its lifetime; `cancel_turns` sets its
// token. A Stop that found no turn of the conversation within `early_cancel_window` before
// stops this one at once. Without the planner state (a bare test application) nothing is
// registered. Its end emits `chat-turn-end`, the turn's last event, which carries the turn's
// failure as `error` when it failed.
class RunningTurn {
 public:
  RunningTurn(shell::App& app, std::string conversation_id);
  ~RunningTurn();
  RunningTurn(const RunningTurn&) = delete;
  RunningTurn& operator=(const RunningTurn&) = delete;
  const std::shared_ptr<http::CancelToken>& token() const { return token_; }
  bool cancelled() const { return token_->cancelled(); }
  // The turn ends with this failure, given back. Its last event says why too: the answer
  // travels on a connection of its own, which may fail by itself.
  Error failed(Error why) {
    failure_ = why.text;
    return why;
  }

 private:
  shell::App& app_;
  std::string conversation_id_;
  std::optional<std::string> failure_;
  std::shared_ptr<http::CancelToken> token_ = std::make_shared<http::CancelToken>();
};

// Cancels every running turn of the conversation; how many there were. With none, the Stop is
// kept for a turn of that conversation that arrives within `early_cancel_window`.
std::size_t cancel_turns(shell::App& app, std::string_view conversation_id);

// --- Chat events (failures to deliver are ignored) ---
void emit_chat_stream(shell::App& app, std::string_view conversation_id, std::string_view content);
void emit_chat_stream_done(shell::App& app, std::string_view conversation_id, std::string_view full_content);
// `tool_name` is the name the model called; the page is shown a server's tool by its own name
// beside its server's id (shown_call), as its approval question names it; a built-in or a name
// nobody was offered has the server id "". Returns the call's own id, new for every call (the
// page tells two calls of one tool apart by it; a model's ids need not be unique).
std::string emit_chat_tool_call(const TurnContext& turn, std::string_view tool_name, const nlohmann::json& input);
// `tool_name` and `server_id` as the call's event showed them.
void emit_chat_tool_result(shell::App& app, std::string_view conversation_id, std::string_view tool_name,
                           std::string_view server_id, const ToolOutcome& outcome);

// The answer text of one turn: each piece goes to the page as it arrives (empty ones too; a
// loop that drops them does so before) and is kept for the closing event, across all tool
// passes.
class AnswerStream {
 public:
  AnswerStream(shell::App& app, std::string conversation_id)
      : app_(app), conversation_id_(std::move(conversation_id)) {}
  void piece(std::string_view text);
  // `chat-stream-done` with the whole text; once, when the turn ends well.
  void done() const;
  const std::string& full() const { return full_; }

 private:
  shell::App& app_;
  std::string conversation_id_;
  std::string full_;
};

}  // namespace orlo::chat
