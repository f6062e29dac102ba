// The full sync and the per-client steps against a scripted service and a real cache file.
#include "account/full_sync.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <thread>

#include "account/account_fixture.hpp"
#include "account/client_store.hpp"
#include "automations/state.hpp"

using namespace orlo::account;
using orlo::testing::FakeService;
using orlo::testing::HttpResponse;
using json = nlohmann::json;

namespace {

// The tests run the full sync from a scripted service into a real SQLite cache and look at three
// results: the rows stored, the requests made and the events sent. A run reads the client list
// first, since the other parts depend on it, then reads those parts in parallel and stores them
// kind by kind. Most of the harder cases concern what must hold when a run is disturbed by an
// unfit answer, a refused write, a sign-out or a second caller. A session and the service's
// answers have to be set up before the run, and event sinks before the events they record.
class FullSync : public orlo::testing::AccountTest {
 protected:
  // Copies the list while the lock is held, so the caller can walk through it without holding up
  // the engine state.
  std::vector<orlo::automations::AutomationEvent> automation_events() {
    return *app_->state<orlo::automations::AutomationEngineState>().events.lock();
  }
};

}  // namespace

TEST_F(FullSync, FillsTheCacheInOrderAndAnnouncesIt) {
  store_session();
  service_.serve_business(2);
  auto s = run_full_sync(*app_);
  ASSERT_TRUE(s) << s.error();

  // The client list first; the parts after it are read several at once, in any order.
  std::vector<std::string> targets;
  for (auto& r : service_.requests()) targets.push_back(r.target);
  auto expected = FakeService::business_targets(2);
  // Guards front() and begin() + 1 below, which are not valid on an empty list.
  ASSERT_FALSE(targets.empty());
  EXPECT_EQ(targets.front(), expected.front());
  // Only the client list has a fixed place. The rest is sorted on both sides, so the comparison
  // finds a missing, extra or repeated request whatever order the parallel reads took.
  std::sort(targets.begin() + 1, targets.end());
  std::sort(expected.begin() + 1, expected.end());
  EXPECT_EQ(targets, expected);

  EXPECT_EQ(count("clients"), 2);
  EXPECT_EQ(count("metrics"), 4);
  EXPECT_EQ(count("metrics", "change IS NULL"), 2);
  EXPECT_EQ(count("alerts"), 6);
  EXPECT_EQ(count("activity_feed"), 3);
  // An empty client_id marks the insights that belong to no single client; they are stored beside
  // the one insight each client has.
  EXPECT_EQ(count("insights", "client_id = ''"), 3);
  EXPECT_EQ(count("insights", "client_id = 'c1'"), 1);
  EXPECT_EQ(count("product_reports"), 6);
  EXPECT_EQ(count("leads", "client_id = 'c0'"), 7);
  EXPECT_EQ(count("sync_meta", "key = 'full_sync'"), 1);

  EXPECT_EQ(events_->count("product-updated"), 6u);
  auto done = events_->named("sync-complete");
  ASSERT_EQ(done.size(), 1u);
  EXPECT_EQ(done[0]["status"], "ok");
  EXPECT_EQ(done[0]["clients"], 2);
  EXPECT_TRUE(done[0]["timestamp"].get<std::string>().ends_with("+00:00"));

  // Five new leads per client, then per client one site-down and one metric alert.
  auto ev = automation_events();
  // Two clients with five leads each give 10 events, and one site-down and one metric alert for
  // each client add 4.
  ASSERT_EQ(ev.size(), 14u);
  EXPECT_EQ(ev[0].kind, "new_lead");
  EXPECT_EQ(ev[0].details, json({{"lead_name", "Lead 6"}, {"lead_email", "lead6@example.com"}, {"client_id", "c0"}}));
  // Index 9 is the last of the ten lead events, so the leads of both clients come before any
  // alert.
  EXPECT_EQ(ev[9].details["client_id"], "c1");
  int site_down = 0, metric = 0;
  for (auto& e : ev) {
    site_down += e.kind == "site_down";
    metric += e.kind == "metric_alert";
  }
  EXPECT_EQ(site_down, 2);
  EXPECT_EQ(metric, 2);
}

