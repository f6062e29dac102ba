#include "tasks/commands.hpp"

#include "chat/approval_state.hpp"
#include "db/db_state.hpp"
#include "db/writers.hpp"
#include "dispatch/args.hpp"
#include "records/record_io.hpp"
#include "shell/app.hpp"
#include "tasks/state.hpp"

namespace orlo::tasks {

using json = nlohmann::json;

Result<core::Answer> cmd_list_background_tasks(shell::Invocation& inv) {
  auto& db = inv.app->state<DbState>();
  auto conn = db.conn.lock();
  if (!conn) return std::move(conn).take_error();
  ORLO_TRY(auto rows, db::query_background_tasks(**conn));
  return core::Answer::Text{records::write_json(rows)};
}

Result<core::Answer> cmd_get_task_result(shell::Invocation& inv) {
  ORLO_TRY(auto task_id, core::arg<std::string>(inv, "taskId"));
  auto tasks = inv.app->state<TaskManagerState>().tasks.lock();
  if (!tasks) return std::move(tasks).take_error();
  auto it = (*tasks)->find(task_id);
  if (it == (*tasks)->end()) return fail("Task not found");
  return core::Answer::Text{records::serialize_background_task(it->second)};
}

Result<core::Answer> cmd_cancel_background_task(shell::Invocation& inv) {
  ORLO_TRY(auto task_id, core::arg<std::string>(inv, "taskId"));
  {
    auto tokens = inv.app->state<TaskManagerState>().cancel_tokens.lock();
    if (!tokens) return std::move(tokens).take_error();
    auto it = (*tokens)->find(task_id);
    if (it == (*tokens)->end()) return fail("Task not found or already completed");
    it->second->cancel();
  }
  // The task's turn may be waiting for an approval: it wakes at once.
  if (auto queue = inv.app->try_state<chat::ApprovalQueueState>()) queue->notify();
  return json(nullptr);
}

Result<core::Answer> cmd_dismiss_task(shell::Invocation& inv) {
  ORLO_TRY(auto task_id, core::arg<std::string>(inv, "taskId"));
  if (auto tasks = inv.app->state<TaskManagerState>().tasks.lock(); tasks) (*tasks)->erase(task_id);
  // The list is read from the cache: a dismissed task's row goes too, so that it stays
  // dismissed after a reload or a restart. A failure here leaves the row, and is said.
  if (auto db = inv.app->try_state<DbState>()) {
    auto conn = db->conn.lock();
    if (!conn) return std::move(conn).take_error();
    ORLO_TRY(db::Statement st, (*conn)->prepare("DELETE FROM background_tasks WHERE id = ?1"));
    if (Status s = st.bind_text(1, task_id); !s) return std::move(s).take_error();
    if (Status s = st.run(); !s) return std::move(s).take_error();
  }
  return json(nullptr);
}

}  // namespace orlo::tasks
