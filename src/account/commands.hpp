#pragma once
// Commands of the account, sync and telemetry subsystem.
#include "core/command.hpp"

namespace orlo::account {

Result<core::Answer> cmd_send_frontend_error(shell::Invocation& inv);

}  // namespace orlo::account
