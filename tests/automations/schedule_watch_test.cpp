// When a schedule is due while the wall clock is stepped: each case is one automation seen by
// the scheduler at a series of (wall, boot clock) times, with the `last_run` its runs stamped;
// and the runs of every kind of schedule over a wall clock stepped either way.
#include "automations/schedule_watch.hpp"

#include <gtest/gtest.h>

#include <memory>
#include <optional>

namespace orlo::testing {
namespace {

using namespace std::chrono;
using automations::ScheduleWatch;

struct Look {
  std::string last_run;  // as stored
  seconds wall;          // the wall clock, from 2024-05-01 10:00:00 UTC
  seconds boot;          // the boot clock, from the first look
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
      {"set back a day after the run, first seen then: not run again, measured from then", "minutes",
       {{t0, -hours(24) + 10s, 0s, false}, {t0, -hours(24) + 69s, 59s, false}, {t0, -hours(24) + 70s, 60s, true}}},
      {"set forward after it was seen: the wall clock counts", "hours",
       {{t0, minutes(10), 0s, false}, {t0, hours(25), minutes(1), true}}},
      {"set back by less than the time since the run: the boot clock goes on", "hours",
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
  const automations::BootClock::time_point boot0{};
  for (const auto& c : cases) {
    ScheduleWatch watch;
    records::Automation a;
    a.id = "a";
    a.trigger.type = "schedule";
    a.trigger.config = {{"interval", "1"}, {"unit", c.unit}};
    for (std::size_t i = 0; i < c.looks.size(); ++i) {
      const Look& look = c.looks[i];
      a.last_run = look.last_run;
      EXPECT_EQ(watch.due(a, wall0 + look.wall, boot0 + look.boot), look.due) << c.name << ", look " << i;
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

// The scheduler's checks every minute over two intervals and an hour: the schedule runs at the
// first check, the clock is stepped 10 minutes later (and again at 20 minutes), with the program
// running on or restarted at a step (a new watch; the stamp is kept, the boot clock goes on).
// Time moved forward counts; time moved back neither runs a schedule again nor holds it.
TEST(ScheduleWatch, ClockStepsRunningOrRestartedNeitherRepeatNorHoldAnyKind) {
  struct Kind {
    std::string unit;
    seconds interval;
  };
  const std::vector<Kind> kinds = {{"hours", hours(1)}, {"days", days(1)}, {"weeks", weeks(1)}};
  const seconds m10 = minutes(10), m20 = minutes(20);
  struct Row {
    std::string name;
    std::vector<std::pair<seconds, seconds>> steps;  // (when, the wall clock's offset from then)
    std::optional<seconds> restart;                  // when the program restarts, if it does
    // By kind: the runs after the first, up to where they follow every interval.
    std::vector<std::vector<seconds>> runs;
  };
  const std::vector<std::vector<seconds>> on_time = {{hours(1)}, {days(1)}, {weeks(1)}};
  // Restarted behind its stamp: measured from the start, not run again.
  const std::vector<std::vector<seconds>> from_start = {{hours(1) + m10}, {days(1) + m10}, {weeks(1) + m10}};
  std::vector<Row> rows = {
      {"no step", {}, {}, on_time},
      {"no step", {}, m10, on_time},
      {"forward 1 day", {{m10, days(1)}}, {}, {{m10}, {m10}, {days(6)}}},
      {"forward 1 day", {{m10, days(1)}}, m10, {{m10}, {m10}, {days(6)}}},
      {"forward 1 day then back", {{m10, days(1)}, {m20, 0s}}, {}, {{m10, hours(1) + m10}, {m10, days(1) + m10}, {weeks(1)}}},
      {"forward 1 day then back", {{m10, days(1)}, {m20, 0s}}, m20, {{m10, hours(1) + m20}, {m10, days(1) + m20}, {weeks(1)}}},
      // Seen first while the clock is behind, then the clock is right again: nothing is brought forward.
      {"back 30 days then forward again", {{m10, -days(30)}, {m20, 0s}}, {}, on_time},
      {"back 30 days then forward again", {{m10, -days(30)}, {m20, 0s}}, m10, on_time},
  };
  for (const auto& [name, by] : {std::pair{"back 1 hour", seconds(hours(1))}, std::pair{"back 1 day", seconds(days(1))},
                                 std::pair{"back 30 days", seconds(days(30))}}) {
    rows.push_back({name, {{m10, -by}}, {}, on_time});
    rows.push_back({name, {{m10, -by}}, m10, from_start});
  }

  const auto wall0 = sys_days(year{2024} / 5 / 1) + hours(10);
  for (const auto& row : rows) {
    for (std::size_t k = 0; k < kinds.size(); ++k) {
      const Kind& kind = kinds[k];
      const std::string name = row.name + (row.restart ? ", restarted" : ", running") + ", " + kind.unit;
      const seconds horizon = kind.interval * 2 + hours(1);
      std::vector<seconds> expected = {0s};
      for (seconds t : row.runs[k]) expected.push_back(t);
      while (expected.back() + kind.interval <= horizon) expected.push_back(expected.back() + kind.interval);

      auto watch = std::make_unique<ScheduleWatch>();
      records::Automation a;
      a.id = "a";
      a.trigger.type = "schedule";
      a.trigger.config = {{"interval", "1"}, {"unit", kind.unit}};
      std::vector<seconds> runs;
      for (seconds t = 0s; t <= horizon; t += 60s) {
        seconds offset = 0s;
        for (const auto& [at, to] : row.steps)
          if (t >= at) offset = to;
        if (row.restart && t == *row.restart) watch = std::make_unique<ScheduleWatch>();
        const auto wall = wall0 + t + offset;
        if (!watch->due(a, wall, automations::BootClock::time_point{} + t)) continue;
        runs.push_back(t);
        a.last_run = stamp(wall);
      }
      EXPECT_EQ(runs, expected) << name << ": " << runs.size() << " runs, " << expected.size() << " expected";
    }
  }
}

}  // namespace
}  // namespace orlo::testing
