// The background sync and the token keepalive on shortened timers.
#include "account/background.hpp"

#include <gtest/gtest.h>

#include <thread>

#include "account/account_fixture.hpp"

using namespace orlo::account;
using orlo::testing::HttpResponse;
using json = nlohmann::json;

namespace {

constexpr const char* kRefresh = "/api/auth/token/refresh/";

class Background : public orlo::testing::AccountTest {};

void wait_until(const std::function<bool()>& done, std::chrono::milliseconds limit = std::chrono::seconds(5)) {
  auto end = std::chrono::steady_clock::now() + limit;
  while (!done() && std::chrono::steady_clock::now() < end) std::this_thread::sleep_for(std::chrono::milliseconds(10));
}

}  // namespace

TEST_F(Background, SyncLoopSyncsOnlyWhileSignedIn) {
  orlo::build_config().sync_first_delay = std::chrono::milliseconds(20);
  app_->state<SyncModeState>().interval_secs = 1;
  service_.serve_business(1);
  start_background_sync_loop(*app_);
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  EXPECT_TRUE(service_.requests().empty());  // nobody signed in: the service is not asked
  store_session();
  EXPECT_TRUE(events_->wait_for("sync-complete", 1, std::chrono::seconds(3)));
  EXPECT_EQ(count("clients"), 1);
}

TEST_F(Background, KeepaliveRefreshesAndEndsTheSessionWhenRefused) {
  orlo::build_config().keepalive_first_delay = std::chrono::milliseconds(0);
  orlo::build_config().keepalive_interval = std::chrono::milliseconds(50);
  store_session();
  service_.on("POST", kRefresh,
              {{.status = 200, .body = json({{"access", "access-2"}, {"refresh", "refresh-2"}}).dump()},
               {.status = 503},
               {.status = 503},
               {.status = 401}});
  start_token_keepalive_loop(*app_);
  ASSERT_TRUE(events_->wait_for("session-expired", 1, std::chrono::seconds(5)));
  // Unreachable twice: the session stayed; then refused: it ended here, with no page open to
  // sign out, and the keepalive has nothing more to refresh.
  // The two entries go one after the other: both are waited for.
  wait_until([&] { return token(kAccessTokenEntry) == "<none>" && token(kRefreshTokenEntry) == "<none>"; });
  EXPECT_EQ(token(kAccessTokenEntry), "<none>");
  EXPECT_EQ(token(kRefreshTokenEntry), "<none>");
  auto refreshes = service_.requests_to("POST", kRefresh);
  ASSERT_EQ(refreshes.size(), 4u);
  EXPECT_EQ(refreshes[0].body, R"({"refresh":"refresh-1"})");
  EXPECT_EQ(refreshes[1].body, R"({"refresh":"refresh-2"})");
  const auto sent = service_.requests().size();
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  EXPECT_EQ(service_.requests().size(), sent);
  EXPECT_EQ(events_->count("session-expired"), 1u);
}

// A rate limit on the keepalive keeps the session: the refresh is tried again once the
// Retry-After has passed, not a whole interval later. (The first refresh comes after one
// interval: the test lasts about four seconds.)
TEST_F(Background, KeepaliveTriesARateLimitedRefreshAgainAfterItsRetryAfter) {
  orlo::build_config().keepalive_first_delay = std::chrono::milliseconds(0);
  orlo::build_config().keepalive_interval = std::chrono::seconds(3);
  store_session();
  service_.on("POST", kRefresh,
              {{.status = 429, .headers = {{"Retry-After", "1"}}},
               {.status = 200, .body = json({{"access", "access-2"}, {"refresh", "refresh-2"}}).dump()}});
  start_token_keepalive_loop(*app_);
  wait_until([&] { return !service_.requests_to("POST", kRefresh).empty(); }, std::chrono::seconds(10));
  const auto limited = std::chrono::steady_clock::now();
  wait_until([&] { return token(kAccessTokenEntry) == "access-2"; }, std::chrono::seconds(10));
  const auto retried_after = std::chrono::steady_clock::now() - limited;
  EXPECT_EQ(token(kAccessTokenEntry), "access-2");
  EXPECT_EQ(token(kRefreshTokenEntry), "refresh-2");
  EXPECT_GE(retried_after, std::chrono::milliseconds(900)) << "the Retry-After was waited";
  EXPECT_LT(retried_after, std::chrono::milliseconds(2500)) << "not a whole interval";
  EXPECT_EQ(events_->count("session-expired"), 0u);
  auto refreshes = service_.requests_to("POST", kRefresh);
  ASSERT_EQ(refreshes.size(), 2u);
  EXPECT_EQ(refreshes[1].body, R"({"refresh":"refresh-1"})");
}
