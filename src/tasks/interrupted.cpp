/*
 * Has the database repair interrupted tasks, then puts the records it returns into the in-memory
 * task map, replacing entries with the same id.
 */
#include "util/log.hpp"
#include "db/db_state.hpp"
#include "db/writers.hpp"
#include "shell/app.hpp"
#include "tasks/state.hpp"

namespace orlo::tasks {

void fail_interrupted_tasks(shell::App& app) {
  auto db = app.try_state<DbState>();
  auto state = app.try_state<TaskManagerState>();
  if (!db || !state) return;
  // The lambda confines the connection lock, so it is released before the task map is locked.
  auto stored = [&]() -> Result<std::vector<records::BackgroundTask>> {
    auto conn = db->conn.lock();
    if (!conn) return std::move(conn).take_error();
    return db::fail_interrupted_background_tasks(**conn);
  }();
  if (!stored) {
    logger("tasks")->warn("[tasks] Failed to repair interrupted tasks: {}", stored.error());
    return;
  }
  auto tasks = state->tasks.lock();
  if (!tasks) return;
  for (auto& t : *stored) (*tasks)->insert_or_assign(t.id, std::move(t));
}

}  // namespace orlo::tasks
