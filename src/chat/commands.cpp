/*
 * Connects the page's chat commands to the planner, routing, turn and approval functions. Each
 * handler reads its arguments first, so a bad one returns an error before any state changes, and
 * then wraps the result as JSON. All answer on return except cmd_approve_action, whose answer can
 * come later from another thread.
 */
#include "chat/commands.hpp"

#include "chat/approvals.hpp"
#include "chat/planner.hpp"
#include "chat/routing.hpp"
#include "chat/turn.hpp"
#include "dispatch/args.hpp"
#include "shell/app.hpp"

namespace orlo::chat {

using json = nlohmann::json;

Result<core::Answer> cmd_classify_message(shell::Invocation& inv) {
  ORLO_TRY(auto message, core::arg<std::string>(inv, "message"));
  return json(classify_message(message));
}

Result<core::Answer> cmd_push_interrupt(shell::Invocation& inv) {
  ORLO_TRY(auto conversation_id, core::arg<std::string>(inv, "conversationId"));
  ORLO_TRY(auto message, core::arg<std::string>(inv, "message"));
  // A full queue or an overlong message reaches the page as this command's error.
  if (Status s = push_interrupt(inv.app->state<PlannerState>(), conversation_id, std::move(message)); !s)
    return std::move(s).take_error();
  return json(nullptr);
}

Result<core::Answer> cmd_cancel_chat(shell::Invocation& inv) {
  ORLO_TRY(auto conversation_id, core::arg<std::string>(inv, "conversationId"));
  return json(cancel_turns(*inv.app, conversation_id));
}

Result<core::Answer> cmd_take_interrupts(shell::Invocation& inv) {
  ORLO_TRY(auto conversation_id, core::arg<std::string>(inv, "conversationId"));
  return json(take_interrupts(inv.app->state<PlannerState>(), conversation_id));
}

Result<core::Answer> cmd_get_plan(shell::Invocation& inv) {
  ORLO_TRY(auto conversation_id, core::arg<std::string>(inv, "conversationId"));
  auto plan = get_conversation_plan(inv.app->state<PlannerState>(), conversation_id);
  // No plan is a normal answer here, not an error.
  if (!plan) return json(nullptr);
  return plan_answer(*plan);
}

Result<core::Answer> cmd_approve_action(shell::Invocation& inv) {
  ORLO_TRY(auto action_id, core::arg<std::string>(inv, "actionId"));
  // A server's tool runs on the server's own thread: the answer comes when it has answered.
  auto reply = core::answer_later(inv);
  // The callback holds its own copy of `reply` and nothing of `inv`, since it may run after this
  // handler has returned. It can also run before that, as for an unknown action or a built-in
  // tool.
  approve_action_async(*inv.app, action_id, [reply](Status s) { reply.finish(s); });
  return core::Answer::later();
}

Result<core::Answer> cmd_reject_action(shell::Invocation& inv) {
  ORLO_TRY(auto action_id, core::arg<std::string>(inv, "actionId"));
  reject_action(*inv.app, action_id);
  return json(nullptr);
}

}  // namespace orlo::chat
