#include "chat/approvals.hpp"

#include <exception>
#include <optional>

#include "chat/approval_state.hpp"
#include "chat/tool_servers.hpp"
#include "chat/turn.hpp"
#include "mcp/pending_call.hpp"
#include "mcp/state.hpp"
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

// What the page and the waiting turn learn of an approved server tool's run.
void record_outcome(shell::App& app, const std::string& action_id, const PendingAction& action,
                    const ToolOutcome& outcome) {
  auto& queue = app.state<ApprovalQueueState>();
  app.emit("approval-executed",
           nlohmann::json{{"id", action_id}, {"result", outcome.result}, {"is_error", outcome.is_error}});
  emit_chat_tool_result(app, action.conversation_id, action.tool_name, action.server_id, outcome);
  {
    auto outcomes = queue.outcomes.lock();
    if (auto it = outcomes->find(action_id); it != outcomes->end()) it->second.executed = outcome;
  }
  queue.notify();
}

// Runs the approved call on the server the question named, never on another that offers a tool
// of that name; nothing when that server no longer runs.
template <class Finish>
void call_named_server(shell::App& app, const PendingAction& action, Finish finish) {
  std::shared_ptr<mcp::RunningServer> server;
  {
    auto servers = app.state<mcp::McpState>().servers.lock();
    if (auto it = servers->find(action.server_id); it != servers->end()) server = it->second;
  }
  if (!server) return finish(std::nullopt);
  ServerTool route{action.tool_name, action.server_id, {action.server_tool_name, {}, {}}, std::move(server)};
  call_routed_tool_async(route, action.input, action.cancel,
                         [finish = std::move(finish)](ToolOutcome o) mutable { finish(std::move(o)); });
}

}  // namespace

void approve_action_async(shell::App& app, std::string_view action_id, std::function<void(Status)> done) {
  auto action = decide(app.state<ApprovalQueueState>(), action_id, Decision::Approved);
  if (!action) return done(fail(std::string(kActionNotFound)));
  if (action->server_id.empty() && is_builtin_tool(action->tool_name)) return done({});
  // The server's answer comes on its own thread; neither the command's worker nor the caller
  // waits for it.
  auto finish = [weak = std::weak_ptr<shell::App>(app.handle()), id = std::string(action_id), action = *action,
                 done](std::optional<ToolOutcome> outcome) {
    if (auto app = weak.lock())
      record_outcome(*app, id, action, outcome.value_or(ToolOutcome{"Tool not found", true}));
    done({});
  };
  try {
    // No server was found when the call was asked for: none is looked for by name now, since the
    // one found could be other than the card named.
    if (action->server_id.empty()) return finish(std::nullopt);
    call_named_server(app, *action, finish);
  } catch (const std::exception& e) {
    // The waiting turn must still learn an outcome.
    finish(ToolOutcome{std::string("Error: ") + e.what(), true});
  }
}

Status approve_action(shell::App& app, std::string_view action_id) {
  return mcp::wait_for<Status>(
      [&](std::function<void(Status)> done) { approve_action_async(app, action_id, std::move(done)); });
}

void reject_action(shell::App& app, std::string_view action_id) {
  (void)decide(app.state<ApprovalQueueState>(), action_id, Decision::Rejected);
}

}  // namespace orlo::chat
