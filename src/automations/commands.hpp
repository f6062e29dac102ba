#pragma once
// The automation commands of the page: the stored automations and their runs, and the custom
// automation definition files.
#include "dispatch/command.hpp"

namespace orlo::automations {

Result<core::Answer> cmd_get_automations(shell::Invocation& inv);
Result<core::Answer> cmd_create_automation(shell::Invocation& inv);
Result<core::Answer> cmd_update_automation(shell::Invocation& inv);
Result<core::Answer> cmd_toggle_automation(shell::Invocation& inv);
Result<core::Answer> cmd_delete_automation(shell::Invocation& inv);
Result<core::Answer> cmd_run_automation(shell::Invocation& inv);
Result<core::Answer> cmd_get_automation_runs(shell::Invocation& inv);

Result<core::Answer> cmd_list_custom_automations(shell::Invocation& inv);
Result<core::Answer> cmd_save_custom_automation(shell::Invocation& inv);
Result<core::Answer> cmd_delete_custom_automation(shell::Invocation& inv);
Result<core::Answer> cmd_get_custom_automation_path(shell::Invocation& inv);

}  // namespace orlo::automations
