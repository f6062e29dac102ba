#pragma once
// Commands of the remote jobs: the jobs still pending in the web service's queue, and
// withdrawing one.
#include "dispatch/command.hpp"

namespace orlo::jobs {

Result<core::Answer> cmd_get_pending_jobs(shell::Invocation& inv);
Result<core::Answer> cmd_cancel_job(shell::Invocation& inv);

}  // namespace orlo::jobs
