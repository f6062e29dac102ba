// Requests on behalf of the signed-in user against a scripted service: the one refresh and
// retry after 401, what a refused or unreachable refresh does to the session, and refreshes
// shared between callers.
#include "account/authorized.hpp"

#include <gtest/gtest.h>

#include <ctime>
#include <thread>

#include "account/account_fixture.hpp"
#include "account/backend_client.hpp"
#include "util/utf8.hpp"

using namespace orlo::account;
using orlo::testing::HttpResponse;
using json = nlohmann::json;

namespace {

// These tests put a token pair in the keystore, point the base URL at a scripted HTTP service and
// then make authorized calls. A call sends the stored access token; a 401 leads to one POST of the
// refresh token and, if that succeeds, to a second attempt with the new access token. The tests
// then compare four traces of the call: its answer or error text, the requests the service
// received, the tokens left in the keystore and the count of session-expired events. The base URL,
// the tokens and the scripted answers have to be in place before the call under test.
constexpr const char* kPath = "/api/orlo/thing/";
constexpr const char* kRefresh = "/api/auth/token/refresh/";

HttpResponse ok_json(const json& body) { return {.status = 200, .body = body.dump()}; }

class Authorized : public orlo::testing::AccountTest {};

}  // namespace

TEST_F(Authorized, AnswersAndFailures) {
  struct Case {
    const char* name;
    bool session;                       // tokens stored before the call
    // The last answer is given again when the list runs out: "retry 401" lists one 401, which
    // serves both the first attempt and the retry.
    std::vector<HttpResponse> first;    // answers of kPath
    // Left empty, the refresh endpoint is not scripted at all for the case.
    std::vector<HttpResponse> refresh;  // answers of the refresh endpoint
    // Compared as a prefix, so a long error text may be cut short here; the case with the error
    // object stops right after "(details: ".
    std::string result;                 // the JSON answer's text, or the error text
    // Counts both endpoints: a 401, its refresh and the retry make 3, while a refresh that fails
    // leaves it at 2.
    std::size_t requests;               // requests the service saw
    std::size_t expired_events;
    std::string access_after, refresh_after;
  };
  // Both values differ from the stored access-1 and refresh-1, so the checks can tell a replaced
  // token from a kept one. An answer with only an access token must leave refresh-1 in place.
  const json tokens = {{"access", "access-2"}, {"refresh", "refresh-2"}};
  // clang-format off
  const std::vector<Case> cases = {
      {"no token stored", false, {ok_json(json::object())}, {}, "Not authenticated. Please log in.", 0, 0, "<none>", "<none>"},
      {"200", true, {ok_json({{"a", 1}})}, {}, R"({"a":1})", 1, 0, "access-1", "refresh-1"},
      {"204 with no body", true, {{.status = 204}}, {}, "The service's answer could not be read (details: not valid JSON (at byte 1))", 1, 0,
       "access-1", "refresh-1"},
      {"404 with text", true, {{.status = 404, .body = "nope", .content_type = "text/plain"}}, {},
       "The service refused the request (404 Not Found) (details: nope)", 1, 0, "access-1", "refresh-1"},
      // The service's own message is said; its answer stays the detail.
      {"429 with a message", true, {{.status = 429, .body = R"({"detail": "Slow down"})"}}, {},
       R"(The service refused the request (429 Too Many Requests): Slow down (details: {"detail": "Slow down"}))", 1, 0,
       "access-1", "refresh-1"},
      {"500 with an error object", true, {{.status = 500, .body = R"({"error": {"message": "Database offline"}})"}}, {},
       "The service refused the request (500 Internal Server Error): Database offline (details: ", 1, 0, "access-1", "refresh-1"},
      {"502 with an empty message", true, {{.status = 502, .body = R"({"detail": ""})"}}, {},
       R"(The service refused the request (502 Bad Gateway) (details: {"detail": ""}))", 1, 0, "access-1", "refresh-1"},
      {"403 never refreshes", true, {{.status = 403, .body = "no"}}, {ok_json(tokens)},
       "The service refused the request (403 Forbidden) (details: no)", 1, 0, "access-1", "refresh-1"},
      {"401, refresh with both tokens, retry 200", true, {{.status = 401}, ok_json({{"b", 2}})}, {ok_json(tokens)},
       R"({"b":2})", 3, 0, "access-2", "refresh-2"},
      {"401, refresh answers only access", true, {{.status = 401}, ok_json(json::object())}, {ok_json({{"access", "access-3"}})},
       "{}", 3, 0, "access-3", "refresh-1"},
      // A refusal ends the session here, with or without a page to sign out.
      {"401, refresh refused", true, {{.status = 401}}, {{.status = 401, .body = "{}"}},
       "Session expired. Please log in again.", 2, 1, "<none>", "<none>"},
      {"401, refresh answers 503: session kept", true, {{.status = 401}}, {{.status = 503}},
       "Request failed: the service answered 503 Service Unavailable", 2, 0, "access-1", "refresh-1"},
      {"401, refresh access is a number: session kept", true, {{.status = 401}}, {ok_json({{"access", 5}})},
       "Request failed: the refresh answer holds no access token", 2, 0, "access-1", "refresh-1"},
      {"401, refreshed, retry 401", true, {{.status = 401}}, {ok_json(tokens)},
       "Session expired. Please log in again.", 3, 1, "<none>", "<none>"},
      {"401, refreshed, retry 500: no second refresh", true, {{.status = 401}, {.status = 500, .body = "down"}},
       {ok_json(tokens)}, "The service refused the request (500 Internal Server Error) (details: down)", 3, 0, "access-2", "refresh-2"},
  };
  // clang-format on
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A service of its own for each case starts the request count at zero and keeps one case's
    // scripted answers out of the next.
    orlo::testing::FakeService service;
    ASSERT_TRUE(orlo::db::set_setting(*app_, "api_base_url", service.origin() + "///"));
    // The cases share one keystore, and an earlier one may have left renewed tokens or none. Both
    // entries are cleared so that the session flag alone decides what the call finds.
    orlo::db::keystore_delete(kAccessTokenEntry);
    orlo::db::keystore_delete(kRefreshTokenEntry);
    if (c.session) store_session();
    service.on("GET", kPath, c.first);
    if (!c.refresh.empty()) service.on("POST", kRefresh, c.refresh);
    // The recorded events add up over the whole loop, so each case is judged by the difference
    // from this count.
    const std::size_t events_before = events_->count("session-expired");

    auto r = authorized_get(*app_, kPath);
    std::string got = r ? r->dump() : r.error();
    EXPECT_EQ(got.substr(0, c.result.size()), c.result);
    auto reqs = service.requests();
    EXPECT_EQ(reqs.size(), c.requests);
    EXPECT_EQ(events_->count("session-expired") - events_before, c.expired_events);
    EXPECT_EQ(token(kAccessTokenEntry), c.access_after);
    EXPECT_EQ(token(kRefreshTokenEntry), c.refresh_after);
    // The case without a token sends nothing, and reading reqs[0] below would then go past the end
    // of an empty list.
    if (reqs.empty()) continue;
    EXPECT_EQ(reqs[0].target, kPath);  // one slash between base and path
    EXPECT_EQ(reqs[0].headers["authorization"], "Bearer access-1");
    EXPECT_EQ(reqs[0].headers.count("x-client-type"), 0u);
    // Three requests mean first attempt, refresh and retry, in that order. The refresh identifies
    // itself by the token in its body and a client type header, and carries no bearer token, which
    // may be the very one just refused.
    if (reqs.size() == 3) {
      EXPECT_EQ(reqs[1].headers["x-client-type"], "orlo-desktop");
      EXPECT_EQ(reqs[1].headers.count("authorization"), 0u);
      EXPECT_EQ(json::parse(reqs[1].body), json({{"refresh", "refresh-1"}}));
      // The retry carries the refreshed token (gone since where the retry was refused).
      EXPECT_EQ(reqs[2].headers["authorization"], "Bearer " + (c.access_after == "<none>" ? "access-2" : c.access_after));
    }
  }
}

