/*
 * Keeps each background task in step in three places: the in-memory map, its database row and the
 * events sent to the page. A start claims a place in the map, inserts the row, registers a
 * cancellation token, announces the task and only then starts the runner thread. That thread
 * reports back through the progress and completion functions, which change the map first, then the
 * row, and then emit. Ending the session trips the registered tokens and empties the map. The map
 * lock is released before any database work and is not held together with the token lock.
 */
#include "tasks/manager.hpp"

#include <chrono>

#include "chat/approval_state.hpp"
#include "chat/planner.hpp"
#include "db/db_state.hpp"
#include "db/writers.hpp"
#include "events/hub.hpp"
#include "records/tasks.hpp"
#include "shell/app.hpp"
#include "shell/background_failure.hpp"
#include "shell/notifications.hpp"
#include "tasks/runner.hpp"
#include "tasks/state.hpp"
#include "tools/task_link.hpp"
#include "util/lifetime.hpp"
#include "util/log.hpp"
#include "util/poison_mutex.hpp"
#include "util/timestamp.hpp"

namespace orlo::tasks {

namespace {

using json = nlohmann::json;

constexpr const char* kInsertTask =
    "INSERT INTO background_tasks (id, title, description, task_type, prompt, status) VALUES (?1, ?2, ?3, ?4, ?5, "
    "'pending')";
// ?1 appears twice but is bound once. COALESCE keeps a start time that is already there, so only
// the first 'running' update stamps it: a second one at 40 percent leaves the time alone, and an
// update with another status leaves a NULL as NULL.
constexpr const char* kUpdateProgress =
    "UPDATE background_tasks SET status = ?1, progress = ?2, progress_label = ?3, started_at = COALESCE(started_at, "
    "CASE WHEN ?1 = 'running' THEN datetime('now') ELSE NULL END) WHERE id = ?4";

// Pending counts as well as running, so a task holds its place from the moment it is recorded,
// before its thread has done anything.
bool at_work(const records::BackgroundTask& t) { return t.status == "pending" || t.status == "running"; }

std::string now_rfc3339() { return utc_now_rfc3339(); }

Status insert_row(shell::App& app, const records::BackgroundTask& t) {
  auto db = app.try_state<DbState>();
  if (!db) return fail("Database not available");
  auto conn = db->conn.lock();
  // The lock lives until the function returns. The statement is declared after it and so is
  // destroyed first, while the connection is still held.
  if (!conn) return std::move(conn).take_error();
  ORLO_TRY(db::Statement st, (*conn)->prepare(kInsertTask));
  // The order must match ?1 to ?5 in kInsertTask. The status is not bound, because the SQL fixes
  // it as 'pending'.
  if (Status s = st.bind_texts({t.id, t.title, t.description, t.task_type, t.prompt}); !s) return s;
  return st.run();
}

Status update_row(shell::App& app, const std::string& id, const std::string& status, std::uint8_t progress,
                  const std::string& label) {
  auto db = app.try_state<DbState>();
  if (!db) return fail("Database not available");
  auto conn = db->conn.lock();
  if (!conn) return std::move(conn).take_error();
  ORLO_TRY(db::Statement st, (*conn)->prepare(kUpdateProgress));
  if (Status s = st.bind_text(1, status); !s) return s;
  if (Status s = st.bind_int(2, progress); !s) return s;
  if (Status s = st.bind_text(3, label); !s) return s;
  if (Status s = st.bind_text(4, id); !s) return s;
  return st.run();
}

}  // namespace

Result<std::string> start_background_task(shell::App& app, const std::string& title, const std::string& prompt,
                                          const std::string& task_type) {
  auto managed = app.try_state<TaskManagerState>();
  if (!managed) return fail("Background tasks are unavailable");
  TaskManagerState& state = *managed;
  records::BackgroundTask task;
  {
    auto tasks = state.tasks.lock();
    if (!tasks) return std::move(tasks).take_error();
    std::size_t working = 0;
    // Each bool adds 0 or 1. Two running tasks and five finished ones give 2, so a start passes;
    // two running and one pending give 3, which reaches the limit. Finished records stay in the
    // map without using up a place.
    for (const auto& [id, t] : **tasks) working += at_work(t);
    if (working >= kMaxConcurrentTasks)
      return fail("Maximum " + std::to_string(kMaxConcurrentTasks) +
                  " concurrent background tasks reached. Wait for one to finish.");
    const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(
                        std::chrono::system_clock::now().time_since_epoch())
                        .count();
    // The id is the wall clock in milliseconds. If "task-1700000000000" is already in the map, the
    // loop below tries "task-1700000000000-2", then "-3", until one is free. This has to happen
    // under the same lock as the insertion, or two starts could settle on the same id.
    task.id = "task-" + std::to_string(ms);
    // Two starts in one millisecond must not share a row.
    for (int n = 2; (*tasks)->count(task.id); ++n) task.id = "task-" + std::to_string(ms) + "-" + std::to_string(n);
    task.title = title;
    task.task_type = task_type;
    task.prompt = prompt;
    task.status = "pending";
    task.progress_label = "Queued";
    task.created_at = now_rfc3339();
    (**tasks)[task.id] = task;  // the place is taken before the lock is released
  }
  // The row must exist before the runner starts, because progress is written with an UPDATE, which
  // would match nothing. If the insert fails, the record is taken out again so that the failed
  // start does not keep one of the places.
  if (Status s = insert_row(app, task); !s) {
    if (auto tasks = state.tasks.lock(); tasks) (*tasks)->erase(task.id);
    return std::move(s).take_error();
  }
  // The map and the runner thread share this token. Cancelling goes through the map's copy, and
  // the runner's own copy keeps the token alive after the map entry is erased.
  auto token = std::make_shared<http::CancelToken>();
  if (auto tokens = state.cancel_tokens.lock(); tokens) (**tokens)[task.id] = token;

  // Emitted before the thread starts, so the page hears of the task before its first progress
  // event. The serialised record is parsed back so that it nests as an object and not as a quoted
  // string.
  app.emit("bg-task-created", json{{"task", json::parse(records::serialize_background_task(task))}});
  // A task's model turn may wait minutes on approvals: a thread of its own, joined at quit.
  auto started = lifetime::start_thread("bg-task", [handle = app.handle(), id = task.id, prompt, task_type, token] {
    run_background_task(*handle, id, prompt, task_type, token);
  });
  // The row, the record and the created event are already out, so the failure is reported as the
  // task's end and the caller still gets an id.
  if (!started) {
    complete_background_task(app, task.id, "failed", "", "Failed to start the task: " + started.error());
    return task.id;
  }
  logger("tasks")->info("[tasks] Spawned background task {}: {}", task.id, title);
  return task.id;
}

// The three steps do not depend on one another: with no record in the map the row is still
// updated, and a store error is reported while the event still goes out.
void update_task_progress(shell::App& app, const std::string& task_id, const std::string& status,
                          std::uint8_t progress, const std::string& label) {
  if (auto state = app.try_state<TaskManagerState>()) {
    if (auto tasks = state->tasks.lock(); tasks) {
      if (auto it = (*tasks)->find(task_id); it != (*tasks)->end()) {
        it->second.status = status;
        it->second.progress = progress;
        it->second.progress_label = label;
        // The same rule as the COALESCE in kUpdateProgress, so that record and row agree on when
        // the start time is set.
        if (status == "running" && !it->second.started_at) it->second.started_at = now_rfc3339();
      }
    }
  }
  if (Status s = update_row(app, task_id, status, progress, label); !s)
    shell::report_background_failure(app, "tasks", task_id, "Store error: " + s.error());
  app.emit("bg-task-progress",
           json{{"id", task_id}, {"status", status}, {"progress", progress}, {"progress_label", label}});
}

void complete_background_task(shell::App& app, const std::string& task_id, const std::string& status,
                              const std::string& result_text, const std::string& error_message) {
  // Stands in for the title when the record is gone, as when cancel_all_tasks has cleared the map
  // before a cancelled runner gets here.
  std::string title = "Task";
  if (auto state = app.try_state<TaskManagerState>()) {
    if (auto tasks = state->tasks.lock(); tasks) {
      if (auto it = (*tasks)->find(task_id); it != (*tasks)->end()) {
        records::BackgroundTask& t = it->second;
        t.status = status;
        t.result_text = result_text;
        t.error_message = error_message;
        t.completed_at = now_rfc3339();
        // Other ends keep the last reported value: a task that fails at 40 stays at 40.
        if (status == "completed") t.progress = 100;
        title = t.title;
      }
    }
  }
  // Starts out as the failure for a missing database, so that case and a store error share the one
  // report below.
  Status stored = fail("Database not available");
  if (auto db = app.try_state<DbState>()) {
    if (auto conn = db->conn.lock(); conn)
      stored = db::finish_background_task(**conn, task_id, status, result_text, error_message);
    else
      stored = std::move(conn).take_error();
  }
  // The page must not show a finished task whose row still says it runs.
  if (!stored) shell::report_background_failure(app, "tasks", task_id, "Store error: " + stored.error());
  app.emit("bg-task-completed", json{{"id", task_id},
                                     {"status", status},
                                     {"result_text", result_text},
                                     {"error_message", error_message}});
  // A task titled Report gives "Report" finished successfully, or "Report" failed, with the status
  // word used as it is.
  const std::string body =
      status == "completed" ? "\"" + title + "\" finished successfully" : "\"" + title + "\" " + status;
  (void)shell::show_desktop_notification(app, "ORLO Background Task", body);
  logger("tasks")->info("[tasks] Task {} {}: {}", task_id, status, title);
}

void cancel_all_tasks(shell::App& app) {
  auto state = app.try_state<TaskManagerState>();
  if (!state) return;
  std::size_t cancelled = 0;
  if (auto tokens = state->cancel_tokens.lock(); tokens) {
    // Tokens are tripped but not erased here. Each runner drops its own when its turn returns, and
    // then still completes its task.
    for (auto& [id, token] : **tokens) {
      token->cancel();
      ++cancelled;
    }
  }
  // Nothing of the ended session stays readable (`get_task_result`), running or finished.
  if (auto tasks = state->tasks.lock(); tasks) (*tasks)->clear();
  // Counts tokens, not records, so finished tasks alone do not lead to a wake-up or a log line.
  // Their records have already been cleared above.
  if (cancelled == 0) return;
  // A task's turn may be waiting for an approval: it wakes at once.
  if (auto queue = app.try_state<chat::ApprovalQueueState>()) queue->notify();
  logger("tasks")->info("[tasks] Session ended: {} running task(s) cancelled", cancelled);
}

void subscribe_to_events(shell::App& app) { events::on_session_ended(app, cancel_all_tasks); }

void link_to_tools(shell::App& app) {
  tools::set_task_link(app, {start_background_task,
                             [](shell::App& a, const std::string& id, std::uint8_t progress, const std::string& label) {
                               // The status is fixed to "running", so a progress report from a
                               // tool cannot end a task; that is left to complete_background_task.
                               update_task_progress(a, id, "running", progress, label);
                             }});
}

}  // namespace orlo::tasks
