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
  orlo::build_config().refresh_retry_floor = std::chrono::milliseconds(500);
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

// A refresh that the service could not take is tried again on the retry schedule, whatever its
// Retry-After says and also when no answer came: never sooner than the floor, twice as late on
// each repeat up to the bound, and never held until the next keepalive (a minute away here).
struct RetryCase {
  const char* name;
  std::vector<HttpResponse> answers;          // the refreshes in order; the last one succeeds
  std::vector<std::chrono::milliseconds> gaps;  // the least wait before each retry
};

class KeepaliveRetry : public Background, public ::testing::WithParamInterface<RetryCase> {};

TEST_P(KeepaliveRetry, RetriesWithAFloorAndBacksOff) {
  using namespace std::chrono_literals;
  auto& cfg = orlo::build_config();
  cfg.keepalive_interval = 60s;
  cfg.keepalive_first_delay = 20ms - cfg.keepalive_interval;  // the first refresh 20 ms after the start
  cfg.refresh_retry_floor = 150ms;
  cfg.refresh_retry_wait = 300ms;
  cfg.refresh_retry_max = 1000ms;
  cfg.http_timeout = 200ms;
  const RetryCase& c = GetParam();
  store_session();
  service_.on("POST", kRefresh, c.answers);
  start_token_keepalive_loop(*app_);

  // When each refresh arrived, as seen by polling the service.
  std::vector<std::chrono::steady_clock::time_point> arrived;
  const auto end = std::chrono::steady_clock::now() + 15s;
  while (arrived.size() < c.answers.size() && std::chrono::steady_clock::now() < end) {
    const auto n = service_.requests_to("POST", kRefresh).size();
    while (arrived.size() < n) arrived.push_back(std::chrono::steady_clock::now());
    std::this_thread::sleep_for(2ms);
  }
  ASSERT_EQ(arrived.size(), c.answers.size()) << "every retry came";
  wait_until([&] { return token(kAccessTokenEntry) == "access-2"; });
  EXPECT_EQ(token(kAccessTokenEntry), "access-2");
  EXPECT_EQ(events_->count("session-expired"), 0u) << "the session stayed";
  for (std::size_t i = 0; i < c.gaps.size(); ++i) {
    const auto gap = std::chrono::duration_cast<std::chrono::milliseconds>(arrived[i + 1] - arrived[i]);
    // A request that got no answer waited its time-out first.
    const auto longest = c.gaps[i] + cfg.http_timeout + 1500ms;
    EXPECT_GE(gap, c.gaps[i] - 5ms) << "retry " << i + 1;
    EXPECT_LT(gap, longest) << "retry " << i + 1;
  }
  std::this_thread::sleep_for(300ms);
  EXPECT_EQ(service_.requests_to("POST", kRefresh).size(), c.answers.size()) << "the refreshed session waits the interval";
}

namespace {
using std::chrono::milliseconds;
const HttpResponse kRefreshed{.status = 200, .body = json({{"access", "access-2"}, {"refresh", "refresh-2"}}).dump()};
HttpResponse later(int status, std::string retry_after) {
  return {.status = status, .headers = {{"Retry-After", std::move(retry_after)}}};
}
HttpResponse dropped() {
  return {.stream = [](const std::function<bool(std::string_view)>& write) { write(R"({"acc)"); }, .break_off = true};
}
}  // namespace

INSTANTIATE_TEST_SUITE_P(
    Background, KeepaliveRetry,
    ::testing::Values(
        RetryCase{"RetryAfterZero",
                  {later(429, "0"), later(503, "0"), later(429, "0"), later(429, "0"), later(503, "0"), kRefreshed},
                  {milliseconds(150), milliseconds(300), milliseconds(600), milliseconds(1000), milliseconds(1000)}},
        RetryCase{"RetryAfterADateLongPast",
                  {later(503, "Wed, 21 Oct 2015 07:28:00 GMT"), later(503, "Wed, 21 Oct 2015 07:28:00 GMT"), kRefreshed},
                  {milliseconds(150), milliseconds(300)}},
        RetryCase{"RetryAfterPastTheBound", {later(429, "86400"), kRefreshed}, {milliseconds(1000)}},
        RetryCase{"NoRetryAfter", {HttpResponse{.status = 503}, HttpResponse{.status = 503}, kRefreshed},
                  {milliseconds(300), milliseconds(600)}},
        RetryCase{"ConnectionDropped", {dropped(), dropped(), kRefreshed}, {milliseconds(300), milliseconds(600)}},
        RetryCase{"NoAnswer", {HttpResponse{.delay = milliseconds(700)}, kRefreshed}, {milliseconds(300)}}),
    [](const ::testing::TestParamInfo<RetryCase>& info) { return std::string(info.param.name); });
