/*
 * Runs due automations in a loop that arms itself again: a timer on the app's run time starts a
 * thread, the thread makes one check, and only then is the next timer set, so two checks of the
 * loop do not overlap. A check lists the automations, takes the queued events once, and asks the
 * rule of each trigger type whether to fire. The cache lock is held while reading and released
 * before a run starts. What is known of the schedules lives in the engine state, so it carries
 * over between checks; the held moments are loaded before the first schedule is judged and stored
 * after the last run.
 */
#include "automations/scheduler.hpp"

#include <boost/asio/steady_timer.hpp>
#include <charconv>
#include <cmath>
#include <limits>
#include <memory>
#include <set>

#include "automations/events.hpp"
#include "automations/runner.hpp"
#include "automations/state.hpp"
#include "automations/store.hpp"
#include "db/db_state.hpp"
#include "db/keystore.hpp"
#include "util/json_parse.hpp"
#include "db/settings.hpp"
#include "shell/app.hpp"
#include "util/build_config.hpp"
#include "util/lifetime.hpp"
#include "util/log.hpp"

namespace orlo::automations {

namespace {

using json = nlohmann::json;
using namespace std::chrono;

// The newest value of the metric: among every client, or the clients of the automation's site
// when it has one. None when there is no row or its value is not a plain number.
std::optional<double> newest_metric(db::Connection& conn, const std::string& label, const std::string& site) {
  // The placeholder ?2 is in the text only when a site is given, so the second bind further down
  // has to stay under the same condition.
  std::string sql = "SELECT m.value FROM metrics m WHERE m.label = ?1";
  // A client belongs to the site by its own domain or by a text member "domain" at whatever depth
  // of its products' JSON. The json_valid test stands in front because json_tree raises an error
  // on malformed text, and one bad row would then end the whole query.
  if (!site.empty())
    sql +=
        " AND m.client_id IN (SELECT c.id FROM clients c WHERE c.domain = ?2 OR EXISTS (SELECT 1 FROM json_tree("
        "CASE WHEN json_valid(c.sites_by_product) THEN c.sites_by_product ELSE '{}' END) t "
        "WHERE t.key = 'domain' AND t.type = 'text' AND t.atom = ?2))";
  sql += " ORDER BY m.updated_at DESC LIMIT 1";
  auto st = conn.prepare(sql);
  // A failed statement reads as "no value", so the threshold is simply not due; it does not end
  // the tick as a failed lock does.
  if (!st || !st->bind_text(1, label)) return std::nullopt;
  if (!site.empty() && !st->bind_text(2, site)) return std::nullopt;
  auto row = st->step();
  // Only the newest row counts: when its value is NULL the answer is none, even if an older row
  // holds a number.
  if (!row || !*row || st->column_type(0) == db::ColumnType::Null) return std::nullopt;
  if (st->column_type(0) == db::ColumnType::Integer || st->column_type(0) == db::ColumnType::Real)
    return st->column_double(0);
  return strict_number(st->column_text(0));
}

// Due, not due, or an error that ends the tick.
Result<bool> threshold_due(shell::App& app, const records::Automation& a) {
  // The limit starts at 0, so a config without `value` compares with 0. A text that is no number
  // clears the limit and the automation is not due: "80" gives 80, "high" gives none.
  const auto& config = a.trigger.config;
  const auto metric = trigger_text(config, "metric");
  if (!metric || metric->empty()) return false;
  const std::string op = trigger_text(config, "operator").value_or(">");
  std::optional<double> limit = 0.0;
  if (config.contains("value")) {
    const json& v = config["value"];
    if (v.is_number())
      limit = v.get<double>();
    else if (v.is_string())
      limit = strict_number(v.get<std::string>());
  }
  if (!limit) return false;
  std::optional<double> current;
  {
    // The guard lives in this block only, so the lock is free again before the tick goes on to run
    // the automation.
    ORLO_TRY(auto conn, app.state<DbState>().conn.lock());
    current = newest_metric(*conn, *metric, a.site);
  }
  if (!current) return false;
  const double c = *current, v = *limit;
  if (op == ">") return c > v;
  if (op == "<") return c < v;
  if (op == ">=") return c >= v;
  if (op == "<=") return c <= v;
  // The tolerance is absolute, about 2.2e-16. It forgives rounding below 1 (0.1 + 0.2 equals 0.3
  // here), but from 1 upwards neighbouring doubles lie at least that far apart, so there only
  // identical values are equal.
  if (op == "=") return std::fabs(c - v) < std::numeric_limits<double>::epsilon();
  return false;
}

// Stops at the first match, so several matching events in one batch still give one run. A config
// without a product accepts the event from whichever product sent it.
bool event_due(const records::Automation& a, const std::vector<AutomationEvent>& events) {
  const auto wanted = trigger_text(a.trigger.config, "event");
  if (!wanted || wanted->empty()) return false;
  const std::string product = trigger_text(a.trigger.config, "product").value_or("");
  for (const auto& e : events)
    if (e.kind == *wanted && (product.empty() || e.product == product)) return true;
  return false;
}

// A failed run is logged and goes no further, so the automations after it in the list still get
// their turn.
void fire(shell::App& app, const records::Automation& a) {
  auto log = logger("automations");
  log->info("Firing automation: {} ({})", a.name, a.id);
  auto r = execute_automation(app, a);
  if (!r) {
    log->warn("Automation '{}' failed: {}", a.name, r.error());
    return;
  }
  std::string status = "unknown";
  if (r->is_object() && r->contains("status") && (*r)["status"].is_string()) status = (*r)["status"];
  log->info("Automation '{}' completed with status: {}", a.name, status);
}

// Asked at every check, not once at the start, so signing in or out takes effect at the next check
// without restarting the loop.
bool signed_in() { return db::keystore_get("auth.access_token").has_value(); }

// Holds the app weakly while waiting, so a pending timer does not keep it alive, and the loop ends
// by itself once the app is gone. The handler owns the timer through its captured pointer; without
// that the timer would be destroyed on return and the wait cancelled.
void schedule_check(std::weak_ptr<shell::App> weak, milliseconds wait) {
  auto app = weak.lock();
  if (!app) return;
  auto timer = std::make_shared<boost::asio::steady_timer>(app->runtime().io(), wait);
  timer->async_wait([weak, timer](const boost::system::error_code& ec) {
    if (ec || !weak.lock()) return;
    // The due runs may wait minutes on approvals: they run on a thread of their own, and the
    // next check is set once they have ended.
    auto started = lifetime::start_thread("automation-tick", [weak] {
      // The app is held for the whole tick and let go before the next check is set. When nobody is
      // signed in the tick is skipped, but the loop carries on.
      if (auto app = weak.lock(); app && signed_in()) {
        if (Status s = automation_scheduler_tick(*app, system_clock::now()); !s)
          logger("automations")->warn("Automation scheduler tick failed: {}", s.error());
      }
      schedule_check(weak, build_config().automation_check_interval);
    });
    // The thread's body is what arms the next timer. If the thread never started, nothing else
    // would, so it is armed here, unless the program is quitting.
    if (!started && !lifetime::quitting()) {
      logger("automations")->warn("Automation scheduler check not started: {}", started.error());
      schedule_check(weak, build_config().automation_check_interval);
    }
  });
}

// "YYYY-MM-DD" then a separator then "HH:MM:SS"; the position after the seconds.
std::optional<std::pair<SystemTime, std::size_t>> date_time(std::string_view s, bool any_separator) {
  auto num = [&](std::size_t pos, std::size_t len) -> std::optional<int> {
    if (pos + len > s.size()) return std::nullopt;
    int v = 0;
    for (std::size_t i = pos; i < pos + len; ++i) {
      if (s[i] < '0' || s[i] > '9') return std::nullopt;
      v = v * 10 + (s[i] - '0');
    }
    return v;
  };
  // The length test comes first because the fixed positions after it are read without further
  // checks.
  if (s.size() < 19 || s[4] != '-' || s[7] != '-' || s[13] != ':' || s[16] != ':') return std::nullopt;
  const char sep = s[10];
  if (!(sep == ' ' || (any_separator && (sep == 'T' || sep == 't')))) return std::nullopt;
  auto y = num(0, 4), mo = num(5, 2), d = num(8, 2), h = num(11, 2), mi = num(14, 2), se = num(17, 2);
  // Second 60 is let through for leap seconds and carries over: 23:59:60 on 30 June becomes
  // 00:00:00 on 1 July. Month and day are left to the calendar check below, which refuses 29
  // February 2023.
  if (!y || !mo || !d || !h || !mi || !se || *h > 23 || *mi > 59 || *se > 60) return std::nullopt;
  const year_month_day ymd{year{*y}, month{static_cast<unsigned>(*mo)}, day{static_cast<unsigned>(*d)}};
  if (!ymd.ok()) return std::nullopt;
  SystemTime t = sys_days(ymd) + hours(*h) + minutes(*mi) + seconds(*se);
  return std::make_pair(t, std::size_t{19});
}

}  // namespace

// Tries the form with a zone first. "2024-05-01 10:00:00" has nothing after the seconds, so it
// falls through to the last test and is read as UTC; the same text with a "T" and no zone gives
// none.
std::optional<SystemTime> parse_last_run(std::string_view text) {
  if (auto dt = date_time(text, true)) {
    auto [t, pos] = *dt;
    std::string_view rest = text.substr(pos);
    if (rest.starts_with('.')) {
      std::size_t n = 1;
      while (n < rest.size() && rest[n] >= '0' && rest[n] <= '9') ++n;
      // n counts the dot as well, so 1 means a dot without digits. Otherwise the dot is parsed
      // together with its digits: ".25" adds a quarter of a second.
      if (n == 1) return std::nullopt;
      double frac = 0;
      std::from_chars(rest.data(), rest.data() + n, frac);
      t += duration_cast<system_clock::duration>(duration<double>(frac));
      rest.remove_prefix(n);
    }
    if (rest == "Z" || rest == "z") return t;
    if (rest.size() == 6 && (rest[0] == '+' || rest[0] == '-') && rest[3] == ':') {
      auto two = [&](std::size_t i) { return (rest[i] - '0') * 10 + (rest[i + 1] - '0'); };
      // The four digits are checked before `two` is called, as it does its arithmetic on the
      // characters unchecked.
      for (std::size_t i : {1, 2, 4, 5})
        if (rest[i] < '0' || rest[i] > '9') return std::nullopt;
      // The text gives local time, so the offset is taken away to reach UTC: 12:00:00+02:00 is
      // 10:00:00.
      const auto offset = hours(two(1)) + minutes(two(4));
      return rest[0] == '+' ? t - offset : t + offset;
    }
  }
  if (auto dt = date_time(text, false); dt && text.size() == 19) return dt->first;
  return std::nullopt;
}

std::optional<double> strict_number(std::string_view text) {
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
  while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) text.remove_suffix(1);
  // from_chars does not accept a leading plus, so "+5" would fail without this.
  if (text.starts_with('+')) text.remove_prefix(1);
  if (text.empty()) return std::nullopt;
  // Keeps out words that from_chars would accept as floating-point values, such as "inf" and
  // "nan".
  for (char c : text)
    if (!std::isdigit(static_cast<unsigned char>(c)) && c != '.' && c != '-' && c != 'e' && c != 'E' && c != '+')
      return std::nullopt;
  double v = 0;
  auto [p, ec] = std::from_chars(text.data(), text.data() + text.size(), v);
  // The end position matters: "1-2" passes the character test, but parsing stops after the 1, so
  // it is refused.
  if (ec != std::errc() || p != text.data() + text.size() || !std::isfinite(v)) return std::nullopt;
  return v;
}

