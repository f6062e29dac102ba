// The session commands through the dispatcher: reading and proving the stored session, the
// service address, and signing out.
#include <gtest/gtest.h>

#include <functional>
#include <thread>

#include "account/account_fixture.hpp"
#include "account/authorized.hpp"
#include "account/background.hpp"

using namespace orlo::account;
using orlo::testing::HttpResponse;
using json = nlohmann::json;

namespace {

// Scripted on the fake service with a 401 or another status to decide whether a stored session
// survives.
constexpr const char* kRefresh = "/api/auth/token/refresh/";
constexpr const char* kDeactivate = "/api/orlo/devices/deactivate/";

// The database, settings and key store behind app_ last for a whole test, so the loops below reset
// or overwrite what an earlier case left there.
class Session : public orlo::testing::AccountTest {};

// clang-format off
const char* const kThirteen[] = {"clients",         "metrics",          "alerts",   "activity_feed", "insights",
                                 "product_reports", "leads",            "automation_runs", "webhook_deliveries",
                                 "webhooks",        "admin_cache",      "background_tasks", "sync_meta"};
// clang-format on

}  // namespace

// Each case seeds tokens and user independently, scripts the refresh answer, then compares the
// reply of validate_auth with what remains stored. A refusal by the service ends the session,
// while a failure of the service leaves it alone: 401 removes tokens and user, 502 keeps both and
// still reads as authenticated.
TEST_F(Session, StateAndValidation) {
  struct Case {
    const char* name;
    // Stands for both tokens, which begin_session stores together.
    bool token;
    bool user;
    std::vector<HttpResponse> refresh;  // empty: the service is not asked
    bool authenticated;
    bool user_after;
    bool tokens_after;
  };
  // clang-format off
  const std::vector<Case> cases = {
      {"nothing stored", false, false, {}, false, false, false},
      {"user without token", false, true, {}, false, true, false},
      {"refresh accepted", true, true, {{.status = 200, .body = R"({"access":"access-2"})"}}, true, true, true},
      {"refresh refused: signed out here", true, true, {{.status = 401}}, false, false, false},
      {"service down: session kept", true, true, {{.status = 502}}, true, true, true},
  };
  // clang-format on
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A new service per case starts its request count at zero; its address has to be stored before
    // the command runs.
    orlo::testing::FakeService service;
    ASSERT_TRUE(orlo::db::set_setting(*app_, "api_base_url", service.origin()));
    // Needed because cases leave things behind: the accepted refresh keeps its tokens, and the
    // user without a token stays stored.
    orlo::db::keystore_delete(kAccessTokenEntry);
    orlo::db::keystore_delete(kRefreshTokenEntry);
    settings()->remove(kAuthUserKey);
    if (c.token) {
      ASSERT_TRUE(begin_session(*app_, "access-1", "refresh-1"));
    }
    // The stored user has one member too many and lacks client_id and client_name. The answer has
    // to drop extra and give the two missing ones as null.
    if (c.user)
      settings()->set(
          kAuthUserKey,
          json{{"id", "7"}, {"email", "ada@example.com"}, {"first_name", "Ada"}, {"last_name", "L"}, {"extra", 1}});
    if (!c.refresh.empty()) service.on("POST", kRefresh, c.refresh);

    auto [ok, state] = call("validate_auth");
    ASSERT_TRUE(ok) << state;
    EXPECT_EQ(state["authenticated"], c.authenticated);
    EXPECT_EQ(state["base_url"], service.origin());
    // Exactly one request where a refresh is scripted, so the 502 is not retried; none where a
    // token is missing.
    EXPECT_EQ(service.requests().size(), c.refresh.empty() ? 0u : 1u);
    EXPECT_EQ(orlo::db::keystore_has(kAccessTokenEntry), c.tokens_after);
    EXPECT_EQ(settings()->has(kAuthUserKey), c.user_after);
    if (c.user_after) {
      // The stored user with all six members, in their order.
      EXPECT_EQ(
          state["user"].dump(),
          R"({"id":"7","email":"ada@example.com","first_name":"Ada","last_name":"L","client_id":null,"client_name":null})");
    }
    // Reading again shows that the outcome was stored and not merely reported once.
    auto [read_ok, read] = call("auth_get_state");
    EXPECT_EQ(read["authenticated"], c.authenticated);
  }
}

