// The real executable in loopback mode pointed at a fake web service with `auth_set_base_url`,
// driven as the interface drives it: sign-in with a one-time code, the sync that follows, a
// token refresh, sign-out; and a sign-in refused because the account is active elsewhere.
#include <gtest/gtest.h>

#include <cstdlib>

#include "db/sqlite.hpp"
#include "support/ipc_call.hpp"
#include "support/fake_service.hpp"
#include "support/loopback_client.hpp"
#include "support/orlo_process.hpp"
#include "support/temp_dir.hpp"
#include "util/http.hpp"

namespace fs = std::filesystem;
using json = nlohmann::json;
using orlo::testing::FakeService;
using orlo::testing::HttpResponse;

namespace {

// clang-format off
constexpr const char* kThirteen[] = {"clients",         "metrics",         "alerts",   "activity_feed", "insights",
                                     "product_reports", "leads",           "automation_runs", "webhook_deliveries",
                                     "webhooks",        "admin_cache",     "background_tasks", "sync_meta"};
// clang-format on

class AccountProcess : public ::testing::Test {
 protected:
  void SetUp() override {
    // The program must not reach a real keyring: with no bus it keeps credentials in memory.
    ::setenv("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/orlo-test-bus", 1);
    // The program keeps its data below the test's own folder, where cache() later opens the same
    // database file.
    proc_ = std::make_unique<orlo::testing::OrloProcess>(ORLO_EXECUTABLE, std::vector<std::string>{"--serve"},
                                                         std::chrono::seconds(20), dir_.path());
    // The event stream is opened before the first command, so events sent during a sign-in, such
    // as "sync-complete" or "device-conflict", find a listener.
    events_ = std::make_unique<orlo::testing::EventClient>(proc_->port(), "/events?token=" + proc_->token());
    ASSERT_TRUE(events_->open());
    // Set before a test signs in: the paths each test scripts on the fake service are reached only
    // through this base URL.
    auto [ok, answer] = call("auth_set_base_url", {{"baseUrl", service_.origin()}});
    ASSERT_TRUE(ok) << answer;
  }

  // The first member tells whether the command succeeded; the second holds its answer, or the
  // error text when it failed.
  std::pair<bool, json> call(const std::string& cmd, const json& args = json::object()) {
    return orlo::testing::ipc_call(*proc_, cmd, args, std::chrono::seconds(20));
  }

  // A connection to the program's cache file, beside the running program.
  orlo::db::Connection cache() {
    auto c = orlo::db::Connection::open(dir_.path() / "ca.vantel.orlo-desktop" / "orlo_cache.db");
    EXPECT_TRUE(c) << c.error();
    return std::move(c).value();
  }
  // Answers -1 when the table cannot be read, so a failed query passes neither the "greater than
  // 0" nor the "equals 0" checks below.
  long long count(orlo::db::Connection& c, const std::string& table) {
    auto st = c.prepare("SELECT COUNT(*) FROM " + table);
    if (!st || !st->step().value_or(false)) return -1;
    return st->column_int64(0);
  }

  // Members are destroyed in reverse order: the event client and the process go before the fake
  // service and the folder they use.
  orlo::testing::TempDir dir_;
  FakeService service_;
  std::unique_ptr<orlo::testing::OrloProcess> proc_;
  std::unique_ptr<orlo::testing::EventClient> events_;
};

}  // namespace

