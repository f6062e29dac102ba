/*
 * Carries one background task from its first progress report to its end, blocking the thread it is
 * called on. It picks a provider and key, builds a conversation of two messages with the available
 * tools, waits for the cloud turn and maps the outcome to completed, failed or cancelled. On both
 * ways out the token is dropped before the completion is announced.
 */
#include "tasks/runner.hpp"

#include "chat/tool_catalogue.hpp"
#include "cloud/turn.hpp"
#include "shell/app.hpp"
#include "tasks/manager.hpp"
#include "tasks/state.hpp"

namespace orlo::tasks {

namespace {

std::string system_prompt(const std::string& task_type) {
  return "You are ORLO (Vantel Digital Intelligence) running a background task. Task type: " + task_type +
         ". Execute the task thoroughly. Use orlo_update_task_progress to report your progress (0-100) at key "
         "milestones. When done, provide a concise summary of what you accomplished.";
}

void drop_token(shell::App& app, const std::string& task_id) {
  if (auto tokens = app.state<TaskManagerState>().cancel_tokens.lock(); tokens) (*tokens)->erase(task_id);
}

}  // namespace

void run_background_task(shell::App& app, const std::string& task_id, const std::string& prompt,
                         const std::string& task_type, std::shared_ptr<http::CancelToken> cancel) {
  update_task_progress(app, task_id, "running", 5, "Starting...");
  const std::string provider_id = cloud::background_cloud_provider(app);
  // A key that cannot be fetched and an empty one are treated alike: the task fails before any
  // turn is built.
  std::string key = cloud::get_cloud_api_key(provider_id).value_or("");
  if (key.empty()) {
    drop_token(app, task_id);
    complete_background_task(app, task_id, "failed", "", "No cloud API key configured");
    return;
  }

  cloud::CloudTurn turn;
  turn.provider = cloud::resolve_cloud_provider(app, provider_id);
  turn.api_key = std::move(key);
  turn.conversation = {{"system", system_prompt(task_type), {}}, {"user", prompt, {}}};
  turn.offered = chat::collect_available_tools(app);
  // The id already begins with "task-", so the result reads like "bg-task-task-1700000000000".
  turn.conversation_id = "bg-task-" + task_id;
  turn.cancel = cancel;

  auto answer = cloud::cloud_chat_stream(app, std::move(turn));
  // The token goes first: once the end is announced, a cancel finds nothing to stop.
  drop_token(app, task_id);
  // Cancellation is checked before the answer, so a turn cancelled just as it finished ends as
  // cancelled and its text is not stored.
  if (cancel && cancel->cancelled())
    complete_background_task(app, task_id, "cancelled", "", "Cancelled by user");
  else if (answer)
    complete_background_task(app, task_id, "completed", *answer, "");
  else
    complete_background_task(app, task_id, "failed", "", answer.error());
}

}  // namespace orlo::tasks