TEST_F(Session, UserMissingAMemberReadsAsSignedOut) {
  store_session();
  // The email is the missing member. The whole user then reads as null and the state as signed
  // out, but reading deletes nothing: the access token is still there afterwards.
  settings()->set(kAuthUserKey, json{{"id", "7"}, {"first_name", "Ada"}, {"last_name", "L"}});
  auto [ok, state] = call("auth_get_state");
  // Compared as text, which also fixes the order of the members.
  EXPECT_EQ(state.dump(), R"({"authenticated":false,"user":null,"base_url":")" + service_.origin() + "\"}");
  EXPECT_TRUE(orlo::db::keystore_has(kAccessTokenEntry));
}

TEST_F(Session, BaseUrlMustBeSafeAndChangingItSignsOut) {
  struct Case {
    const char* url;
    bool accepted;
  };
  // clang-format off
  const std::vector<Case> cases = {
      {"https://api.example.com/", true},    {"HTTPS://api.example.com", true}, {"http://127.0.0.1:8000", true},
      {"http://127.9.9.9", true},            {"http://[::1]:9000/", true},      {"http://localhost:3000", true},
      {"http://api.example.com", false},     {"http://10.0.0.1", false},        {"ftp://api.example.com", false},
      {"", false},                           {"https://", false},               {"not a url", false},
      {"https://api.example.com/ x", false}, {"http://127.0.0.1.example.com", false},
  };
  // clang-format on
  for (const auto& c : cases) {
    SCOPED_TRACE(c.url);
    auto [ok, answer] = call("auth_set_base_url", {{"baseUrl", c.url}});
    EXPECT_EQ(ok, c.accepted) << answer;
    if (!c.accepted) {
      EXPECT_NE(answer.get<std::string>().find("Invalid base URL"), std::string::npos);
    }
  }
  // A number fails while the arguments are read, before the address rule applies, and so gives a
  // different error text.
  auto [bad_arg, text] = call("auth_set_base_url", {{"baseUrl", 5}});
  EXPECT_FALSE(bad_arg);
  EXPECT_NE(text.get<std::string>().find("invalid args `baseUrl` for command `auth_set_base_url`"), std::string::npos);

  // Setting the address in force keeps the session; another address ends it and the cache.
  ASSERT_TRUE(call("auth_set_base_url", {{"baseUrl", service_.origin()}}).first);
  store_session();
  // One row is enough to show whether the cache was emptied.
  exec("INSERT INTO clients (id, name) VALUES ('c0', 'Zero')");
  ASSERT_TRUE(call("auth_set_base_url", {{"baseUrl", service_.origin()}}).first);
  EXPECT_TRUE(orlo::db::keystore_has(kAccessTokenEntry));
  // Addresses are compared as text: the added slash counts as another address, although it leads
  // to the same server.
  ASSERT_TRUE(call("auth_set_base_url", {{"baseUrl", service_.origin() + "/"}}).first);
  EXPECT_FALSE(orlo::db::keystore_has(kAccessTokenEntry));
  EXPECT_FALSE(settings()->has(kAuthUserKey));
  EXPECT_EQ(count("clients"), 0);
  // The new address is kept exactly as given, slash included.
  EXPECT_EQ(orlo::db::get_setting(*app_, "api_base_url"), service_.origin() + "/");
  // The old address was told that the device leaves.
  EXPECT_EQ(service_.requests_to("POST", kDeactivate).size(), 1u);
}

