#include "chat/approval_gate.hpp"

#include <array>
#include <chrono>
#include <optional>
#include <algorithm>

#include "chat/approval_state.hpp"
#include "shell/app.hpp"
#include "util/build_config.hpp"
#include "util/lifetime.hpp"
#include "util/text.hpp"

namespace orlo::chat {

namespace {

using json = nlohmann::json;

constexpr std::array<std::string_view, 4> kAutoRunNames = {"orlo_read_file", "orlo_list_directory",
                                                           "orlo_background_task", "orlo_update_task_progress"};
constexpr std::array<std::string_view, 13> kAutoRunPrefixes = {
    "get_",       "list_",     "read_",         "check_",           "search_",       "query_",      "fetch_",
    "adobe_list", "adobe_get", "ps_get_layers", "ai_get_artboards", "ai_get_layers", "id_get_pages"};

// What one look at the queue finds.
struct Look {
  enum { Waiting, TimedOut, Decided } state;
  std::optional<ActionOutcome> decision;  // when decided; none when nothing was recorded
};

// The pending map first: a call still there waits, or is removed once past its deadline or
// when its turn was abandoned.
// Then the outcome map, taken only after the pending map is released: the decision is taken
// out once final. An approved server tool is final when the approving command has its outcome.
Look look(ApprovalQueueState& queue, const std::string& id, bool builtin,
          std::chrono::steady_clock::time_point deadline, bool abandoned) {
  {
    auto pending = queue.pending.lock();
    if (auto it = pending->find(id); it != pending->end()) {
      if (std::chrono::steady_clock::now() <= deadline && !abandoned) return {Look::Waiting, std::nullopt};
      pending->erase(it);
      return {Look::TimedOut, std::nullopt};
    }
  }
  auto outcomes = queue.outcomes.lock();
  auto it = outcomes->find(id);
  if (it == outcomes->end()) return {Look::Decided, std::nullopt};
  if (it->second.decision == Decision::Approved && !builtin && !it->second.executed)
    return {Look::Waiting, std::nullopt};
  Look out{Look::Decided, std::move(it->second)};
  outcomes->erase(it);
  return out;
}

}  // namespace

bool runs_without_approval(std::string_view tool_name) {
  for (std::string_view n : kAutoRunNames)
    if (tool_name == n) return true;
  for (std::string_view p : kAutoRunPrefixes)
    if (tool_name.starts_with(p)) return true;
  return false;
}

ToolOutcome run_approval_gate(const TurnContext& turn, std::string_view tool_name, const json& input,
                              const std::optional<ServerTool>& route, std::string_view call_id) {
  auto& queue = turn.app.state<ApprovalQueueState>();
  const std::string id = uuid_v4();
  const bool builtin = !route && is_builtin_tool(tool_name);
  const std::string server_id = route ? route->server_id : std::string();
  // The question names a server's tool by its own name beside its server, whatever name the
  // model was given for it; the approved call goes to that server under that name.
  const std::string shown = route ? route->tool.name : std::string(tool_name);
  queue.pending.lock()->emplace(id, PendingAction{id, turn.conversation_id, shown, server_id,
                                                  route ? route->tool.name : std::string(), input, turn.cancel});
  turn.app.emit("approval-requested", json{{"id", id},
                                           {"conversation_id", turn.conversation_id},
                                           {"call_id", call_id},
                                           {"tool_name", shown},
                                           {"server_id", server_id},
                                           {"input", input}});

  const auto& cfg = build_config();
  const auto deadline = std::chrono::steady_clock::now() + cfg.approval_timeout;
  Look seen{Look::Waiting, std::nullopt};
  for (;;) {
    const std::uint64_t version = queue.current_version();
    seen = look(queue, id, builtin, deadline, (turn.cancel && turn.cancel->cancelled()) || lifetime::quitting());
    if (seen.state != Look::Waiting) break;
    // A decision, a Stop (`cancel_turns`, a task's cancel) and quit wake the wait at once; the
    // poll only covers a token cancelled some other way.
    const auto until = std::min(deadline, std::chrono::steady_clock::now() + cfg.approval_poll_interval);
    std::unique_lock lk(queue.changed_mu);
    queue.changed.wait_until(lk, until, [&] { return queue.version != version || lifetime::quitting(); });
  }

  const ToolOutcome refused{std::string(kRejectedOrTimedOut), false};
  // The page's card goes with the question: one the gate gave up on (time-out, a Stop, a
  // task's cancel, quit) would otherwise wait for an answer nobody takes.
  const auto withdraw = [&] {
    turn.app.emit("approval-executed", json{{"id", id}, {"result", refused.result}, {"is_error", refused.is_error}});
  };
  const std::optional<ActionOutcome>& decision = seen.decision;
  if (seen.state == Look::TimedOut) {
    withdraw();
    return refused;
  }
  if (!decision || decision->decision == Decision::Rejected) return refused;
  if (!builtin) return *decision->executed;
  // Approved, but the turn was stopped meanwhile: the tool does not run.
  if (turn.cancel && turn.cancel->cancelled()) {
    withdraw();
    return refused;
  }

  const ToolOutcome outcome = execute_tool(turn, tool_name, input);
  turn.app.emit("approval-executed", json{{"id", id}, {"result", outcome.result}, {"is_error", outcome.is_error}});
  emit_chat_tool_result(turn.app, turn.conversation_id, tool_name, "", outcome);
  return outcome;
}

}  // namespace orlo::chat
