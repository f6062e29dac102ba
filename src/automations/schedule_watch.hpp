#pragma once
// When a scheduled automation is due. The stored `last_run` is wall time, which the user or the
// network may set back or forward; within one run of the program the time since a last run is
// measured on the computer's boot clock from when this watch first saw that `last_run` (or
// started the run that stamped it), and the wall clock's progress since then counts as well
// where it says more. So a clock set forward brings a schedule forward, and one set back
// neither holds it nor runs it again, before a restart or after one.
#include <chrono>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <string>

#include "records/automations.hpp"

namespace orlo::automations {

// The time since the computer started, its sleep included (CLOCK_BOOTTIME): nobody sets it,
// and unlike the steady clock it goes on while the computer is suspended.
struct BootClock {
  using duration = std::chrono::nanoseconds;
  using rep = duration::rep;
  using period = duration::period;
  using time_point = std::chrono::time_point<BootClock>;
  static constexpr bool is_steady = true;
  static time_point now() noexcept;
};

class ScheduleWatch {
 public:
  using WallTime = std::chrono::system_clock::time_point;
  using BootTime = BootClock::time_point;

  // Whether the schedule of `a` (trigger config `interval`, `unit`) is due at `wall`/`boot`;
  // the caller runs it when it is. Due when it never ran or its `last_run` cannot be read, else
  // once the interval has passed since the last run: what it was when this watch first saw that
  // `last_run`, then the boot clock's time since, or the wall clock's where that is more and
  // the wall clock says as much of the stamp itself. A `last_run` first seen counts as old as
  // the wall clock says, though never older than the run this watch last started; one ahead of
  // the wall clock that no run of this watch explains counts as new (how long ago it ran is not
  // known).
  bool due(const records::Automation& a, WallTime wall, BootTime boot);

  // Forgets the automations not named in `ids` (deleted ones).
  void keep_only(const std::set<std::string>& ids);

  // A stamp ahead of the wall clock that no run of this watch explains is measured from when it
  // was first seen so; that moment outlives the process (the caller stores it), or every run of
  // the program shorter than the interval would start the count again and hold the schedule
  // until the wall clock reaches the stamp. By automation id: the stamp and the moment.
  struct Held {
    std::string last_run;
    WallTime since;
    bool operator==(const Held&) const = default;
  };
  // Takes the moments stored by an earlier process (once, before the first `due`).
  void take_held(std::map<std::string, Held> held);
  // The moments as they stand, when they changed since the last call.
  std::optional<std::map<std::string, Held>> held_changed();

 private:
  struct Seen {
    std::string last_run;
    std::chrono::seconds elapsed;  // since the last run, when first seen
    BootTime at;                   // when first seen
    WallTime wall_at;
  };
  std::mutex mu_;
  std::map<std::string, Seen> seen_;         // guarded by mu_; by automation id
  std::map<std::string, BootTime> started_;  // guarded by mu_; when `due` last said due
  std::map<std::string, Held> held_;         // guarded by mu_
  bool held_changed_ = false;                // guarded by mu_
};

// The text member `key` of a trigger's config; none when absent or not a text.
std::optional<std::string> trigger_text(const nlohmann::json& config, const char* key);

// The interval of a schedule trigger's config in seconds: `interval` ("+"? digits, else 1)
// times `unit` (minutes, hours, days, weeks; hours otherwise), saturated.
std::uint64_t schedule_interval_seconds(const nlohmann::json& config);

}  // namespace orlo::automations
