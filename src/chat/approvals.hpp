#pragma once
// The user's decisions on waiting tool actions (the commands `approve_action` and
// `reject_action`).
#include <functional>
#include <string_view>

#include "util/result.hpp"

namespace orlo::shell {
class App;
}

namespace orlo::chat {

inline constexpr std::string_view kActionNotFound = "Action not found or already processed";

// Takes the action out of the queue and records the approval. A tool of a running server is
// run here: its outcome goes to the page (`approval-executed`, `chat-tool-result`) and to the
// waiting turn. A built-in tool is left to the waiting turn, which runs it and reports it.
// Error: "Action not found or already processed" when the action is not waiting.
Status approve_action(shell::App& app, std::string_view action_id);
// The same, answered through `done` (on any thread) once the server's tool has answered; it
// returns without waiting for the server.
void approve_action_async(shell::App& app, std::string_view action_id, std::function<void(Status)> done);

// Takes the action out of the queue and records the rejection; an action that is not waiting
// changes nothing.
void reject_action(shell::App& app, std::string_view action_id);

}  // namespace orlo::chat
