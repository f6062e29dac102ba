/*
 * Feeds LineLimit made-up times counted from t0, so ten-second intervals pass without waiting, and
 * checks which lines are written and how many held-back ones are reported.
 */
#include "util/line_limit.hpp"

#include <gtest/gtest.h>

namespace orlo {
namespace {

using namespace std::chrono_literals;

TEST(LineLimit, AFewLinesPerIntervalThenTheCountOfTheRestWhenTheIntervalEnds) {
  LineLimit limit(2, 10s);
  const auto t0 = LineLimit::Clock::now();
  struct Step {
    std::chrono::milliseconds at;
    bool write;
    std::size_t held_back;
    std::optional<std::chrono::milliseconds> report_at = {};  // due for the first held back
  };
  // The lines at 2 ms and 9999 ms are held back, so the one at 10000 ms opens an interval and
  // reports 2; the single one held at 10002 ms is reported at 60000 ms.
  const Step steps[] = {
      {0ms, true, 0},     {1ms, true, 0},     {2ms, false, 0, 10000ms},     {9999ms, false, 0},  // two held back
      {10000ms, true, 2}, {10001ms, true, 0}, {10002ms, false, 0, 20000ms},                      // a new interval
      {60000ms, true, 1},                                                                        // long after
  };
  for (const auto& s : steps) {
    const auto got = limit.take(t0 + s.at);
    EXPECT_EQ(got.write, s.write) << s.at.count();
    EXPECT_EQ(got.held_back, s.held_back) << s.at.count();
    EXPECT_EQ(got.report_at, s.report_at ? std::optional(t0 + *s.report_at) : std::nullopt) << s.at.count();
  }
  EXPECT_EQ(limit.drain(), 0u);
  // This is the second line of the interval begun at 60000 ms and is written; the next two are
  // held back.
  limit.take(t0 + 60001ms);
  limit.take(t0 + 60002ms);
  limit.take(t0 + 60003ms);
  EXPECT_EQ(limit.drain(), 2u);
  EXPECT_EQ(limit.take(t0 + 80000ms).held_back, 0u) << "a drained count is not reported twice";
}

}  // namespace
}  // namespace orlo
