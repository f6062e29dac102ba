// The business-data commands against a real cache and the web-service fake: what each answers
// from the cache, the live report and the comparison, and the active client.
#include <gtest/gtest.h>

#include "account/account_fixture.hpp"
#include "account/full_sync.hpp"

namespace orlo::testing {
namespace {

using ojson = nlohmann::ordered_json;

// Each case calls a command by name through call(), which gives back a success flag and a JSON
// value holding the result or the error text. The cache is filled first, by a full sync from the
// fake service or by rows inserted directly, and the answer is then compared with it. Cases that
// reach the service store a session and script its replies before the call. What an unknown or
// blank client id means differs from command to command.
class BusinessCommands : public AccountTest {};

// An unknown client is no error for these list commands: c0 is not cached, yet they answer an
// empty array. get_client_summary, in contrast, fails for an unknown id.
TEST_F(BusinessCommands, AnEmptyCacheAnswersEmptyLists) {
  for (auto [cmd, args] : std::vector<std::pair<std::string, json>>{
           {"get_clients", json::object()},
           {"get_insights", {{"clientId", ""}}},
           {"get_insights", {{"clientId", "c0"}}},
           {"get_activity_feed", {{"clientId", "c0"}}}}) {
    auto [ok, answer] = call(cmd, args);
    EXPECT_TRUE(ok) << cmd << ": " << answer;
    EXPECT_EQ(answer, ojson::array()) << cmd;
  }
}

// Each row breaks one argument: a key is left out or has the wrong type. The create_lead row looks
// valid but fails, because data must be JSON written as text, not an object.
TEST_F(BusinessCommands, ArgumentsMissingOrOfTheWrongTypeAreRefused) {
  for (auto [cmd, args] : std::vector<std::pair<std::string, json>>{
           {"get_activity_feed", json::object()},
           {"get_client_summary", {{"clientId", 7}}},
           {"get_product_report", {{"clientId", "c0"}}},
           {"create_lead", {{"data", {{"name", "x"}}}}},
           {"update_lead_status", {{"leadId", "l"}}}}) {
    auto [ok, answer] = call(cmd, args);
    EXPECT_FALSE(ok) << cmd;
    EXPECT_NE(answer.get<std::string>().find("invalid args"), std::string::npos) << cmd << ": " << answer;
  }
}

TEST_F(BusinessCommands, SyncedDataComesBackInTheInterfaceForms) {
  service_.serve_business(2);
  store_session();
  ASSERT_TRUE(account::run_full_sync(*app_));

  auto [listed, clients] = call("get_clients");
  ASSERT_TRUE(listed) << clients;
  ASSERT_EQ(clients.size(), 2u);
  EXPECT_EQ(clients[0]["name"], "Client 0");
  // The answer keeps its keys in the order they were written, so this compares the order as well
  // as the names.
  std::vector<std::string> keys;
  for (auto& [k, v] : clients[0].items()) keys.push_back(k);
  EXPECT_EQ(keys, (std::vector<std::string>{"id", "name", "domain", "plan", "products", "status", "sites_by_product",
                                            "product_catalog"}));

  auto [found, summary] = call("get_client_summary", {{"clientId", "c1"}});
  ASSERT_TRUE(found) << summary;
  EXPECT_EQ(summary.begin().key(), "client");
  EXPECT_EQ(summary["client"]["id"], "c1");
  ASSERT_EQ(summary["metrics"].size(), 2u);
  EXPECT_EQ(summary["metrics"][0]["change"], 4.5);
  EXPECT_TRUE(summary["metrics"][1]["change"].is_null());  // stored without a change
  EXPECT_EQ(summary["alerts"].size(), 3u);

  for (std::string id : {"", "nobody"}) {
    auto [ok, error] = call("get_client_summary", {{"clientId", id}});
    EXPECT_FALSE(ok);
    EXPECT_EQ(error, "Client not found: Query returned no rows") << id;
  }

  // Every insight, global ones included, or only one client's.
  auto [all_ok, all] = call("get_insights", {{"clientId", ""}});
  EXPECT_EQ(all.size(), 5u) << all;
  auto [one_ok, one] = call("get_insights", {{"clientId", "c0"}});
  ASSERT_EQ(one.size(), 1u) << one;
  EXPECT_EQ(one[0]["id"], "ins-c0");
  EXPECT_TRUE(one[0]["suggested_action"].is_null());
}

TEST_F(BusinessCommands, ActivityIsTheLatestFiftyWhateverTheClient) {
  for (int i = 0; i < 60; ++i) {
    char at[32];
    // i gives both the id and the seconds, so fifty of the sixty rows, newest first, run from a59
    // to a10. The padding keeps text order equal to time order; unpadded, 9 would sort after 10.
    std::snprintf(at, sizeof at, "2025-01-01T00:%02d:00+00:00", i);
    exec("INSERT INTO activity_feed (id, product, event_type, summary, occurred_at) VALUES ('a" + std::to_string(i) +
         "', 'seo', 'crawl', 's', '" + at + "')");
  }
  auto [a_ok, a] = call("get_activity_feed", {{"clientId", "c0"}});
  auto [b_ok, b] = call("get_activity_feed", {{"clientId", "other"}});
  ASSERT_TRUE(a_ok) << a;
  ASSERT_EQ(a.size(), 50u);
  EXPECT_EQ(a[0]["id"], "a59");
  EXPECT_EQ(a[49]["id"], "a10");
  // The rows carry no client, and two different ids get the same list: clientId must be present
  // but does not filter.
  EXPECT_EQ(a, b);
}

TEST_F(BusinessCommands, CachedReportsHaveNoTierAndUnreadableSectionsReadEmpty) {
  exec("INSERT INTO product_reports (client_id, product, product_label, report_type, generated_at, sections) "
       "VALUES ('c0', 'seo', 'SEO', 'monthly', '2025-01-31', 'not json')");
  // A null domain selects the cached row. Its sections text cannot be parsed, and the command
  // answers an empty array instead of failing; the two tier fields are not set by the insert and
  // get fixed defaults.
  auto [ok, report] = call("get_product_report", {{"clientId", "c0"}, {"product", "seo"}, {"domain", nullptr}});
  ASSERT_TRUE(ok) << report;
  EXPECT_EQ(report, ojson::parse(R"({"product":"seo","product_label":"SEO","report_type":"monthly",
      "generated_at":"2025-01-31","sections":[],"tier_level":0,"tier_name":""})"));

  // Leaving domain out works like null: the cache is read, and a missing row is an error, not a
  // reason to ask the service.
  auto [missing, error] = call("get_product_report", {{"clientId", "c1"}, {"product", "seo"}});
  EXPECT_FALSE(missing);
  EXPECT_EQ(error, "No report cached for product 'seo'");
}

TEST_F(BusinessCommands, LiveReportsAskTheServiceForTheDomain) {
  store_session();
  const json report = {{"product", "seo"},
                       {"product_label", "SEO"},
                       {"report_type", "live"},
                       {"generated_at", "now"},
                       {"sections", json::array()}};
  service_.on_json("GET", "/api/orlo/query/seo/report/?domain=", report);
  // The slash, question mark and equals sign of a.example/?x=1 must arrive as %2F, %3F and %3D, so
  // that the whole domain stays one query value.
  service_.on_json("GET", "/api/orlo/query/seo/report/?domain=a.example%2F%3Fx%3D1", report);
  json without_sections = report;
  // A live report must have sections, unlike a cached row, where unusable sections read as empty.
  without_sections.erase("sections");
  service_.on_json("GET", "/api/orlo/query/pipewise/report/?domain=b.example", without_sections);

  // An empty domain still selects the live report; the client id is not sent.
  auto [empty_ok, live] = call("get_product_report", {{"clientId", "c0"}, {"product", "seo"}, {"domain", ""}});
  ASSERT_TRUE(empty_ok) << live;
  EXPECT_EQ(live["tier_level"], 0);
  EXPECT_EQ(live["tier_name"], "");
  auto [odd_ok, odd] =
      call("get_product_report", {{"clientId", "c0"}, {"product", "seo"}, {"domain", "a.example/?x=1"}});
  EXPECT_TRUE(odd_ok) << odd;
  for (auto& r : service_.requests()) EXPECT_EQ(r.target.find("c0"), std::string::npos) << r.target;

  auto [bad, error] = call("get_product_report", {{"clientId", "c0"}, {"product", "pipewise"}, {"domain", "b.example"}});
  EXPECT_FALSE(bad);
  EXPECT_NE(error.get<std::string>().find("sections"), std::string::npos) << error;

  // A product key that would name the parent path is refused before any request.
  const auto before = service_.requests().size();
  auto [dots, refused] = call("get_product_report", {{"clientId", "c0"}, {"product", ".."}, {"domain", "x"}});
  EXPECT_FALSE(dots);
  EXPECT_EQ(refused, "Invalid product: the empty text, \".\" and \"..\" cannot be a path segment");
  EXPECT_EQ(service_.requests().size(), before);
}

TEST_F(BusinessCommands, ComparisonPassesTheArrayThroughAndRefusesAnythingElse) {
  store_session();
  service_.on_json("GET", "/api/orlo/clients/compare/?metric=leads", json::array({{{"client", "c0"}, {"value", 3}}}));
  service_.on_json("GET", "/api/orlo/clients/compare/?metric=a%20b", json::array());
  service_.on_json("GET", "/api/orlo/clients/compare/?metric=obj", {{"client", "c0"}});

  auto [ok, answer] = call("compare_clients", {{"metric", "leads"}});
  ASSERT_TRUE(ok) << answer;
  EXPECT_EQ(answer, ojson::parse(R"([{"client":"c0","value":3}])"));
  auto [empty_ok, empty] = call("compare_clients", {{"metric", "a b"}});
  EXPECT_TRUE(empty_ok) << empty;
  EXPECT_EQ(empty, ojson::array());
  auto [obj_ok, error] = call("compare_clients", {{"metric", "obj"}});
  EXPECT_FALSE(obj_ok);
  EXPECT_NE(error.get<std::string>().find("expected a sequence"), std::string::npos) << error;

  // Signed out: the authorised request's own text.
  db::keystore_delete(account::kAccessTokenEntry);
  auto [out_ok, out] = call("compare_clients", {{"metric", "leads"}});
  EXPECT_FALSE(out_ok);
  EXPECT_EQ(out, "Not authenticated. Please log in.");
}

TEST_F(BusinessCommands, TheActiveClientIsStoredAsGiven) {
  // The id is not looked up among the clients, so a stale or blank one can be stored. create_lead
  // copes with a stale one by falling back to the first client by name.
  for (std::string id : {"no-such-client", ""}) {
    auto [ok, answer] = call("set_active_client", {{"clientId", id}});
    EXPECT_TRUE(ok) << answer;
    EXPECT_TRUE(answer.is_null());
    EXPECT_EQ(db::get_setting(*app_, "active_client_id"), id);
  }
}

TEST_F(BusinessCommands, APoisonedCacheLockIsReportedAsADatabaseLockError) {
  try {
    // The guard is still held when the throw unwinds this block, and that is what poisons the
    // lock. Catching the exception outside lets the test go on with the lock in that state.
    auto guard = app_->state<DbState>().conn.lock();
    throw std::runtime_error("a task failed while holding the cache");
  } catch (const std::runtime_error&) {
  }
  // The arguments are well formed, so the failure comes from the lock and not from argument
  // checks; reads and writes give the same text.
  for (auto [cmd, args] : std::vector<std::pair<std::string, json>>{
           {"get_clients", json::object()},
           {"get_leads", {{"clientId", "c0"}}},
           {"create_lead", {{"data", "{}"}}},
           {"update_lead_status", {{"leadId", "l"}, {"status", "won"}}}}) {
    auto [ok, answer] = call(cmd, args);
    EXPECT_FALSE(ok) << cmd;
    EXPECT_EQ(answer, "DB lock error: poisoned lock: another task failed inside") << cmd;
  }
}

}  // namespace
}  // namespace orlo::testing