// A refusal quotes the start of the service's words, never megabytes of them.
TEST_F(Authorized, ARefusalsBodyIsQuotedAsAShortExcerpt) {
  store_session();
  // The body is 8 * 1024 * 1024 = 8388608 bytes of one letter, far beyond what an error text may
  // hold.
  service_.on("GET", kPath, {{.status = 500, .body = std::string(8u << 20, 'e'), .content_type = "text/plain"}});
  auto r = authorized_get(*app_, kPath);
  ASSERT_FALSE(r);
  EXPECT_TRUE(r.error().starts_with("The service refused the request (500 Internal Server Error) (details: eeee")) << r.error().substr(0, 80);
  // Twice the excerpt limit leaves room for the fixed words around the quoted part. The body is
  // plain ASCII, so bytes and characters count the same here.
  EXPECT_LE(r.error().size(), 2 * orlo::utf8::kPeerTextChars);
}

TEST_F(Authorized, PostSendsTheSameBodyOnTheRetry) {
  store_session();
  service_.on("POST", kPath, {{.status = 401}, ok_json({{"ok", true}})});
  // No refresh token comes back, which is enough for the retry: only the access token is needed to
  // repeat the request.
  service_.on("POST", kRefresh, {ok_json({{"access", "access-2"}})});
  const json body = {{"report", "monthly"}, {"to", "ada@example.com"}};
  auto r = authorized_post_json(*app_, kPath, body);
  ASSERT_TRUE(r) << r.error();
  // Filtered by method and path, so the refresh, which is a POST as well, does not count among the
  // two.
  auto posts = service_.requests_to("POST", kPath);
  ASSERT_EQ(posts.size(), 2u);
  for (auto& p : posts) {
    EXPECT_EQ(json::parse(p.body), body);
    EXPECT_EQ(p.headers["content-type"], "application/json");
  }
}

