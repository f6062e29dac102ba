#pragma once
// The orderly end of the program, after the main loop has stopped (window closed, SIGTERM,
// SIGINT, `exit`): calls are refused, every long activity is signalled (child processes,
// transfers, approvals, recognition, background tasks), the host's threads, the owned threads
// and the run time's workers are joined within a deadline, and the log is flushed.
#include <chrono>

namespace orlo::shell {
class App;
}

namespace orlo::core {

// Answers the exit code to return from main. When something is still running at the
// deadline, the log is flushed and the process ends here (its static objects untouched by
// threads that are still working).
int quit_orderly(shell::App& app, int exit_code, std::chrono::milliseconds deadline);

}  // namespace orlo::core