TEST_F(FullSync, PartsAreReadFourAtOnceAndStoredAsOneAfterAnotherWould) {
  // Every stored row but the time of its write, table by table in row order.
  auto stored = [this] {
    std::vector<std::string> rows;
    // Held for the whole read, so all tables are seen in one state of the cache.
    auto guard = app_->state<orlo::DbState>().conn.lock();
    for (const char* table : {"clients", "metrics", "alerts", "activity_feed", "insights", "product_reports", "leads"}) {
      auto st = (*guard)->prepare(std::string("SELECT * FROM ") + table + " ORDER BY rowid");
      EXPECT_TRUE(st) << table;
      while (st && st->step().value_or(false)) {
        std::string row = table;
        // The write time differs between any two runs and would make equal contents look
        // different; every other column is compared, the row ids included.
        for (int i = 0; i < st->column_count(); ++i)
          if (st->column_name(i) != "updated_at") row += "|" + st->column_text(i);
        rows.push_back(std::move(row));
      }
    }
    return rows;
  };
  store_session();
  service_.serve_business(3);
  // One read at a time gives the reference that the parallel run must reproduce row for row.
  orlo::build_config().sync_parallel_reads = 1;
  ASSERT_TRUE(run_full_sync(*app_));
  const auto one_after_another = stored();
  // Without a lower bound, two empty caches would pass as equal.
  ASSERT_GT(one_after_another.size(), 40u);
  const auto reports_before = events_->count("product-updated");
  for (const char* table : {"clients", "metrics", "alerts", "activity_feed", "insights", "product_reports", "leads"})
    exec(std::string("DELETE FROM ") + table);
  // SQLite keeps the last AUTOINCREMENT id of a table here even after its rows are deleted. Left
  // alone, the second run would number its rows onward from the first and the comparison would
  // fail on ids.
  exec("DELETE FROM sqlite_sequence");  // the row ids start again as in the first run

  // Four at once: the first four parts after the client list are all asked for before any is
  // answered, and never more than four are in flight.
  orlo::build_config().sync_parallel_reads = 4;
  std::mutex mu;
  std::condition_variable cv;
  int in_flight = 0, most = 0;
  bool met = false;
  service_.before_answer([&](const orlo::testing::HttpRequest& r) {
    // The client list is read alone, so holding it back for three companions would only run into
    // the time limit.
    if (r.target == "/api/orlo/clients/?scope=personal") return;
    std::unique_lock lk(mu);
    most = std::max(most, ++in_flight);
    // Stays true once four requests have met. Later parts then pass without waiting, which matters
    // for the last ones, where fewer than four may be left.
    met = met || in_flight == 4;
    cv.notify_all();
    // Each answer is held until four requests are open together. The limit turns a sync that reads
    // fewer at once into a failed check instead of a test that hangs.
    cv.wait_for(lk, std::chrono::seconds(10), [&] { return met; });
    --in_flight;
  });
  ASSERT_TRUE(run_full_sync(*app_));
  // The hook refers to local variables of this test, so it is taken out before they go away.
  service_.before_answer(nullptr);
  EXPECT_TRUE(met);
  // Exactly four: a lower peak would mean the setting is not used to the full, a higher one that
  // it is exceeded.
  EXPECT_EQ(most, 4);
  EXPECT_EQ(stored(), one_after_another);
  EXPECT_EQ(events_->count("product-updated") - reports_before, 9u);
}

TEST_F(FullSync, TellsWhichPartItIsOn) {
  store_session();
  service_.serve_business(2);
  // An hour between timed reports leaves only the events sent at the start of each kind, so the
  // list of steps is exact.
  orlo::build_config().sync_progress_interval = std::chrono::hours(1);
  ASSERT_TRUE(run_full_sync(*app_));
  // One event when the sync starts and one as each kind of part comes next, in order; the
  // count read so far rises and the total is every part with the client list.
  std::vector<std::string> steps;
  // Starts below zero because the first event may report 0 parts done, and each count must be
  // greater than the one before.
  long long last = -1;
  for (const auto& p : events_->named("sync-progress")) {
    steps.push_back(p["step"].get<std::string>());
    EXPECT_GT(p["done"].get<long long>(), last) << p;
    last = p["done"].get<long long>();
    // The first event comes before the client list is read, when that list is the only part known.
    // From the second on, the clients and their products are known and the total stays at 15.
    EXPECT_EQ(p["total"], steps.size() == 1 ? 1 : 15) << p;
  }
  EXPECT_EQ(steps, (std::vector<std::string>{"clients", "summaries", "activity", "insights", "reports", "leads"}));
}

