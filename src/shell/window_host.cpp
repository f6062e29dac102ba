/*
 * Answers every request to start the window host with failure.
 */
#include "shell/hosts.hpp"

namespace orlo::shell {

Status start_window_host(App&) { return fail("the window host is not available"); }

}  // namespace orlo::shell