// Follows one account through its whole session. The steps build on each other: the tokens from
// the code step are used by the sync, the refresh replaces the access token, and sign-out must
// send the replaced one.
TEST_F(AccountProcess, CodeSignInSyncRefreshAndSignOut) {
  service_.serve_business(2);
  // The password step answers tokens too, but marked as awaiting a code. They are named "pre" so
  // that a later request carrying them would fail the header and body checks.
  service_.on_json("POST", "/api/auth/token/",
                   {{"access_token", "pre"}, {"refresh_token", "pre"}, {"otpRequired", true}});
  service_.on_json("POST", "/api/users/verify-otp/",
                   {{"access_token", "access-1"},
                    {"refresh_token", "refresh-1"},
                    {"user", {{"id", 7}, {"email", "ada@example.com"}, {"first_name", "Ada"}, {"last_name", "L"}}}});
  service_.on("POST", "/api/orlo/devices/register/", {{.status = 201}});

  auto [asked, otp] = call("auth_login", {{"email", "ada@example.com"}, {"password", "secret"}});
  ASSERT_TRUE(asked) << otp;
  EXPECT_EQ(otp["otp_required"], true);
  // The device must not be registered while the code is still awaited; the single registration is
  // counted after it is verified.
  EXPECT_TRUE(service_.requests_to("POST", "/api/orlo/devices/register/").empty());

  auto [verified, state] = call("auth_verify_otp", {{"otp", "123456"}});
  ASSERT_TRUE(verified) << state;
  EXPECT_EQ(state["authenticated"], true);
  // The service sent the id as the number 7; the program answers it as text.
  EXPECT_EQ(state["user"]["id"], "7");
  EXPECT_EQ(service_.requests_to("POST", "/api/orlo/devices/register/").size(), 1u);

  // The sign-in's own sync fills every business table of the cache.
  json done = events_->next_payload("sync-complete");
  // Waiting for this event also orders the test: the cache is read only after the sync has
  // reported its end. The 2 clients are those given to serve_business.
  ASSERT_FALSE(done.is_null());
  EXPECT_EQ(done["clients"], 2);
  {
    auto c = cache();
    // These eight are the tables the sync fills; the other five of kThirteen get rows by hand
    // before sign-out.
    for (const char* table :
         {"clients", "metrics", "alerts", "activity_feed", "insights", "product_reports", "leads", "sync_meta"})
      EXPECT_GT(count(c, table), 0) << table;
  }
  auto [status_ok, status] = call("get_sync_status");
  EXPECT_TRUE(status["last_sync"].is_string()) << status;

  // The access token has lapsed: one refresh, and the request is sent again with the new one.
  const std::string clients = "/api/orlo/clients/?scope=personal";
  // Two answers for the same request, used in turn: the 401 sets off the refresh, and the 200
  // serves the repeat with one client.
  service_.on(
      "GET", clients,
      {{.status = 401}, {.status = 200, .body = json::array({{{"client", {{"id", "c0"}, {"name", "Zero"}}}}}).dump()}});
  service_.on_json("POST", "/api/auth/token/refresh/", {{"access", "access-2"}});
  auto [synced, nothing] = call("sync_now");
  ASSERT_TRUE(synced) << nothing;
  auto refresh = service_.requests_to("POST", "/api/auth/token/refresh/");
  ASSERT_EQ(refresh.size(), 1u);
  // The refresh must send the token received with the code, not the "pre" one of the password
  // step.
  EXPECT_EQ(json::parse(refresh[0].body), json({{"refresh", "refresh-1"}}));
  auto lists = service_.requests_to("GET", clients);
  // At least three: one from the sign-in's sync, then the refused request and its repeat. The last
  // two are taken from the end, so earlier requests do not shift them.
  ASSERT_GE(lists.size(), 3u);
  EXPECT_EQ(lists[lists.size() - 2].headers["authorization"], "Bearer access-1");
  EXPECT_EQ(lists.back().headers["authorization"], "Bearer access-2");

  // Sign-out empties the thirteen tables and keeps the user's automations.
  {
    auto c = cache();
    // Without these rows the five tables the sync leaves alone would be empty anyway, and their
    // check after sign-out would prove nothing. Rows that others name by id go in first. The
    // "auto" row is the one that must survive.
    auto s = c.exec(
        "INSERT INTO automations (id, name) VALUES ('auto', 'Mine');"
        "INSERT INTO automation_runs (id, automation_id) VALUES ('r', 'auto');"
        "INSERT INTO webhooks (id, name) VALUES ('w', 'n');"
        "INSERT INTO webhook_deliveries (id, webhook_id, event) VALUES ('d', 'w', 'e');"
        "INSERT INTO admin_cache (cache_key) VALUES ('k');"
        "INSERT INTO background_tasks (id, title, prompt) VALUES ('t', 't', 'p');");
    ASSERT_TRUE(s) << s.error();
  }
  service_.on("POST", "/api/orlo/devices/deactivate/", {{.status = 200}});
  auto [out, null_answer] = call("auth_logout");
  ASSERT_TRUE(out) << null_answer;
  // The deactivation carries the refreshed access token, so it has to be sent while the session's
  // credentials are still at hand.
  EXPECT_EQ(service_.requests_to("POST", "/api/orlo/devices/deactivate/").back().headers["authorization"],
            "Bearer access-2");
  {
    auto c = cache();
    for (const char* table : kThirteen) EXPECT_EQ(count(c, table), 0) << table;
    // The automation stays although its run, in automation_runs, is gone.
    EXPECT_EQ(count(c, "automations"), 1);
  }
  auto [read, signed_out] = call("auth_get_state");
  EXPECT_EQ(signed_out["authenticated"], false);
  EXPECT_TRUE(signed_out["user"].is_null());
}

// The password is accepted and tokens are issued, but the device registration answers 409. The
// sign-in must then fail as a whole and leave no session behind.
TEST_F(AccountProcess, DeviceConflictUndoesTheSignIn) {
  service_.on_json("POST", "/api/auth/token/", {{"access_token", "access-1"}, {"refresh_token", "refresh-1"}});
  service_.on_json("POST", "/api/orlo/devices/register/",
                   {{"message", "Signed in on Laptop"}, {"active_device", {{"name", "Laptop"}}}}, 409);
  auto [ok, answer] = call("auth_login", {{"email", "ada@example.com"}, {"password", "secret"}});
  EXPECT_FALSE(ok);
  // The service's message becomes the command's error text, while the event carries the whole
  // body, so the active device's name arrives too.
  EXPECT_EQ(answer, "Signed in on Laptop");
  json conflict = events_->next_payload("device-conflict");
  EXPECT_EQ(conflict, json({{"message", "Signed in on Laptop"}, {"active_device", {{"name", "Laptop"}}}}));
  auto [read, state] = call("auth_get_state");
  EXPECT_EQ(state["authenticated"], false);
  EXPECT_TRUE(state["user"].is_null());
  // No client list was asked for, so the refused sign-in has not started the sync that follows a
  // successful one.
  EXPECT_TRUE(service_.requests_to("GET", "/api/orlo/clients/?scope=personal").empty());
}
