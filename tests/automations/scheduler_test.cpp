// The scheduler's checks with the time given: schedules, thresholds on the cached metrics,
// queued events (from the sync and from the webhook listener), and the queue's bounds.
#include <algorithm>

#include "account/session.hpp"
#include "automations/scheduler.hpp"
#include "automations/state.hpp"
#include "automations/automation_fixture.hpp"
#include "support/http_server.hpp"
#include "util/http.hpp"
#include "webhooks/listener.hpp"
#include "webhooks/state.hpp"

namespace orlo::testing {
namespace {

using namespace std::chrono;

// Runs single scheduler checks at times the tests choose and reads the outcome from real HTTP
// calls. Each automation's one action posts to a local receiver at a path that is its name, so the
// requests that arrive during a check tell which automations fired and in what order. Tests set up
// the past by writing `last_run`, metrics or queued events first, then call `tick`.
class AutomationScheduler : public AutomationTest {
 protected:
  void SetUp() override {
    AutomationTest::SetUp();
    target_ = std::make_unique<HttpServer>([](const HttpRequest&) { return HttpResponse{200, "{}"}; });
  }
  // An automation whose one action calls the receiver at /{name}.
  std::string automation(const std::string& name, const json& trigger, const std::string& site = "") {
    // The name goes into the URL as it is and is read back from the request path, so use names
    // that need no URL escaping. The result is the id that commands such as toggle_automation
    // take.
    return create({{"name", name}, {"trigger", trigger}, {"site", site}, {"actions", {webhook_action(target_->origin() + "/" + name)}}});
  }
  // The names of the automations fired by one check at `now`.
  std::vector<std::string> tick(automations::SystemTime now = system_clock::now()) {
    // The receiver keeps the requests of earlier checks too, so only those past this count belong
    // to the check. They are read with no wait, which relies on the webhook calls being finished
    // when the tick returns.
    const std::size_t before = target_->requests().size();
    auto s = automations::automation_scheduler_tick(*app_, now);
    EXPECT_TRUE(s) << s.error();
    std::vector<std::string> fired;
    auto all = target_->requests();
    for (std::size_t i = before; i < all.size(); ++i) fired.push_back(all[i].target.substr(1));
    return fired;
  }
  // Builds the time from calendar fields in UTC, with no local time zone involved, to match the
  // UTC stamps that the tests write into `last_run`.
  static automations::SystemTime utc(int y, int mo, int d, int h, int mi, int s) {
    return sys_days(year{y} / mo / d) + hours(h) + minutes(mi) + seconds(s);
  }
  std::unique_ptr<HttpServer> target_;
};

using Names = std::vector<std::string>;

TEST_F(AutomationScheduler, SchedulesFireWhenTheirIntervalHasPassed) {
  automation("hourly", schedule("1", "hours"));
  // An interval of 0 has always passed, so this one shows in each result that the check really
  // ran, even when nothing else is due.
  automation("every-check", schedule("0", "minutes"));
  call("toggle_automation", {{"id", automation("off", schedule("0", "minutes"))}});
  // Newest first, as they are listed; never run, so due at once.
  EXPECT_EQ(tick(), (Names{"every-check", "hourly"}));

  exec("UPDATE automations SET last_run = '2024-05-01 10:00:00'");
  // 10:59:59 is 3599 seconds after the stamp, one second short of the hour.
  EXPECT_EQ(tick(utc(2024, 5, 1, 10, 59, 59)), (Names{"every-check"}));
  exec("UPDATE automations SET last_run = '2024-05-01 10:00:00'");  // the run stamped the real time
  // The wall clock moved a second, and the hourly ran moments ago by the boot clock: it is not
  // due again, however the wall clock was set when its stamp was first seen.
  EXPECT_EQ(tick(utc(2024, 5, 1, 11, 0, 0)), (Names{"every-check"}));
  // A schedule first seen with a stamp an hour old is due.
  automation("hourly-seen-late", schedule("1", "hours"));
  // This puts the same stamp on all the rows again, so what separates "hourly" from
  // "hourly-seen-late" is what the watch remembers of the first, not the stored data.
  exec("UPDATE automations SET last_run = '2024-05-01 10:00:00'");
  Names fired = tick(utc(2024, 5, 1, 11, 0, 0));
  std::sort(fired.begin(), fired.end());
  EXPECT_EQ(fired, (Names{"every-check", "hourly-seen-late"}));

  struct Case {
    std::string interval, unit, last_run;
    automations::SystemTime now;
    bool due;
  };
  const auto base = utc(2024, 5, 1, 10, 0, 0);
  // Each row sits at an edge that a wrong reading would cross. Two days are 172800 seconds, so
  // 172799 is too early. "Minutes" is not taken as minutes, or 59 of them would be enough. The
  // stamp with +02:00 means 08:00 UTC and the check is at 09:01, so 61 minutes have passed; with
  // the offset ignored it would lie 59 minutes ahead.
  const std::vector<Case> cases = {
      {"+2", "days", "2024-05-01 10:00:00", base + seconds(172'799), false},
      {"+2", "days", "2024-05-01 10:00:00", base + seconds(172'800), true},
      {"abc", "hours", "2024-05-01 10:00:00", base + minutes(59), false},
      {"-5", "hours", "2024-05-01 10:00:00", base + minutes(60), true},
      {"1.5", "minutes", "2024-05-01 10:00:00", base + seconds(59), false},
      {"1", "Minutes", "2024-05-01 10:00:00", base + minutes(59), false},
      {"1", "weeks", "2024-05-01 10:00:00", base + days(7), true},
      {"1", "hours", "2024-05-01T10:00:00+02:00", base - minutes(59), true},
      {"1", "hours", "2024-05-01T10:00:00.250Z", base + minutes(59), false},
      {"1", "hours", "yesterday", base, true},
      {"1", "minutes", "2024-05-02 10:00:00", base, false},  // a day ahead (the clock set back): not run again
  };
  exec("DELETE FROM automations");
  for (const auto& c : cases) {
    // With the table emptied, the check can fire one automation at most, and the number of names
    // stands for due or not due.
    exec("DELETE FROM automations");
    automation("case", schedule(c.interval, c.unit));
    exec("UPDATE automations SET last_run = '" + c.last_run + "'");
    EXPECT_EQ(tick(c.now).size(), c.due ? 1u : 0u) << c.interval << " " << c.unit << " " << c.last_run;
  }
}

TEST_F(AutomationScheduler, AStampAheadOfTheClockCountsFromWhenItWasFirstSeenAcrossRestarts) {
  // A run stamped by a clock a month fast, which was then put right; every run of the program
  // after it is shorter than the schedule's day.
  automation("daily", schedule("1", "days"));
  exec("UPDATE automations SET last_run = '2024-06-01 10:00:00'");
  auto& engine = app_->state<automations::AutomationEngineState>();
  // Stands in for a restart without building a new app: the watch forgets its schedules and the
  // holds count as not yet read, while the database stays. Whatever must outlast a restart
  // therefore has to come from outside the watch.
  const auto restart_at = [&](automations::SystemTime now) {
    engine.schedules.keep_only({});  // what a new process's watch knows of its own
    engine.holds_read = false;
    return tick(now);
  };
  EXPECT_TRUE(restart_at(utc(2024, 5, 1, 10, 0, 0)).empty()) << "not run again";
  // Set back further still: counted from then.
  EXPECT_TRUE(restart_at(utc(2024, 4, 1, 10, 0, 0)).empty());
  // This is 23 hours after the look on 1 April, and the next is 24. If each restart began the
  // measure anew, neither would be due, and a program with short runs would not get to its daily
  // schedule.
  EXPECT_TRUE(restart_at(utc(2024, 4, 2, 9, 0, 0)).empty());
  EXPECT_EQ(restart_at(utc(2024, 4, 2, 10, 0, 0)), (Names{"daily"})) << "a day after it was first seen";
}

TEST_F(AutomationScheduler, ThresholdsReadTheNewestPlainNumberOfTheirMetric) {
  exec("INSERT INTO clients (id, name, domain) VALUES ('c1', 'One', 'one.example'), ('c2', 'Two', 'two.example')");
  auto metric = [&](const std::string& client, const std::string& label, const std::string& value, const std::string& at) {
    exec("INSERT INTO metrics (client_id, label, value, period, product, updated_at) VALUES ('" + client + "', '" +
         label + "', '" + value + "', '30d', 'seo', '" + at + "')");
  };
  // The newer Score of 80 has to win over the older 10, or "equal" and "greater" below would not
  // fire.
  metric("c1", "Score", "10", "2024-01-01 00:00:00");
  metric("c1", "Score", "80", "2024-01-02 00:00:00");
  metric("c2", "Visits", "5", "2024-01-01 00:00:00");
  // The newest Visits overall belongs to the first client, so "site-two" fires only if the site
  // narrows the metric to its own client: 5 is below 10, 500 is not.
  metric("c1", "Visits", "500", "2024-01-02 00:00:00");
  metric("c1", "Status", "N/A", "2024-01-01 00:00:00");
  metric("c1", "Revenue", "$1,200", "2024-01-01 00:00:00");
  auto threshold = [](const std::string& label, const std::string& op, json value) {
    return json{{"type", "threshold"}, {"config", {{"metric", label}, {"operator", op}, {"value", value}}}};
  };
  automation("equal", threshold("Score", "=", 80));
  // A difference of 0.0000001 already counts as unequal. Number texts are accepted as such, as
  // "greater" shows with "79.5".
  automation("equal-text", threshold("Score", "=", "80.0000001"));
  automation("greater", threshold("Score", ">", "79.5"));
  automation("double-equals", threshold("Score", "==", 80));
  // The next four would hold if something absent or unreadable were taken as 0, or if "$1,200"
  // were parsed: 0 > -1, 0 < 1e9, 1200 > 0 and 80 > 0. None may fire.
  automation("missing", threshold("Nothing", ">", -1));
  automation("not-a-number", threshold("Status", "<", 1e9));
  automation("money", threshold("Revenue", ">", 0));
  automation("value-text", threshold("Score", ">", "abc"));
  automation("site-two", threshold("Visits", "<", 10), "two.example");
  automation("site-one", threshold("Visits", "<", 10), "one.example");
  EXPECT_EQ(tick(), (Names{"site-two", "greater", "equal"}));
  EXPECT_EQ(tick(), (Names{"site-two", "greater", "equal"})) << "fires at every check while it holds";
}

TEST_F(AutomationScheduler, EventsFireMatchingAutomationsOnceAndAreThenDropped) {
  auto on = [](const std::string& event, std::optional<std::string> product = std::nullopt) {
    json config = {{"event", event}};
    // Without a product the key is left out altogether, and the automation then matches the event
    // from any product.
    if (product) config["product"] = *product;
    return json{{"type", "event"}, {"config", config}};
  };
  automation("any-alert", on("metric_alert"));
  automation("seo-alert", on("metric_alert", "seo"));
  automation("lead", on("new_lead"));
  automation("no-event", on(""));
  automation("webhook-trigger", {{"type", "webhook"}, {"config", {{"webhook_id", "x"}}}});
  // Two equal alerts in one batch must fire "any-alert" once, and the site_down event that nothing
  // matches must not stay queued.
  automations::push_automation_events(*app_, {{"metric_alert", "uptime", {}}, {"metric_alert", "uptime", {}},
                                              {"new_lead", "pipewise", {}}, {"site_down", "uptime-sentinel", {}}});
  // The order is that of the automation list, newest first, not of the events: "lead" comes first
  // although its event was queued last.
  EXPECT_EQ(tick(), (Names{"lead", "any-alert"}));
  EXPECT_EQ(tick(), Names{}) << "the events were taken by the first check";
  automations::push_automation_events(*app_, {{"metric_alert", "seo", {}}});
  EXPECT_EQ(tick(), (Names{"seo-alert", "any-alert"}));
}

TEST_F(AutomationScheduler, IncomingWebhookCallFiresItsAutomation) {
  // The listener's state has to be in the app before the listener starts.
  app_->manage(std::make_shared<webhooks::WebhookState>());
  // Port 0 lets the system pick a free port, so the real one is read from the status afterwards.
  ASSERT_TRUE(webhooks::start_listener(*app_, 0));
  const int port = webhooks::listener_status(*app_)["port"];
  auto [good, hook] = call("webhook_create", {{"name", "in"}, {"direction", "incoming"}, {"url", ""},
                                              {"events", json::array()}, {"headers", json::object()}});
  ASSERT_TRUE(good) << hook.dump();
  const std::string hook_id = hook["id"];
  automation("this-hook", {{"type", "event"}, {"config", {{"event", "webhook_received"}, {"product", "webhook:" + hook_id}}}});
  automation("other-hook", {{"type", "event"}, {"config", {{"event", "webhook_received"}, {"product", "webhook:x"}}}});

  http::Request req;
  req.method = "POST";
  req.url = "http://127.0.0.1:" + std::to_string(port) + "/webhook/" + hook_id;
  req.headers = {{"X-Webhook-Secret", hook["secret"].get<std::string>()}, {"Content-Type", "application/json"}};
  req.body = R"({"order":7})";
  // The check below follows the answer with no wait, so the event must be queued before the
  // listener replies.
  auto resp = http::send(req);
  ASSERT_TRUE(resp) << resp.error();
  EXPECT_EQ(resp->status, 200);
  // Both automations listen for the same event; the hook's id in the product is what tells them
  // apart.
  EXPECT_EQ(tick(), (Names{"this-hook"}));
  webhooks::stop_listener(*app_);
}

TEST_F(AutomationScheduler, QueueIsBoundedAndEmptiedAtSignOut) {
  std::vector<automations::AutomationEvent> many;
  for (std::size_t i = 0; i < automations::kMaxQueuedEvents + 5; ++i) many.push_back({"e" + std::to_string(i), "", {}});
  automations::push_automation_events(*app_, many);
  auto& queue = app_->state<automations::AutomationEngineState>().events;
  {
    // The inner block releases the queue before the sign-out below has to empty it.
    auto q = queue.lock();
    ASSERT_EQ(q->size(), automations::kMaxQueuedEvents);
    // Five more than the bound were pushed, so e0 to e4 were dropped and e5 is now in front.
    EXPECT_EQ(q->front().kind, "e5") << "the oldest went first";
  }
  store_session();
  account::end_session_locally(*app_);
  EXPECT_TRUE(queue.lock()->empty());
}

}  // namespace
}  // namespace orlo::testing
