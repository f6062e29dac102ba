#include "cloud/task_link.hpp"

namespace orlo::cloud {

// Background tasks are not part of this program yet: starting one is refused, never faked.
Result<std::string> start_task(shell::App&, const std::string&, const std::string&, const std::string&) {
  return fail("Background tasks are unavailable in this version");
}

void report_task_progress(shell::App&, const std::string&, std::uint8_t, const std::string&) {}

}  // namespace orlo::cloud