// At each `sync-part` the rows of that kind are in the cache (the page reads them then), and
// those of the kinds after it are not yet.
class RowsAtEachPart : public orlo::shell::EventSink {
 public:
  explicit RowsAtEachPart(std::function<long long(const std::string&)> count) : count_(std::move(count)) {}
  void deliver(const std::string& envelope_json) override {
    auto e = json::parse(envelope_json);
    if (e["event"] != "sync-part") return;
    std::vector<long long> rows;
    // The order of the tables here is the order of the numbers in each recorded row, and it
    // follows the order in which the sync stores the kinds.
    for (const char* table : {"clients", "metrics", "activity_feed", "insights", "product_reports", "leads"})
      rows.push_back(count_(table));
    seen.emplace_back(e["payload"]["step"].get<std::string>(), rows);
  }
  std::vector<std::pair<std::string, std::vector<long long>>> seen;

 private:
  std::function<long long(const std::string&)> count_;
};

TEST_F(FullSync, StoresEachKindAsItArrivesAndSaysSo) {
  store_session();
  service_.serve_business(2);
  // The count is taken inside the delivery, while the run is still going on; counting after the
  // run would show every table full at each step.
  auto rows = std::make_shared<RowsAtEachPart>([this](const std::string& table) { return count(table); });
  app_->add_event_sink(rows);
  ASSERT_TRUE(run_full_sync(*app_));
  app_->remove_event_sink(rows.get());
  using Seen = std::vector<std::pair<std::string, std::vector<long long>>>;
  // Each step adds its own column and leaves the later ones at zero. The insights come to 5, three
  // general ones and one for each of the two clients, and the leads to 2 * 7 = 14.
  EXPECT_EQ(rows->seen, (Seen{{"clients", {2, 0, 0, 0, 0, 0}},
                              {"summaries", {2, 4, 0, 0, 0, 0}},
                              {"activity", {2, 4, 3, 0, 0, 0}},
                              {"insights", {2, 4, 3, 5, 0, 0}},
                              {"reports", {2, 4, 3, 5, 6, 0}},
                              {"leads", {2, 4, 3, 5, 6, 14}}}));
}

TEST_F(FullSync, LeadsAreUpsertedAndAnAnswerWithoutLeadsIsAnError) {
  store_session();
  service_.serve_business(1);
  // A lead made on this machine, and one the service now files under this client.
  exec("INSERT INTO leads (id, client_id, name, created_at) VALUES ('local-1', 'c0', 'Mine', '2025-01-01')");
  exec("INSERT INTO leads (id, client_id, name, created_at) VALUES ('moved', 'other', 'Moved', '2025-01-01')");
  // The first lead names client zzz, but it was asked for under c0 and must be filed there. The
  // other two share an id, and the later one has to win.
  json leads = json::array({{{"id", "moved"}, {"name", "Moved"}, {"client_id", "zzz"}},
                            {{"id", "dup"}, {"name", "First"}},
                            {{"id", "dup"}, {"name", "Second"}}});
  service_.on_json("GET", "/api/orlo/leads/?client_id=c0", {{"leads", leads}});
  ASSERT_TRUE(run_full_sync(*app_));
  // The three are local-1, moved and dup. The answer does not mention local-1, which stays because
  // leads are added or updated and never cleared first.
  EXPECT_EQ(count("leads", "client_id = 'c0'"), 3);
  EXPECT_EQ(count("leads", "id = 'moved' AND client_id = 'c0'"), 1);
  EXPECT_EQ(count("leads", "id = 'dup' AND name = 'Second'"), 1);

  // Three answers that are valid JSON but hold no list under "leads": the key is missing, null, or
  // the answer is no object. None may be taken for an empty list.
  for (const char* answer : {R"({"results":[]})", R"({"leads":null})", R"([])"}) {
    SCOPED_TRACE(answer);
    service_.on("GET", "/api/orlo/leads/?client_id=c0", {{.status = 200, .body = answer}});
    // One part that cannot be read does not fail the run; the leads stored earlier simply stay.
    ASSERT_TRUE(run_full_sync(*app_));
    EXPECT_EQ(count("leads", "client_id = 'c0'"), 3);
  }
}

