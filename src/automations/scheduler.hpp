#pragma once
// The automation scheduler: while a user is signed in, about once a minute, every enabled
// automation whose schedule, threshold or event trigger is due runs, one after another.
#include <chrono>
#include <cstdint>
#include <optional>
#include <string_view>

#include "util/result.hpp"

namespace orlo::shell {
class App;
}

namespace orlo::automations {

using SystemTime = std::chrono::system_clock::time_point;

// Starts the loop on the run time: the first check after `automation_first_delay`, then each
// `automation_check_interval` after the previous check ended. Each check runs on a thread of its
// own (its runs may wait on approvals); no worker is held while it waits or runs.
void start_automation_scheduler(shell::App& app);

// One check at the wall time `now` (schedules are also measured on the boot clock, so that a
// clock set back does not hold them): reads the automations, takes the queued events, runs the due ones.
Status automation_scheduler_tick(shell::App& app, SystemTime now);

// The time of a stored `last_run`: RFC 3339, or "YYYY-MM-DD HH:MM:SS" in UTC; none otherwise.
std::optional<SystemTime> parse_last_run(std::string_view text);

// A decimal number filling the whole text (blanks around it allowed), finite; none otherwise,
// so "N/A" and "$1,200" are not numbers.
std::optional<double> strict_number(std::string_view text);

}  // namespace orlo::automations
