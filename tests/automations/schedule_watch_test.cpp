// When a schedule is due while the wall clock is stepped: each case is one automation seen by
// the scheduler at a series of (wall, steady) times, with the `last_run` its runs stamped.
#include "automations/schedule_watch.hpp"

#include <gtest/gtest.h>

namespace orlo::testing {
namespace {

using namespace std::chrono;
using automations::ScheduleWatch;

struct Look {
  std::string last_run;  // as stored
  seconds wall;          // the wall clock, from 2024-05-01 10:00:00 UTC
  seconds steady;        // the steady clock, from the first look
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
      {"forward a day, ran there, then back: the stamp a day ahead is due now", "minutes",
       {{"2024-05-02 10:00:00", hours(24) + 30s, 0s, false}, {"2024-05-02 10:00:00", 40s, 10s, true}}},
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
  const steady_clock::time_point steady0{};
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

}  // namespace
}  // namespace orlo::testing