// Sign-out has to succeed locally whatever the service answers. Each case fills the tables, signs
// out once, and checks the time taken, the one request and what is left.
TEST_F(Session, LogoutEmptiesTheThirteenTablesAndKeepsAutomations) {
  struct Case {
    const char* name;
    bool token;
    std::vector<HttpResponse> deactivate;
    // The first case scripts a 200 but expects no request, since without a token there is nothing
    // to authorise it with.
    std::size_t requests;
  };
  // clang-format off
  const std::vector<Case> cases = {
      {"no token: no request", false, {{.status = 200}}, 0},
      {"service answers 401: nothing retried", true, {{.status = 401}}, 1},
      {"service does not answer in time", true, {{.status = 200, .delay = std::chrono::milliseconds(1500)}}, 1},
  };
  // clang-format on
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    orlo::testing::FakeService service;
    // The two extra slashes have to vanish when the path is appended, or the request would not be
    // counted under kDeactivate.
    ASSERT_TRUE(orlo::db::set_setting(*app_, "api_base_url", service.origin() + "//"));
    service.on("POST", kDeactivate, c.deactivate);
    if (c.token) store_session();
    // Set in the case without a token as well, so that sign-out has to remove a user even when it
    // sends no request.
    settings()->set(kAuthUserKey, json{{"id", "1"}, {"email", "e"}, {"first_name", "f"}, {"last_name", "l"}});
    // Rows with fixed keys use OR REPLACE because the automation outlives the previous case and
    // would collide on its id. Parent rows come before the rows that name them. The automation and
    // its run are both inserted, to show that the run history goes while the automation stays.
    exec(
        "INSERT OR REPLACE INTO clients (id, name) VALUES ('c0', 'Zero');"
        "INSERT INTO metrics (client_id, label, value) VALUES ('c0', 'm', '1');"
        "INSERT INTO alerts (client_id, severity, message) VALUES ('c0', 'info', 'x');"
        "INSERT OR REPLACE INTO activity_feed (id, product, event_type, summary, occurred_at) VALUES "
        "('a','p','e','s','t');"
        "INSERT OR REPLACE INTO insights (id, category, title, description, product, impact) VALUES "
        "('i','c','t','d','p','i');"
        "INSERT OR REPLACE INTO product_reports (client_id, product) VALUES ('c0', 'seo');"
        "INSERT OR REPLACE INTO leads (id, client_id) VALUES ('l', 'c0');"
        "INSERT OR REPLACE INTO automations (id, name) VALUES ('auto', 'Mine');"
        "INSERT OR REPLACE INTO automation_runs (id, automation_id, status) VALUES ('r', 'auto', 'ok');"
        "INSERT OR REPLACE INTO webhooks (id, name, direction, url, events) VALUES ('w', 'n', 'outgoing', 'u', '[]');"
        "INSERT OR REPLACE INTO webhook_deliveries (id, webhook_id, event) VALUES ('d', 'w', 'e');"
        "INSERT OR REPLACE INTO admin_cache (cache_key, data_json) VALUES ('k', '{}');"
        "INSERT OR REPLACE INTO background_tasks (id, title, description, task_type, prompt, status, created_at) "
        "VALUES ('t', 't', 'd', 'x', 'p', 'done', 'now');"
        "INSERT OR REPLACE INTO sync_meta (key, value) VALUES ('full_sync', 'then');");
    // Proves that the zero counts after sign-out come from the wipe and not from a table that was
    // empty all along.
    for (const char* table : kThirteen) ASSERT_GT(count(table), 0) << table;

    // The late answer comes after 1500 ms, so a sign-out that waited for it could not stay under
    // the 1400 ms checked below.
    auto started = std::chrono::steady_clock::now();
    auto [ok, answer] = call("auth_logout");
    auto took = std::chrono::steady_clock::now() - started;
    ASSERT_TRUE(ok) << answer;
    EXPECT_EQ(answer, json(nullptr));
    EXPECT_LT(took, std::chrono::milliseconds(1400));  // bounded by the deactivation time-out
    auto reqs = service.requests_to("POST", kDeactivate);
    ASSERT_EQ(reqs.size(), c.requests);
    if (!reqs.empty()) {
      // The stored token is in the header, so it has to be read before the key store is emptied.
      EXPECT_EQ(reqs[0].headers["authorization"], "Bearer access-1");
      EXPECT_EQ(reqs[0].headers["x-client-type"], "orlo-desktop");
      EXPECT_EQ(json::parse(reqs[0].body), json({{"device_id", *orlo::db::get_setting(*app_, "device_id")}}));
    }
    for (const char* table : kThirteen) EXPECT_EQ(count(table), 0) << table;
    EXPECT_EQ(count("automations"), 1);
    EXPECT_FALSE(orlo::db::keystore_has(kAccessTokenEntry));
    EXPECT_FALSE(orlo::db::keystore_has(kRefreshTokenEntry));
    EXPECT_FALSE(settings()->has(kAuthUserKey));
    // The device id told to the service outlives the session, unlike the tokens and the user.
    EXPECT_TRUE(orlo::db::get_setting(*app_, "device_id").has_value());
  }
}

