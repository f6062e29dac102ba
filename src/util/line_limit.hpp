#pragma once
// A bound on log lines that a peer can cause: a few lines in each interval, and for the lines
// held back one count, reported once the interval is over (by the owner's timer, or before the
// next line taken), so that a peer cannot flood the log (whose file is emptied when it grows
// past its size).
#include <chrono>
#include <cstddef>
#include <mutex>
#include <optional>
#include <utility>

namespace orlo {

class LineLimit {
 public:
  using Clock = std::chrono::steady_clock;

  LineLimit(std::size_t lines_per_interval, std::chrono::milliseconds interval)
      : per_interval_(lines_per_interval), interval_(interval) {}

  struct Take {
    bool write = false;         // the line may be written
    std::size_t held_back = 0;  // lines held back in earlier intervals, to report first
    // Set for the first line held back in an interval: when the interval ends, and with it the
    // time to report the count (`drain`), even when no other line comes.
    std::optional<Clock::time_point> report_at;
  };
  // Asks to write one line now.
  Take take(Clock::time_point now = Clock::now());
  // The lines held back and not yet reported, which are then counted as reported.
  std::size_t drain();

 private:
  const std::size_t per_interval_;
  const std::chrono::milliseconds interval_;
  std::mutex mu_;
  Clock::time_point start_{};  // guarded by mu_: the current interval's start
  std::size_t written_ = 0;    // guarded by mu_: lines written in the current interval
  std::size_t held_back_ = 0;  // guarded by mu_: lines held back, not yet reported
  bool held_now_ = false;      // guarded by mu_: a line was held back in the current interval
};

}  // namespace orlo
