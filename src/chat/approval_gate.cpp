#include "chat/approval_gate.hpp"

#include <array>
#include <chrono>
#include <optional>
#include <thread>

#include "chat/approval_state.hpp"
#include "shell/app.hpp"
#include "util/build_config.hpp"
#include "util/text.hpp"

namespace orlo::chat {

namespace {

using json = nlohmann::json;

constexpr std::array<std::string_view, 4> kAutoRunNames = {"orlo_read_file", "orlo_list_directory",
                                                           "orlo_background_task", "orlo_update_task_progress"};
constexpr std::array<std::string_view, 13> kAutoRunPrefixes = {
    "get_",       "list_",     "read_",         "check_",           "search_",       "query_",      "fetch_",
    "adobe_list", "adobe_get", "ps_get_layers", "ai_get_artboards", "ai_get_layers", "id_get_pages"};

enum class Wait { Pending, TimedOut, Decided };

// One look at the queue: still pending (removed when past the deadline), or decided.
Wait look(ApprovalQueueState& queue, const std::string& id, std::chrono::steady_clock::time_point deadline) {
  auto pending = queue.pending.lock();
  auto it = pending->find(id);
  if (it == pending->end()) return Wait::Decided;
  if (std::chrono::steady_clock::now() > deadline) {
    pending->erase(it);
    return Wait::TimedOut;
  }
  return Wait::Pending;
}

// The decision recorded for the action, taken out of the outcome map once it is final. An
// approved server tool is final only when the approving command has its outcome.
std::optional<ActionOutcome> take_decision(ApprovalQueueState& queue, const std::string& id, bool builtin,
                                           bool& still_running) {
  auto outcomes = queue.outcomes.lock();
  auto it = outcomes->find(id);
  still_running = false;
  if (it == outcomes->end()) return std::nullopt;
  if (it->second.decision == Decision::Approved && !builtin && !it->second.executed) {
    still_running = true;
    return std::nullopt;
  }
  ActionOutcome out = std::move(it->second);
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

ToolOutcome run_approval_gate(const TurnContext& turn, std::string_view tool_name, const json& input) {
  auto& queue = turn.app.state<ApprovalQueueState>();
  const std::string id = uuid_v4();
  const bool builtin = is_builtin_tool(tool_name);
  queue.pending.lock()->emplace(id, PendingAction{id, turn.conversation_id, std::string(tool_name), "", input});
  turn.app.emit("approval-requested", json{{"id", id},
                                           {"conversation_id", turn.conversation_id},
                                           {"tool_name", tool_name},
                                           {"server_id", ""},
                                           {"input", input}});

  const auto& cfg = build_config();
  const auto deadline = std::chrono::steady_clock::now() + cfg.approval_timeout;
  std::optional<ActionOutcome> decision;
  for (;;) {
    std::this_thread::sleep_for(cfg.approval_poll_interval);
    const Wait w = look(queue, id, deadline);
    if (w == Wait::Pending) continue;
    if (w == Wait::TimedOut) break;
    bool still_running = false;
    decision = take_decision(queue, id, builtin, still_running);
    if (!still_running) break;
  }

  if (!decision || decision->decision == Decision::Rejected) return {std::string(kRejectedOrTimedOut), false};
  if (!builtin) return *decision->executed;

  const ToolOutcome outcome = execute_tool(turn, tool_name, input);
  turn.app.emit("approval-executed", json{{"id", id}, {"result", outcome.result}, {"is_error", outcome.is_error}});
  emit_chat_tool_result(turn.app, turn.conversation_id, tool_name, outcome);
  return outcome;
}

}  // namespace orlo::chat
