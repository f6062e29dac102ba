#include "shell/hosts.hpp"

namespace orlo::shell {

Result<std::string> start_loopback_host(App&, int) { return fail("the loopback host is not available"); }

}  // namespace orlo::shell
