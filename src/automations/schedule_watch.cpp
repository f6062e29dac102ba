#include "automations/schedule_watch.hpp"

#include <time.h>

#include <charconv>
#include <limits>
#include <optional>

#include "automations/scheduler.hpp"

namespace orlo::automations {

namespace {

using json = nlohmann::json;
using namespace std::chrono;

// "+"? digits, within 64 bits; anything else counts as 1.
std::uint64_t interval_count(const std::string& text) {
  std::string_view s = text;
  if (s.starts_with('+')) s.remove_prefix(1);
  if (s.empty() || s.find_first_not_of("0123456789") != std::string_view::npos) return 1;
  std::uint64_t n = 0;
  auto [p, ec] = std::from_chars(s.data(), s.data() + s.size(), n);
  if (ec != std::errc() || p != s.data() + s.size()) return 1;
  return n;
}

std::uint64_t unit_seconds(const std::string& unit) {
  if (unit == "minutes") return 60;
  if (unit == "hours") return 3'600;
  if (unit == "days") return 86'400;
  if (unit == "weeks") return 604'800;
  return 3'600;
}

}  // namespace

std::optional<std::string> trigger_text(const json& config, const char* key) {
  if (!config.is_object()) return std::nullopt;
  auto it = config.find(key);
  if (it == config.end() || !it->is_string()) return std::nullopt;
  return it->get<std::string>();
}

std::uint64_t schedule_interval_seconds(const json& config) {
  const std::uint64_t count = interval_count(trigger_text(config, "interval").value_or("1"));
  const std::uint64_t unit = unit_seconds(trigger_text(config, "unit").value_or("hours"));
  return count > std::numeric_limits<std::uint64_t>::max() / unit ? std::numeric_limits<std::uint64_t>::max()
                                                                  : count * unit;
}

BootClock::time_point BootClock::now() noexcept {
  timespec ts{};
  ::clock_gettime(CLOCK_BOOTTIME, &ts);
  return time_point(seconds(ts.tv_sec) + nanoseconds(ts.tv_nsec));
}

bool ScheduleWatch::due(const records::Automation& a, WallTime wall, BootTime boot) {
  const std::uint64_t interval = schedule_interval_seconds(a.trigger.config);
  std::lock_guard lk(mu_);
  const auto start = [&] {
    seen_.erase(a.id);
    started_.insert_or_assign(a.id, boot);
    return true;
  };
  if (!a.last_run) return start();
  const auto last = parse_last_run(*a.last_run);
  if (!last) return start();
  const auto by_wall = duration_cast<seconds>(wall - *last);
  auto it = seen_.find(a.id);
  if (it == seen_.end() || it->second.last_run != *a.last_run) {
    const auto run = started_.find(a.id);
    seconds elapsed{0};
    if (run != started_.end()) {
      // This watch started the run that stamped it: never older than that run.
      const auto since_run = std::max(seconds(0), duration_cast<seconds>(boot - run->second));
      elapsed = by_wall.count() >= 0 ? std::min(by_wall, since_run) : since_run;
    } else if (by_wall.count() >= 0) {
      elapsed = by_wall;
    }
    // else the stamp lies ahead of the wall clock and no run of this watch explains it (the
    // clock was set back, perhaps while the program was stopped): how long ago it ran is not
    // known, so it is measured from now rather than run again.
    it = seen_.insert_or_assign(a.id, Seen{*a.last_run, elapsed, boot, wall}).first;
  }
  // The boot clock counts the time that passed since the stamp was first seen. The wall clock's
  // own progress since then counts too where it says more (the clock set forward), though never
  // past what it says of the stamp (a clock set back, then right again, brings nothing forward).
  const Seen& seen = it->second;
  const auto by_boot = seen.elapsed + duration_cast<seconds>(boot - seen.at);
  const auto by_wall_since = std::min(seen.elapsed + duration_cast<seconds>(wall - seen.wall_at), by_wall);
  const auto since = std::max(by_boot, by_wall_since);
  if (static_cast<std::uint64_t>(std::max(seconds(0), since).count()) < interval) return false;
  // The run's stamp is taken as new even when its text is the last one's (the clock set back by
  // the interval exactly).
  return start();
}

void ScheduleWatch::keep_only(const std::set<std::string>& ids) {
  std::lock_guard lk(mu_);
  std::erase_if(seen_, [&](const auto& entry) { return !ids.contains(entry.first); });
  std::erase_if(started_, [&](const auto& entry) { return !ids.contains(entry.first); });
}

}  // namespace orlo::automations