TEST_F(Authorized, ConcurrentRefusalsShareOneRefresh) {
  store_session();
  // Every caller's first attempt is refused; the refresh is slow enough for all to meet it.
  service_.on("GET", kPath,
              {{.status = 401}, {.status = 401}, {.status = 401}, {.status = 401}, ok_json(json::object())});
  // The 300 ms delay keeps the first refresh open while the other threads receive their 401s. They
  // must wait for its result; a refresh of their own would show up in the count below.
  service_.on(
      "POST", kRefresh,
      {{.status = 200, .body = json({{"access", "access-2"}}).dump(), .delay = std::chrono::milliseconds(300)}});
  std::vector<std::thread> callers;
  // Raised from four threads at once, hence atomic; it is read only after all of them are joined.
  std::atomic<int> succeeded{0};
  for (int i = 0; i < 4; ++i)
    callers.emplace_back([&] {
      if (authorized_get(*app_, kPath)) ++succeeded;
    });
  for (auto& t : callers) t.join();
  EXPECT_EQ(succeeded.load(), 4);
  EXPECT_EQ(service_.requests_to("POST", kRefresh).size(), 1u);
  for (auto& r : service_.requests_to("GET", kPath))
    EXPECT_TRUE(r.headers["authorization"] == "Bearer access-1" || r.headers["authorization"] == "Bearer access-2");
  // A later 401 for the old token uses the new one without asking again.
  service_.on("GET", kPath, {ok_json(json::object())});
  // The last argument names the access token that was refused. The keystore already holds
  // access-2, which differs from it, so the stored token is the answer and the count of refresh
  // requests stays at one.
  auto outcome = refresh_session(*app_, service_.origin(), std::string("access-1"));
  EXPECT_EQ(outcome.kind, RefreshKind::Ok);
  EXPECT_EQ(outcome.token, "access-2");
  EXPECT_EQ(service_.requests_to("POST", kRefresh).size(), 1u);
}

TEST_F(Authorized, SessionExpiredIsAnnouncedOncePerSession) {
  store_session();
  service_.on("GET", kPath, {{.status = 401}});
  // A 400 counts as a refusal here because its body says that the token is not valid; a 400 about
  // something else would keep the session.
  service_.on("POST", kRefresh, {{.status = 400, .body = R"({"detail":"token not valid"})"}});
  // The first call meets the 401 and the refused refresh, which removes the tokens and sends the
  // event. The second and third find no token, fail before any request and so announce nothing
  // more.
  for (int i = 0; i < 3; ++i) EXPECT_FALSE(authorized_get(*app_, kPath));
  EXPECT_EQ(events_->count("session-expired"), 1u);
  // New tokens make a new session, whose end is announced again: the total goes from 1 to 2.
  store_session("access-9", "refresh-9");  // a new sign-in
  EXPECT_FALSE(authorized_get(*app_, kPath));
  EXPECT_EQ(events_->count("session-expired"), 2u);
}

TEST_F(Authorized, UnreachableServiceKeepsTheSession) {
  store_session();
  service_.on("GET", kPath, {{.status = 401}});
  // The refresh goes to a closed port.
  ASSERT_TRUE(orlo::db::set_setting(*app_, "api_base_url", "http://127.0.0.1:9"));
  auto r = refresh_access_token(*app_, "http://127.0.0.1:9");
  ASSERT_FALSE(r);
  // An unreachable service says nothing about the token, so the error must not be the text that
  // tells the user to log in again.
  EXPECT_NE(r.error(), kSessionExpiredText);
  EXPECT_EQ(token(kAccessTokenEntry), "access-1");
  EXPECT_EQ(events_->count("session-expired"), 0u);
}

TEST_F(Authorized, PlainHttpBaseUrlSendsNoToken) {
  store_session();
  // A session is stored, so a missing token cannot be the cause of the failure; the error has to
  // name the base URL.
  ASSERT_TRUE(orlo::db::set_setting(*app_, "api_base_url", "http://service.example"));
  auto r = authorized_get(*app_, kPath);
  ASSERT_FALSE(r);
  EXPECT_NE(r.error().find("Invalid base URL"), std::string::npos) << r.error();
}

