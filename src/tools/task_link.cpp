/*
 * Forwards the tools' task calls to the functions registered in a TaskLink kept in the app's
 * state.
 */
#include "tools/task_link.hpp"

#include "shell/app.hpp"

namespace orlo::tools {

void set_task_link(shell::App& app, TaskLink link) { app.manage(std::make_shared<TaskLink>(std::move(link))); }

Result<std::string> start_task(shell::App& app, const std::string& title, const std::string& prompt,
                               const std::string& task_type) {
  auto link = app.try_state<TaskLink>();
  // An unset std::function throws when called, so both the link and its member are tested;
  // report_task_progress simply does nothing then.
  if (!link || !link->start) return fail("Background tasks are unavailable");
  return link->start(app, title, prompt, task_type);
}

void report_task_progress(shell::App& app, const std::string& task_id, std::uint8_t progress,
                          const std::string& label) {
  auto link = app.try_state<TaskLink>();
  if (link && link->report_progress) link->report_progress(app, task_id, progress, label);
}

}  // namespace orlo::tools
