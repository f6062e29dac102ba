/*
 * Passes the start and the progress of a background task on to the task manager; a progress report
 * always carries the state "running", so it cannot mark a task as ended.
 */
#include "cloud/task_link.hpp"

#include "tasks/manager.hpp"

namespace orlo::cloud {

Result<std::string> start_task(shell::App& app, const std::string& title, const std::string& prompt,
                               const std::string& task_type) {
  return tasks::start_background_task(app, title, prompt, task_type);
}

void report_task_progress(shell::App& app, const std::string& task_id, std::uint8_t progress, const std::string& label) {
  tasks::update_task_progress(app, task_id, "running", progress, label);
}

}  // namespace orlo::cloud