// Only an answer that says the refresh token is not valid refuses it; the others keep the
// session, and those that ask to be asked again later say after how long.
TEST_F(Authorized, OnlyAnAnswerThatTheTokenIsNotValidRefusesTheRefresh) {
  using std::chrono::milliseconds;
  using std::chrono::seconds;
  // The three settings lie far apart so that each result shows its source: no readable Retry-After
  // gives 1234 ms, "0" is raised to the 1000 ms floor, the twenty-digit number is cut to 600 s,
  // and "7" passes unchanged as 7 s.
  orlo::build_config().refresh_retry_wait = milliseconds(1234);
  orlo::build_config().refresh_retry_max = seconds(600);
  orlo::build_config().refresh_retry_floor = milliseconds(1000);
  // An HTTP date half a minute ahead.
  const std::time_t ahead = std::time(nullptr) + 30;
  std::tm tm{};
  ::gmtime_r(&ahead, &tm);
  char date[64];
  // Writes the form an HTTP date has, always in GMT. The day and month names come from the C
  // locale, which gives the English ones the format requires; the 29 characters and the terminator
  // fit the buffer.
  std::strftime(date, sizeof date, "%a, %d %b %Y %H:%M:%S GMT", &tm);
  struct Case {
    const char* name;
    HttpResponse answer;
    RefreshKind kind;
    // Both empty means that no wait may be given. The date case allows 28 to 30 s, because the
    // date has whole seconds only and is made once before the loop, so time spent on earlier cases
    // comes off the half minute.
    std::optional<milliseconds> retry_min, retry_max;  // the wait asked for, within these
  };
  using H = std::vector<std::pair<std::string, std::string>>;
  const std::optional<milliseconds> none;
  // clang-format off
  const std::vector<Case> cases = {
      {"401", {.status = 401, .body = "{}"}, RefreshKind::Refused, none, none},
      {"403", {.status = 403, .body = "{}"}, RefreshKind::Refused, none, none},
      {"400 invalid_grant", {.status = 400, .body = R"({"error":"invalid_grant"})"}, RefreshKind::Refused, none, none},
      {"400 token not valid", {.status = 400, .body = R"({"detail":"Token is invalid or expired","code":"token_not_valid"})"},
       RefreshKind::Refused, none, none},
      {"400 about something else", {.status = 400, .body = R"({"error":"malformed body"})"}, RefreshKind::Unavailable, none, none},
      {"404", {.status = 404, .body = "not here"}, RefreshKind::Unavailable, none, none},
      {"408", {.status = 408}, RefreshKind::Unavailable, milliseconds(1234), milliseconds(1234)},
      {"429 Retry-After seconds", {.status = 429, .headers = H{{"Retry-After", "7"}}}, RefreshKind::Unavailable, seconds(7), seconds(7)},
      {"429 Retry-After date", {.status = 429, .headers = H{{"Retry-After", date}}}, RefreshKind::Unavailable, seconds(28), seconds(30)},
      {"429 Retry-After past the bound", {.status = 429, .headers = H{{"Retry-After", "99999999999999999999"}}},
       RefreshKind::Unavailable, seconds(600), seconds(600)},
      {"429 Retry-After 0: the floor", {.status = 429, .headers = H{{"Retry-After", "0"}}}, RefreshKind::Unavailable,
       seconds(1), seconds(1)},
      {"503 Retry-After a date long past: the floor", {.status = 503, .headers = H{{"Retry-After", "Wed, 21 Oct 2015 07:28:00 GMT"}}},
       RefreshKind::Unavailable, seconds(1), seconds(1)},
      {"503", {.status = 503}, RefreshKind::Unavailable, milliseconds(1234), milliseconds(1234)},
      {"503 Retry-After unreadable", {.status = 503, .headers = H{{"Retry-After", "soon"}}}, RefreshKind::Unavailable,
       milliseconds(1234), milliseconds(1234)},
  };
  // clang-format on
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    orlo::testing::FakeService service;
    ASSERT_TRUE(orlo::db::set_setting(*app_, "api_base_url", service.origin()));
    // Stored again for every case, so that none depends on what the previous answer did to the
    // tokens.
    store_session();
    service.on("POST", kRefresh, {c.answer});
    const RefreshOutcome outcome = refresh_session(*app_, service.origin());
    EXPECT_EQ(outcome.kind, c.kind) << outcome.detail;
    EXPECT_EQ(outcome.retry_after.has_value(), c.retry_min.has_value());
    // The check above does not stop the case when it fails, so both values are tested before they
    // are read.
    if (outcome.retry_after && c.retry_min) {
      EXPECT_GE(*outcome.retry_after, *c.retry_min);
      EXPECT_LE(*outcome.retry_after, *c.retry_max);
    }
  }
}
