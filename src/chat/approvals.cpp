#include "chat/approvals.hpp"

#include <exception>
#include <optional>

#include "chat/approval_state.hpp"
#include "chat/tool_servers.hpp"
#include "chat/turn.hpp"
#include "shell/app.hpp"

namespace orlo::chat {

namespace {

// Takes the pending entry out and records the decision while the pending map is still
// locked, so that a waiting turn that finds the entry gone also finds the decision.
std::optional<PendingAction> decide(ApprovalQueueState& queue, std::string_view action_id, Decision decision) {
  std::optional<PendingAction> action;
  {
    auto pending = queue.pending.lock();
    auto it = pending->find(std::string(action_id));
    if (it == pending->end()) return std::nullopt;
    action = std::move(it->second);
    pending->erase(it);
    queue.outcomes.lock()->insert_or_assign(std::string(action_id), ActionOutcome{decision, std::nullopt});
  }
  queue.notify();
  return action;
}

ToolOutcome run_on_server(shell::App& app, const PendingAction& action) {
  try {
    return call_server_tool(app, action.tool_name, action.input).value_or(ToolOutcome{"Tool not found", false});
  } catch (const std::exception& e) {
    // The waiting turn must still learn an outcome.
    return ToolOutcome{std::string("Error: ") + e.what(), true};
  }
}

}  // namespace

Status approve_action(shell::App& app, std::string_view action_id) {
  auto& queue = app.state<ApprovalQueueState>();
  auto action = decide(queue, action_id, Decision::Approved);
  if (!action) return fail(std::string(kActionNotFound));
  if (is_builtin_tool(action->tool_name)) return {};

  const ToolOutcome outcome = run_on_server(app, *action);
  app.emit("approval-executed",
           nlohmann::json{{"id", action_id}, {"result", outcome.result}, {"is_error", outcome.is_error}});
  emit_chat_tool_result(app, action->conversation_id, action->tool_name, outcome);
  {
    auto outcomes = queue.outcomes.lock();
    if (auto it = outcomes->find(std::string(action_id)); it != outcomes->end()) it->second.executed = outcome;
  }
  queue.notify();
  return {};
}

void reject_action(shell::App& app, std::string_view action_id) {
  (void)decide(app.state<ApprovalQueueState>(), action_id, Decision::Rejected);
}

}  // namespace orlo::chat
