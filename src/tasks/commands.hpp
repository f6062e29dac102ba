#pragma once
// Commands of the background tasks: the recent list (from the cache), one task's record (from
// memory), cancelling a task at work and dismissing one (from memory and the cache).
#include "dispatch/command.hpp"

namespace orlo::tasks {

Result<core::Answer> cmd_list_background_tasks(shell::Invocation& inv);
Result<core::Answer> cmd_get_task_result(shell::Invocation& inv);
Result<core::Answer> cmd_cancel_background_task(shell::Invocation& inv);
Result<core::Answer> cmd_dismiss_task(shell::Invocation& inv);

}  // namespace orlo::tasks
