#pragma once
// The built-in tools' way to the background tasks, which sit above them (a task runs a model
// turn that uses these tools): the tasks register both calls at start-up (core/setup.cpp).
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

#include "util/result.hpp"

namespace orlo::shell {
class App;
}

namespace orlo::tools {

struct TaskLink {
  std::function<Result<std::string>(shell::App&, const std::string& title, const std::string& prompt,
                                    const std::string& task_type)>
      start;
  std::function<void(shell::App&, const std::string& task_id, std::uint8_t progress, const std::string& label)>
      report_progress;
};

// Registers the link; the first registration stays.
void set_task_link(shell::App& app, TaskLink link);

// The new task's id, or the reason it was not started ("Background tasks are unavailable"
// without a link).
Result<std::string> start_task(shell::App& app, const std::string& title, const std::string& prompt,
                               const std::string& task_type);
// Marks the task running with the progress and label; the outcome is not reported.
void report_task_progress(shell::App& app, const std::string& task_id, std::uint8_t progress, const std::string& label);

}  // namespace orlo::tools
