#pragma once
// Commands of the application core.
#include "dispatch/command.hpp"

namespace orlo::core {

// Whether this build carries the administration console: never in this build.
Result<Answer> cmd_is_admin_build(shell::Invocation& inv);

}  // namespace orlo::core