void start_automation_scheduler(shell::App& app) {
  schedule_check(app.handle(), build_config().automation_first_delay);
}

namespace {

// Where the moments that schedules with a stamp ahead of the clock were first seen are kept
// between runs: {"<automation id>": {"last_run": "<stamp>", "since": <seconds since 1970>}}.
constexpr const char* kHoldsKey = "schedule_holds";

// Hands over a map in every case, an empty one when the setting is absent or unreadable. A
// malformed entry is skipped alone and the others are kept.
void read_holds(shell::App& app, ScheduleWatch& schedules) {
  std::map<std::string, ScheduleWatch::Held> held;
  if (auto text = db::get_setting(app, kHoldsKey)) {
    auto stored = parse_json(*text);
    if (stored && stored->is_object())
      for (const auto& [id, h] : stored->items()) {
        // The types are tested first because the JSON library throws when a value is fetched as
        // the wrong type.
        if (!h.is_object() || !h.contains("last_run") || !h["last_run"].is_string() || !h.contains("since") ||
            !h["since"].is_number_integer())
          continue;
        held.emplace(id, ScheduleWatch::Held{h["last_run"].get<std::string>(),
                                             SystemTime(seconds(h["since"].get<std::int64_t>()))});
      }
  }
  schedules.take_held(std::move(held));
}

// Writes the full map, not the difference, so entries the watch has dropped vanish from the text
// too. Moments are cut to whole seconds.
Status store_holds(shell::App& app, const std::map<std::string, ScheduleWatch::Held>& held) {
  json out = json::object();
  for (const auto& [id, h] : held)
    out[id] = {{"last_run", h.last_run}, {"since", duration_cast<seconds>(h.since.time_since_epoch()).count()}};
  return db::set_setting(app, kHoldsKey, out.dump());
}

}  // namespace

