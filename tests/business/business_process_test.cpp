// The real program (the test entry point, its intelligence address overridden) pointed at the
// web-service fake with `auth_set_base_url` and at the administration fake with
// `admin_set_api_url`, driven as the interface drives it: the business pages answer from the
// synced cache, a lead added by hand survives the next sync, and the administration sync fills
// its cache and reports a failing service.
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>

#include "admin/admin_fakes.hpp"
#include "support/ipc_call.hpp"
#include "support/fake_service.hpp"
#include "support/loopback_client.hpp"
#include "support/orlo_process.hpp"
#include "support/temp_dir.hpp"
#include "util/http.hpp"

namespace fs = std::filesystem;
using json = nlohmann::json;
using namespace orlo::testing;

namespace {

class BusinessProcess : public ::testing::Test {
 protected:
  void SetUp() override {
    // No real keyring: with no bus the program keeps credentials in memory.
    ::setenv("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/orlo-test-bus", 1);
    const fs::path overrides = dir_.path() / "overrides.json";
    std::ofstream(overrides) << json{{"admin_intelligence_origin", intel_.origin()}}.dump();
    proc_ = std::make_unique<OrloProcess>(ORLO_TESTHOST,
                                          std::vector<std::string>{"--serve", "--overrides", overrides.string()},
                                          std::chrono::seconds(20), dir_.path());
    events_ = std::make_unique<EventClient>(proc_->port(), "/events?token=" + proc_->token());
    ASSERT_TRUE(events_->open());
    ASSERT_TRUE(call("auth_set_base_url", {{"baseUrl", service_.origin()}}).first);
  }

  std::pair<bool, json> call(const std::string& cmd, const json& args = json::object()) {
    return ipc_call(*proc_, cmd, args, std::chrono::seconds(30));
  }

  TempDir dir_;
  FakeService service_;
  AdminApiFake admin_;
  IntelligenceFake intel_;
  std::unique_ptr<OrloProcess> proc_;
  std::unique_ptr<EventClient> events_;
};

}  // namespace

TEST_F(BusinessProcess, PagesAnswerFromTheSyncedCacheAndTheConsoleSyncs) {
  service_.serve_business(2);
  service_.on_json("POST", "/api/auth/token/",
                   {{"access_token", "access-1"},
                    {"refresh_token", "refresh-1"},
                    {"user", {{"id", 7}, {"email", "ada@example.com"}, {"first_name", "Ada"}, {"last_name", "L"}}}});
  service_.on("POST", "/api/orlo/devices/register/", {{.status = 201}});
  auto [signed_in, state] = call("auth_login", {{"email", "ada@example.com"}, {"password", "secret"}});
  ASSERT_TRUE(signed_in) << state;
  ASSERT_FALSE(events_->next_payload("sync-complete").is_null());

  auto [listed, clients] = call("get_clients");
  ASSERT_TRUE(listed) << clients;
  ASSERT_EQ(clients.size(), 2u);
  auto [summarised, summary] = call("get_client_summary", {{"clientId", "c0"}});
  EXPECT_EQ(summary["alerts"].size(), 3u) << summary;
  auto [insights_ok, insights] = call("get_insights", {{"clientId", ""}});
  EXPECT_EQ(insights.size(), 5u) << insights;
  auto [feed_ok, feed] = call("get_activity_feed", {{"clientId", "c0"}});
  EXPECT_EQ(feed.size(), 3u) << feed;
  auto [report_ok, report] = call("get_product_report", {{"clientId", "c0"}, {"product", "seo"}, {"domain", nullptr}});
  EXPECT_EQ(report["sections"].size(), 1u) << report;

  // A lead added by hand for the chosen client is still there after the next sync.
  ASSERT_TRUE(call("set_active_client", {{"clientId", "c1"}}).first);
  auto [created, lead] = call("create_lead", {{"data", R"({"name":"Walk-in","value":250})"}});
  ASSERT_TRUE(created) << lead;
  ASSERT_TRUE(call("sync_now").first);
  auto [leads_ok, page] = call("get_leads", {{"clientId", "c1"}});
  ASSERT_TRUE(leads_ok) << page;
  EXPECT_EQ(page["stats"]["total"], 8);
  bool kept = false;
  for (auto& l : page["leads"]) kept = kept || l["id"] == lead["id"];
  EXPECT_TRUE(kept) << page;

  // The console: one run fills its cache; its requests carry the signed-in user's token.
  ASSERT_TRUE(call("admin_set_api_url", {{"url", admin_.api_url()}}).first);
  auto [synced, nothing] = call("admin_sync_now");
  ASSERT_TRUE(synced) << nothing;
  EXPECT_FALSE(events_->next_payload("admin-sync-complete").is_null());
  auto [batch_ok, batch] = call("admin_get_cached_batch", {{"prefix", "intel:"}});
  EXPECT_EQ(batch.size(), 30u);
  auto [health_ok, health] = call("admin_get_cached", {{"cacheKey", "system:health"}});
  EXPECT_EQ(health, json({{"status", "ok"}}));
  EXPECT_EQ(admin_.requests().front().headers["authorization"], "Bearer access-1");
  EXPECT_EQ(intel_.requests().size(), 30u);

  // The administration API fails: the run says so, and the cache keeps what it had.
  admin_.script("GET", "/system/health/", {.status = 502, .body = ""});
  auto [failed, error] = call("admin_sync_now");
  EXPECT_FALSE(failed);
  EXPECT_EQ(error,
            "Admin sync incomplete: 1 of 36 requests failed (first: Admin system health sync failed: The admin "
            "service refused the request (details: 502 Bad Gateway))");
  auto [kept_ok, kept_health] = call("admin_get_cached", {{"cacheKey", "system:health"}});
  EXPECT_EQ(kept_health, json({{"status", "ok"}}));
}
