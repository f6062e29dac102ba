#pragma once
// The chat's way to the background tasks: starting one from a tool, and a running task's
// own progress report.
#include <cstdint>
#include <string>
#include <string_view>

#include "util/result.hpp"

namespace orlo::shell {
class App;
}

namespace orlo::cloud {

// The new task's id, or the reason it was not started.
Result<std::string> start_task(shell::App& app, const std::string& title, const std::string& prompt,
                               const std::string& task_type);
// Marks the task running with the progress and label; the outcome is not reported.
void report_task_progress(shell::App& app, const std::string& task_id, std::uint8_t progress, const std::string& label);

}  // namespace orlo::cloud
