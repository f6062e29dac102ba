// When a schedule is due while the wall clock is stepped: each case is one automation seen by
// the scheduler at a series of (wall, boot clock) times, with the `last_run` its runs stamped;
// and the runs of every kind of schedule over a wall clock stepped either way.
#include "automations/schedule_watch.hpp"

#include <gtest/gtest.h>

namespace orlo::testing {
namespace {

using namespace std::chrono;
using automations::ScheduleWatch;

struct Look {
  std::string last_run;  // as stored
  seconds wall;          // the wall clock, from 2024-05-01 10:00:00 UTC
  seconds steady;        // the boot clock, from the first look
  bool due;
};

struct Case {
  std::string name;
  std::string unit;  // one of them
  std::vector<Look> looks;
};

TEST(ScheduleWatch, ClockStepsNeitherHoldNorRepeatASchedule) {
  const std::string t0 = "2024-05-01 10:00:00";
  const std::vector<Case> cases = {
      {"no step: due once the interval has passed", "minutes",
       {{t0, 30s, 0s, false}, {t0, 59s, 29s, false}, {t0, 60s, 30s, true}}},
      {"set back a day after the run: the last run lies ahead, due now", "minutes",
       {{t0, -hours(24) + 10s, 0s, true}}},
      {"set back by less than the time since the run: the steady clock goes on", "hours",
       {{t0, minutes(40), 0s, false}, {t0, minutes(30), minutes(20), true}}},
      {"forward a day, ran there, then back: the stamp a day ahead counts on the boot clock", "minutes",
       {{"2024-05-02 10:00:00", hours(24) + 30s, 0s, false}, {"2024-05-02 10:00:00", 40s, 10s, false},
        {"2024-05-02 10:00:00", 70s, 30s, true}}},
      {"set forward: the wall clock says the interval has passed", "hours", {{t0, hours(2), 0s, true}}},
      {"first seen late in the interval: the rest is measured from then", "hours",
       {{t0, minutes(59), 0s, false}, {t0, minutes(59), minutes(1), true}}},
      {"a new stamp starts the measure again", "hours",
       {{t0, minutes(30), 0s, false}, {"2024-05-01 10:45:00", minutes(45), minutes(15), false},
        {"2024-05-01 10:45:00", minutes(100), minutes(55), false},
        {"2024-05-01 10:45:00", minutes(100), minutes(75), true}}},
      {"a stamp that cannot be read is due", "hours", {{"soon", 0s, 0s, true}}},
  };
  const auto wall0 = sys_days(year{2024} / 5 / 1) + hours(10);
  const automations::BootClock::time_point steady0{};
  for (const auto& c : cases) {
    ScheduleWatch watch;
    records::Automation a;
    a.id = "a";
    a.trigger.type = "schedule";
    a.trigger.config = {{"interval", "1"}, {"unit", c.unit}};
    for (std::size_t i = 0; i < c.looks.size(); ++i) {
      const Look& look = c.looks[i];
      a.last_run = look.last_run;
      EXPECT_EQ(watch.due(a, wall0 + look.wall, steady0 + look.steady), look.due) << c.name << ", look " << i;
    }
  }
}

// "YYYY-MM-DD HH:MM:SS", as the run stamps `last_run`.
std::string stamp(system_clock::time_point t) {
  const auto day = floor<days>(t);
  const year_month_day ymd{day};
  const hh_mm_ss<seconds> hms{duration_cast<seconds>(t - day)};
  char text[32];
  std::snprintf(text, sizeof text, "%04d-%02u-%02u %02ld:%02ld:%02ld", static_cast<int>(ymd.year()),
                static_cast<unsigned>(ymd.month()), static_cast<unsigned>(ymd.day()), static_cast<long>(hms.hours().count()),
                static_cast<long>(hms.minutes().count()), static_cast<long>(hms.seconds().count()));
  return text;
}

// The scheduler's checks every minute over two and a half intervals, with the wall clock
// stepped once: right after the first run (before its stamp is seen) or in the middle of the
// interval. Every schedule runs three times, each run one interval after the one before (within
// a check), as it does when the clock is left alone.
TEST(ScheduleWatch, AScheduleRunsOnTimeWhicheverWayTheClockIsStepped) {
  const std::vector<std::pair<std::string, seconds>> units = {
      {"minutes", minutes(1)}, {"hours", hours(1)}, {"days", days(1)}, {"weeks", weeks(1)}};
  const std::vector<std::pair<std::string, seconds>> steps = {
      {"none", 0s},
      {"back 15 minutes", -minutes(15)},
      {"back 1 hour", -hours(1)},
      {"back 1 day", -days(1)},
      {"back 30 days", -days(30)},
      {"forward 15 minutes", minutes(15)},
      {"forward 1 hour", hours(1)},
      {"forward 1 day", days(1)},
      {"forward 30 days", days(30)},
  };
  const seconds check = 60s;
  for (const auto& [unit, interval] : units) {
    for (const auto& [step_name, step] : steps) {
      for (const bool mid_interval : {false, true}) {
        const std::string name = unit + ", " + step_name + (mid_interval ? " mid-interval" : " after the run");
        const seconds step_at = mid_interval ? interval / 2 + 30s : 30s;
        ScheduleWatch watch;
        records::Automation a;
        a.id = "a";
        a.trigger.type = "schedule";
        a.trigger.config = {{"interval", "1"}, {"unit", unit}};
        const auto wall0 = sys_days(year{2024} / 5 / 1) + hours(10);
        std::vector<seconds> runs;
        for (seconds t = 0s; t <= interval * 5 / 2; t += check) {
          const auto wall = wall0 + t + (t >= step_at ? step : 0s);
          if (!watch.due(a, wall, automations::BootClock::time_point{} + t)) continue;
          runs.push_back(t);
          a.last_run = stamp(wall);
        }
        ASSERT_EQ(runs.size(), 3u) << name;
        for (std::size_t i = 1; i < runs.size(); ++i) {
          EXPECT_GE(runs[i] - runs[i - 1], interval) << name << ": run " << i << " came early";
          EXPECT_LE(runs[i] - runs[i - 1], interval + check) << name << ": run " << i << " was held";
        }
      }
    }
  }
}

}  // namespace
}  // namespace orlo::testing