// A session ends the same way whichever path ends it: what sign-out removes, the ended
// session's task list with its prompts and the business cache among it, goes on every path.
TEST_F(Session, EveryEndOfASessionLeavesWhatSignOutLeaves) {
  // Without a first delay and with a short interval, the keepalive path meets its refusal well
  // within the five seconds allowed below.
  orlo::build_config().keepalive_first_delay = std::chrono::milliseconds(0);
  orlo::build_config().keepalive_interval = std::chrono::milliseconds(50);
  // The functions run later, inside the loop, once the service and the session of that round are
  // in place. The sync request is refused first, which leads to the refresh, and the refused
  // refresh is what ends the session there.
  const std::vector<std::pair<const char*, std::function<void()>>> paths = {
      {"sign-out", [&] { EXPECT_TRUE(call("auth_logout").first); }},
      {"validate_auth refused", [&] { EXPECT_EQ(call("validate_auth").second["authenticated"], false); }},
      {"a request whose refresh is refused",
       [&] { EXPECT_EQ(authorized_get(*app_, "/api/orlo/sync/").error(), kSessionExpiredText); }},
      {"keepalive refused", [&] { start_token_keepalive_loop(*app_); }},
  };
  for (const auto& [name, end] : paths) {
    SCOPED_TRACE(name);
    orlo::testing::FakeService service;
    ASSERT_TRUE(orlo::db::set_setting(*app_, "api_base_url", service.origin()));
    service.on("POST", kRefresh, {{.status = 401}});
    service.on("GET", "/api/orlo/sync/", {{.status = 401}});
    // Stored anew in each round, since the previous path removed it.
    store_session();
    // The doubled quote is SQL's escape for one apostrophe. The task is marked as running, so a
    // task in progress has to go as well.
    exec(
        "INSERT OR REPLACE INTO clients (id, name) VALUES ('c0', 'Zero');"
        "INSERT OR REPLACE INTO background_tasks (id, title, description, task_type, prompt, status, created_at) "
        "VALUES ('t', 't', 'd', 'x', 'the ended session''s prompt', 'running', 'now');");
    end();
    // The keepalive loop does its work in the background after the call that starts it, so the end
    // of the session has to be awaited.
    const auto gone = [&] {
      return !orlo::db::keystore_has(kRefreshTokenEntry) && !settings()->has(kAuthUserKey) && count("clients") == 0;
    };
    // On a time-out the loop simply stops, and the expectations after it then show which part was
    // left.
    for (auto until = std::chrono::steady_clock::now() + std::chrono::seconds(5);
         !gone() && std::chrono::steady_clock::now() < until;)
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    EXPECT_FALSE(orlo::db::keystore_has(kAccessTokenEntry));
    EXPECT_FALSE(orlo::db::keystore_has(kRefreshTokenEntry));
    EXPECT_FALSE(settings()->has(kAuthUserKey));
    for (const char* table : kThirteen) EXPECT_EQ(count(table), 0) << table;
    // Asked through the command too, so that the list a caller sees is empty and not just the
    // table.
    EXPECT_EQ(call("list_background_tasks").second.dump(), "[]");
  }
}

TEST_F(Session, FailedWipeDeletesNothing) {
  // A trigger that refuses one deletion stands for a failing statement mid-way.
  exec(
      "INSERT INTO clients (id, name) VALUES ('c0', 'Zero');"
      "INSERT INTO admin_cache (cache_key, data_json) VALUES ('k', '{}');"
      "CREATE TRIGGER refuse BEFORE DELETE ON admin_cache BEGIN SELECT RAISE(ABORT, 'refused'); END;");
  // In SQLite, RAISE(ABORT) undoes the failing statement but keeps earlier changes of the same
  // transaction. Both rows can survive whatever the order of deletion only if the wipe runs in one
  // transaction and is rolled back on failure.
  auto [ok, answer] = call("auth_logout");
  EXPECT_FALSE(ok);
  // The trigger's own message reaches the caller unchanged.
  EXPECT_EQ(answer, "refused");
  EXPECT_EQ(count("clients"), 1);
  EXPECT_EQ(count("admin_cache"), 1);
}
