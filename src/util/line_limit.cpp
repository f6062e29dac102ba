/*
 * Counts lines in windows, each opened by the first `take` at or after the end of the one before.
 */
#include "util/line_limit.hpp"

namespace orlo {

LineLimit::Take LineLimit::take(Clock::time_point now) {
  std::lock_guard lk(mu_);
  Take out;
  if (start_ == Clock::time_point{} || now - start_ >= interval_) {
    start_ = now;
    written_ = 0;
    held_now_ = false;
    out.held_back = held_back_;
    held_back_ = 0;
  }
  if (written_ < per_interval_) {
    ++written_;
    out.write = true;
  } else {
    ++held_back_;
    // `held_now_` is false only for a window's first refusal, so later ones give no time.
    if (!std::exchange(held_now_, true)) out.report_at = start_ + interval_;
  }
  return out;
}

std::size_t LineLimit::drain() {
  std::lock_guard lk(mu_);
  return std::exchange(held_back_, 0);
}

}  // namespace orlo
