#pragma once
// The life of a background task outside its runner: the start (limit, id, row, record, token,
// runner), progress updates and the completion (row, record, event, desktop notification).
// Every task is a row of `background_tasks` and a record of TaskManagerState, written side by
// side.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "util/result.hpp"

namespace orlo::shell {
class App;
}

namespace orlo::tasks {

// Tasks that may be at work at once (pending or running).
inline constexpr std::size_t kMaxConcurrentTasks = 3;

// Starts a task: its id ("task-{ms}", made unique within this run), or why it did not start:
// the limit ("Maximum 3 concurrent background tasks reached. Wait for one to finish."), a
// poisoned lock or the database's error text. The limit is checked and the place taken under
// one lock, so starts at the same moment never exceed it.
Result<std::string> start_background_task(shell::App& app, const std::string& title, const std::string& prompt,
                                          const std::string& task_type);

// Sets status, progress and label (and the start time at the first "running"), in memory and
// in the row, and emits `bg-task-progress`. Never fails; a missing record or row is no error.
void update_task_progress(shell::App& app, const std::string& task_id, const std::string& status,
                          std::uint8_t progress, const std::string& label);

// Ends the task ("completed", "failed" or "cancelled"): record and row, `bg-task-completed`,
// the desktop notification and a log line. Never fails.
void complete_background_task(shell::App& app, const std::string& task_id, const std::string& status,
                              const std::string& result_text, const std::string& error_message);

// Cancels every task at work and forgets every task record: signing out empties the task
// table, so none is left running or readable for a session that has ended.
void cancel_all_tasks(shell::App& app);
// Cancels the running tasks whenever the session ends (events/hub.hpp). Once, at start-up.
void subscribe_to_events(shell::App& app);

// Lets the built-in tools start tasks and report a task's progress (tools/task_link.hpp).
// Called once at start-up.
void link_to_tools(shell::App& app);

}  // namespace orlo::tasks