TEST_F(FullSync, PerClientStepsRefuseWhatDoesNotFit) {
  store_session();
  exec("INSERT INTO clients (id, name) VALUES ('c0', 'Old')");
  exec("INSERT INTO metrics (client_id, label, value) VALUES ('c0', 'Old', '1')");
  exec(
      "INSERT INTO insights (id, client_id, category, title, description, product, impact) "
      "VALUES ('keep', 'c0', 'x', 'x', 'x', 'x', 'x')");
  // Taken after the sign-in and handed to each step, which ties what the step stores to this
  // session.
  const SyncScope scope = current_scope(*app_);
  struct Case {
    const char* name;
    std::string target;
    std::string body;
    std::function<orlo::Status()> step;
    // Searched for anywhere in the error, so words around it do not matter.
    std::string error;
  };
  // clang-format off
  const std::vector<Case> cases = {
      {"summary of another client", "/api/orlo/clients/c0/summary/", R"({"client":{"id":"c9","name":"Nine"}})",
       [&] { return sync_client_summary(scope, "c0"); }, "Client summary answer is for another client"},
      {"summary without client", "/api/orlo/clients/c0/summary/", R"({"metrics":[]})",
       [&] { return sync_client_summary(scope, "c0"); }, "Missing client field"},
      {"insight without title", "/api/orlo/insights/?client_id=c0",
       R"([{"id":"n","category":"c","description":"d","product":"p","impact":"i"}])",
       [&] { return sync_insights(scope, "c0"); }, "missing field `title`"},
      {"report without sections", "/api/orlo/query/seo/report/",
       R"({"product":"seo","product_label":"SEO","report_type":"m","generated_at":"t"})",
       [&] { return sync_product_report(scope, "c0", "seo"); }, "missing field `sections`"},
  };
  // clang-format on
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    service_.on("GET", c.target, {{.status = 200, .body = c.body}});
    auto s = c.step();
    ASSERT_FALSE(s);
    EXPECT_NE(s.error().find(c.error), std::string::npos) << s.error();
  }
  // Each refused answer must leave the earlier rows as they were: no client c9 was added, c0 keeps
  // its old name and metric, and the insight "keep" was not cleared to make room for an answer
  // that could not be read.
  EXPECT_EQ(count("clients", "id = 'c0' AND name = 'Old'"), 1);
  EXPECT_EQ(count("clients"), 1);
  EXPECT_EQ(count("metrics"), 1);
  EXPECT_EQ(count("insights", "id = 'keep'"), 1);
  EXPECT_EQ(count("product_reports"), 0);
}

TEST_F(FullSync, IdsAndProductKeysStayOnePathSegment) {
  store_session();
  // Unescaped, the slash would split the id into two segments and the question mark would start a
  // query, so another address would be asked.
  const std::string id = "a/b c?d";
  const json client = {{"id", id}, {"name", "Odd"}, {"products", {"x/y", "pipewise"}}};
  service_.on_json("GET", "/api/orlo/clients/?scope=personal", json::array({{{"client", client}}}));
  service_.on_json("GET", "/api/orlo/clients/a%2Fb%20c%3Fd/summary/", {{"client", client}});
  service_.on_json("GET", "/api/orlo/insights/?client_id=a%2Fb%20c%3Fd", json::array());
  service_.on_json("GET", "/api/orlo/query/x%2Fy/report/",
                   {{"product", "x/y"},
                    {"product_label", "X"},
                    {"report_type", "m"},
                    {"generated_at", "t"},
                    {"sections", json::array()}});
  service_.on_json("GET", "/api/orlo/leads/?client_id=a%2Fb%20c%3Fd", {{"leads", {{{"id", "l1"}}}}});
  ASSERT_TRUE(run_full_sync(*app_));
  EXPECT_EQ(count("product_reports", "product = 'x/y'"), 1);
  // The escaping is for addresses only; the cache holds the id as the service gave it.
  EXPECT_EQ(count("leads", "client_id = 'a/b c?d'"), 1);
  EXPECT_EQ(events_->count("product-updated"), 1u);
  for (auto& r : service_.requests()) EXPECT_EQ(r.target.find(' '), std::string::npos) << r.target;
}

