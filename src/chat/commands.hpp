#pragma once
// Commands of the chat orchestration: message routing, interrupts, plans and approvals.
#include "dispatch/command.hpp"

namespace orlo::chat {

// `message` (text): the JSON string "local" or "cloud". Inline on the main thread.
Result<core::Answer> cmd_classify_message(shell::Invocation& inv);
// `conversationId`, `message` (texts): queues the message for the running turn; null.
Result<core::Answer> cmd_push_interrupt(shell::Invocation& inv);
// Stops the conversation's running turns (Stop in the chat): no reply of theirs follows.
Result<core::Answer> cmd_cancel_chat(shell::Invocation& inv);
// Takes the interrupts the model has not read, so none reaches a later turn.
Result<core::Answer> cmd_take_interrupts(shell::Invocation& inv);
// `conversationId` (text): the conversation's plan, or null.
Result<core::Answer> cmd_get_plan(shell::Invocation& inv);
// `actionId` (text): null, or "Action not found or already processed".
Result<core::Answer> cmd_approve_action(shell::Invocation& inv);
// `actionId` (text): null, always.
Result<core::Answer> cmd_reject_action(shell::Invocation& inv);

}  // namespace orlo::chat