Status automation_scheduler_tick(shell::App& app, SystemTime now) {
  std::vector<records::Automation> automations;
  {
    ORLO_TRY(auto conn, app.state<DbState>().conn.lock());
    ORLO_TRY(automations, list_automations(*conn));
  }
  // Taken once, after the list was read: all event triggers of this tick see the same batch, and a
  // failed read leaves the events queued.
  const std::vector<AutomationEvent> events = take_automation_events(app);
  auto& engine = app.state<AutomationEngineState>();
  ScheduleWatch& schedules = engine.schedules;
  // Only the first tick reads the stored moments. It has to come before keep_only and `due`, since
  // take_held replaces the whole map.
  if (!engine.holds_read.exchange(true)) read_holds(app, schedules);
  // Disabled automations are included, so switching one off does not lose what was measured of its
  // schedule.
  std::set<std::string> ids;
  for (const auto& a : automations) ids.insert(a.id);
  schedules.keep_only(ids);
  for (const auto& a : automations) {
    if (!a.enabled) continue;
    bool due = false;
    if (a.trigger.type == "schedule") {
      // A yes is also recorded as the start of a run, so `due` may be asked only when the run will
      // follow.
      due = schedules.due(a, now, BootClock::now());
    } else if (a.trigger.type == "threshold") {
      ORLO_TRY(due, threshold_due(app, a));
    } else if (a.trigger.type == "event") {
      due = event_due(a, events);
    }
    if (due) fire(app, a);
  }
  // An earlier error return skips this but leaves the change flag set, so a later tick stores the
  // moments.
  if (auto held = schedules.held_changed()) return store_holds(app, *held);
  return {};
}

}  // namespace orlo::automations