TEST_F(FullSync, WithoutSignInNothingIsRequested) {
  auto s = run_full_sync(*app_);
  ASSERT_FALSE(s);
  // The prefix shows that the run stopped at the client list, its first step.
  EXPECT_EQ(s.error(), "Client sync failed: Not authenticated. Please log in.");
  EXPECT_TRUE(service_.requests().empty());
  EXPECT_EQ(events_->count("sync-complete"), 0u);
}

// Whether a sync was said to run when each run's end was told: a page that asks after the end
// reached it must not hear that one still runs.
class RunningAtEnds : public orlo::shell::EventSink {
 public:
  explicit RunningAtEnds(orlo::shell::App& app) : app_(app) {}
  void deliver(const std::string& envelope_json) override {
    const std::string name = json::parse(envelope_json).at("event");
    if (name != "sync-complete" && name != "sync-failed") return;
    // The events may be delivered on another thread than the one that reads the list, so both
    // sides take the lock.
    std::lock_guard lk(mu_);
    // Asked during the delivery itself, since this is the earliest moment at which a page could
    // ask.
    seen_.push_back(full_sync_running(app_));
  }
  std::vector<bool> seen() const {
    std::lock_guard lk(mu_);
    return seen_;
  }

 private:
  // Only a reference is kept, so the app has to outlive this sink.
  orlo::shell::App& app_;
  mutable std::mutex mu_;
  std::vector<bool> seen_;
};

TEST_F(FullSync, AFailedRunIsAnnouncedAndKeptUntilARunSucceeds) {
  EXPECT_EQ(last_sync_error(*app_), std::nullopt) << "no run yet";
  auto ends = std::make_shared<RunningAtEnds>(*app_);
  app_->add_event_sink(ends);
  store_session();
  service_.on("GET", "/api/orlo/clients/", {{.status = 500, .body = "{}"}});
  ASSERT_FALSE(run_full_sync(*app_));
  auto failed = events_->named("sync-failed");
  ASSERT_EQ(failed.size(), 1u);
  ASSERT_TRUE(last_sync_error(*app_));
  // The page may learn of a failure from the event or by asking later, and both must give the same
  // text.
  EXPECT_EQ(failed[0]["error"], *last_sync_error(*app_));
  EXPECT_TRUE(failed[0]["timestamp"].is_string());

  // Replaces the refusal with working answers; the next run succeeds and clears the kept error.
  service_.serve_business(1);
  ASSERT_TRUE(run_full_sync(*app_));
  EXPECT_EQ(last_sync_error(*app_), std::nullopt);
  EXPECT_EQ(events_->count("sync-failed"), 1u);
  EXPECT_EQ(ends->seen(), (std::vector<bool>{false, false})) << "each end is told once no sync is said to run";
}

TEST_F(FullSync, SignOutDuringASyncLeavesTheCacheEmpty) {
  store_session();
  service_.serve_business(3);
  // The second client's summary is slow; the user signs out meanwhile.
  service_.on("GET", "/api/orlo/clients/c1/summary/",
              {{.status = 200,
                .body = json({{"client", {{"id", "c1"}, {"name", "One"}}}}).dump(),
                .delay = std::chrono::milliseconds(400)}});
  orlo::Status result;
  std::thread sync([&] { result = run_full_sync(*app_); });
  // Once this request has arrived, its answer is held for 400 ms, so the sign-out below falls in
  // the middle of the run, after the client list was read.
  while (service_.requests_to("GET", "/api/orlo/clients/c1/summary/").empty())
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  ASSERT_TRUE(sign_out(*app_));
  // The other thread writes the result, so it may be read only after the join.
  sync.join();
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error(), kSessionEndedText);
  // Covers rows stored before the sign-out as well as those that would come after it: the sign-out
  // empties the cache and the run must not fill it again.
  for (const char* table :
       {"clients", "metrics", "alerts", "activity_feed", "insights", "product_reports", "leads", "sync_meta"})
    EXPECT_EQ(count(table), 0) << table;
  EXPECT_EQ(events_->count("sync-complete"), 0u);
}

