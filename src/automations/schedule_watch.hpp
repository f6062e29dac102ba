#pragma once
// When a scheduled automation is due. The stored `last_run` is wall time, which the user or the
// network may set back or forward; within one run of the program the time since a last run is
// also measured on the steady clock, so that a clock set back never holds a schedule.
#include <chrono>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <string>

#include "records/automations.hpp"

namespace orlo::automations {

class ScheduleWatch {
 public:
  using WallTime = std::chrono::system_clock::time_point;
  using SteadyTime = std::chrono::steady_clock::time_point;

  // Whether the schedule of `a` (trigger config `interval`, `unit`) is due at `wall`/`steady`:
  // never run, or a `last_run` that cannot be read or lies in the future, or at least the
  // interval since the last run by the wall clock or by the steady clock since this watch
  // first saw that `last_run`.
  bool due(const records::Automation& a, WallTime wall, SteadyTime steady);

  // Forgets the automations not named in `ids` (deleted ones).
  void keep_only(const std::set<std::string>& ids);

 private:
  struct Seen {
    std::string last_run;
    std::chrono::seconds elapsed;  // by the wall clock, when first seen
    SteadyTime at;
  };
  std::mutex mu_;
  std::map<std::string, Seen> seen_;  // guarded by mu_; by automation id
};

// The text member `key` of a trigger's config; none when absent or not a text.
std::optional<std::string> trigger_text(const nlohmann::json& config, const char* key);

// The interval of a schedule trigger's config in seconds: `interval` ("+"? digits, else 1)
// times `unit` (minutes, hours, days, weeks; hours otherwise), saturated.
std::uint64_t schedule_interval_seconds(const nlohmann::json& config);

}  // namespace orlo::automations
