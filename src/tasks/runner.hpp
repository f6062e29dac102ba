#pragma once
// The work of one background task: a tool-using cloud turn of its own (a fixed system prompt
// naming the task type, the task's prompt as the only user message) under the conversation id
// "bg-task-{id}", ended through the task manager as completed, failed or cancelled.
#include <memory>
#include <string>

#include "util/http.hpp"

namespace orlo::shell {
class App;
}

namespace orlo::tasks {

// Runs to the task's end and then drops its cancellation token. Blocks its thread; a cancel
// stops the turn's stream or approval wait within about a second.
void run_background_task(shell::App& app, const std::string& task_id, const std::string& prompt,
                         const std::string& task_type, std::shared_ptr<http::CancelToken> cancel);

}  // namespace orlo::tasks