TEST_F(FullSync, OverlappingSyncsRunOneAtATime) {
  store_session();
  service_.serve_business(1);
  // A slow client list, and a server that notes when two syncs overlap.
  service_.on(
      "GET", "/api/orlo/clients/?scope=personal",
      {{.status = 200,
        .body = json::array({{{"client", {{"id", "c0"}, {"name", "Zero"}, {"products", json::array()}}}}}).dump(),
        .delay = std::chrono::milliseconds(200)}});
  std::vector<std::thread> callers;
  std::atomic<int> ok{0};
  for (int i = 0; i < 4; ++i) {
    callers.emplace_back([&] {
      if (run_full_sync(*app_)) ++ok;
    });
    // The list answer takes 200 ms, so after 50 ms the first run is still busy and the other three
    // callers have to wait for a run that starts after they asked.
    if (i == 0) std::this_thread::sleep_for(std::chrono::milliseconds(50));  // the first one is running
  }
  for (auto& t : callers) t.join();
  // All four succeed although only two runs take place, because the three waiting callers share
  // the outcome of the second.
  EXPECT_EQ(ok.load(), 4);
  // The first run, then one run for the three that asked while it ran.
  auto lists = service_.requests_to("GET", "/api/orlo/clients/?scope=personal");
  EXPECT_EQ(lists.size(), 2u);
  EXPECT_EQ(events_->count("sync-complete"), 2u);
  // Each run's requests form one block: no request of one run between those of the other.
  std::vector<std::string> targets;
  for (auto& r : service_.requests()) targets.push_back(r.target);
  // The search begins after the first request, which is itself a client list and would be found at
  // once.
  auto second = std::find(targets.begin() + 1, targets.end(), "/api/orlo/clients/?scope=personal");
  ASSERT_NE(second, targets.end());
  std::vector<std::string> first_run(targets.begin(), second), second_run(second, targets.end());
  std::sort(first_run.begin(), first_run.end());
  std::sort(second_run.begin(), second_run.end());
  // Both runs ask for the same things. If their requests were mixed, the cut at the second client
  // list would leave the two halves unequal.
  EXPECT_EQ(first_run, second_run);
}

TEST_F(FullSync, AFailingWriteLeavesTheOtherClientsWritten) {
  store_session();
  service_.serve_business(3);
  // The cache refuses the second client's metrics and reports; the rest of the batch stays.
  exec("CREATE TRIGGER refuse_metrics BEFORE INSERT ON metrics WHEN NEW.client_id = 'c1' "
       "BEGIN SELECT RAISE(ABORT, 'refused'); END;"
       "CREATE TRIGGER refuse_reports BEFORE INSERT ON product_reports WHEN NEW.client_id = 'c1' "
       "BEGIN SELECT RAISE(ABORT, 'refused'); END;");
  // A write that the cache refuses costs only the part it belongs to; the run goes on and ends as
  // a success.
  ASSERT_TRUE(run_full_sync(*app_));
  EXPECT_EQ(count("metrics", "client_id = 'c0'"), 2);
  EXPECT_EQ(count("metrics", "client_id = 'c1'"), 0);
  EXPECT_EQ(count("alerts", "client_id = 'c1'"), 0);  // the whole summary of c1 was undone
  EXPECT_EQ(count("metrics", "client_id = 'c2'"), 2);
  // Three reports each for c0 and c2. Those of c1 were refused, so no event may announce them
  // either.
  EXPECT_EQ(count("product_reports"), 6);
  for (auto& p : events_->named("product-updated")) EXPECT_NE(p["client_id"], "c1");
  EXPECT_EQ(events_->count("product-updated"), 6u);
  EXPECT_EQ(events_->count("sync-complete"), 1u);
}
