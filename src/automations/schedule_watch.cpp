#include "automations/schedule_watch.hpp"

#include <time.h>

#include <charconv>
#include <limits>
#include <optional>
#include <utility>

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
    held_changed_ |= held_.erase(a.id) > 0;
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
    } else {
      // The stamp lies ahead of the wall clock and no run of this watch explains it (the clock
      // was set back, perhaps while the program was stopped, or was fast when it ran): how long
      // ago it ran is not known, so it is measured from when it was first seen so, by an
      // earlier process too, rather than run again. A moment ahead of the clock is now.
      auto h = held_.find(a.id);
      if (h != held_.end() && h->second.last_run == *a.last_run && h->second.since <= wall) {
        elapsed = duration_cast<seconds>(wall - h->second.since);
      } else {
        held_.insert_or_assign(a.id, Held{*a.last_run, wall});
        held_changed_ = true;
      }
    }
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

void ScheduleWatch::take_held(std::map<std::string, Held> held) {
  std::lock_guard lk(mu_);
  held_ = std::move(held);
  held_changed_ = false;
}

std::optional<std::map<std::string, ScheduleWatch::Held>> ScheduleWatch::held_changed() {
  std::lock_guard lk(mu_);
  if (!std::exchange(held_changed_, false)) return std::nullopt;
  return held_;
}

void ScheduleWatch::keep_only(const std::set<std::string>& ids) {
  std::lock_guard lk(mu_);
  held_changed_ |= std::erase_if(held_, [&](const auto& entry) { return !ids.contains(entry.first); }) > 0;
  std::erase_if(seen_, [&](const auto& entry) { return !ids.contains(entry.first); });
  std::erase_if(started_, [&](const auto& entry) { return !ids.contains(entry.first); });
}

}  // namespace orlo::automations
