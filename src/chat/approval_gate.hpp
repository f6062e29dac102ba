#pragma once
// The approval question every model loop asks before a tool call that is not auto-run: the
// call is filed in the approval queue, the page is told (`approval-requested`), and the turn
// waits for `approve_action` / `reject_action` up to the approval time-out.
#include <nlohmann/json.hpp>
#include <optional>
#include <string_view>

#include "chat/tool_outcome.hpp"
#include "chat/turn.hpp"

namespace orlo::chat {

inline constexpr std::string_view kRejectedOrTimedOut =
    "Action was rejected or timed out. The user chose not to execute this action.";

// True for the four auto-run built-in tools and for names that begin with one of the reading
// prefixes ("get_", "list_", ...). Byte for byte and case-sensitive.
bool runs_without_approval(std::string_view tool_name);

// Asks, waits and returns what the model is told. Approved: a built-in tool runs here and its
// outcome goes to the page (`approval-executed`, `chat-tool-result`); a tool of a running
// server has been run by the approving command, whose outcome is returned. Rejected or timed
// out: the tool does not run. Never fails. Blocks the calling thread while it waits.
// `route` is the running server the call goes to, named in the question; nothing for a built-in
// tool (or a name no server offers). `call_id` is the id of the call's `chat-tool-call`, which
// the question carries so that the page marks that call.
ToolOutcome run_approval_gate(const TurnContext& turn, std::string_view tool_name, const nlohmann::json& input,
                              const std::optional<ServerTool>& route = std::nullopt, std::string_view call_id = {});

}  // namespace orlo::chat
