// The administration client against real local services: addresses, credentials, how each
// status and each kind of silence becomes a result, and where credentials may not go.
#include <gtest/gtest.h>

#include "admin/admin_fixture.hpp"
#include "support/time_scale.hpp"

namespace orlo::testing {
namespace {

// Sends the client's GET, POST, DELETE and tool calls over real HTTP to the two fakes, then checks
// both what the caller gets back and what the fakes recorded. The fixture stores the fakes'
// addresses as settings before each test, so a test about another address overwrites or removes
// that setting first. A scripted answer stays in force until the same method and path, or the same
// tool key, is scripted again. Recorded requests add up over a test, so counts are cumulative and
// the newest request is the last in the list.
class AdminClient : public AdminTest {};

TEST_F(AdminClient, TheDefaultAddressFollowsTheBackendBaseUrl) {
  // The fixture has stored an explicit address, which would hide the default derived from
  // `api_base_url`.
  ASSERT_TRUE(settings()->remove("admin_api_url"));
  ASSERT_TRUE(db::set_setting(*app_, "api_base_url", admin_.origin() + "//"));
  auto [ok, url] = call("admin_get_api_url");
  EXPECT_EQ(url, admin_.origin() + "/api/orlo/admin");
  EXPECT_TRUE(admin::admin_get(*app_, "/tools/"));
  // The fake compares the whole target below its prefix, so a leftover "//" from the base URL
  // would give a count of 0 here.
  EXPECT_EQ(admin_.requests_to("GET", "/tools/").size(), 1u);

  // A stored address is answered as stored; trailing "/"s do not change the requests.
  auto [set, null] = call("admin_set_api_url", {{"url", admin_.api_url() + "//"}});
  ASSERT_TRUE(set) << null;
  auto [read, stored] = call("admin_get_api_url");
  EXPECT_EQ(stored, admin_.api_url() + "//");
  EXPECT_TRUE(admin::admin_get(*app_, "/tools/"));
  EXPECT_EQ(admin_.requests_to("GET", "/tools/").size(), 2u);

  // An empty address is a stored value, not a missing one: it is read back as "" and does not
  // bring the default back, so the request after it fails.
  ASSERT_TRUE(call("admin_set_api_url", {{"url", ""}}).first);
  auto [empty_read, empty] = call("admin_get_api_url");
  EXPECT_EQ(empty, "");
  auto r = admin::admin_get(*app_, "/tools/");
  ASSERT_FALSE(r);
  EXPECT_TRUE(r.error().starts_with("The admin service did not answer: ")) << r.error();
}

// The order of precedence is credential entry, then settings file, then environment; the bearer
// token is independent of the key, and both headers can go out together.
TEST_F(AdminClient, CredentialsComeFromTheFirstSourceThatHoldsOne) {
  struct Case {
    const char* name;
    // For the sources, `nullopt` means "not set at all", while "" is a value that is set. The
    // fifth case depends on this: its empty entry hides both "old-key" and "env-key", so no key is
    // sent.
    std::optional<std::string> entry, setting, env, token;
    std::optional<std::string> want_key, want_auth;
  };
  const Case cases[] = {
      {"nothing anywhere", {}, {}, {}, {}, {}, {}},
      {"the environment only", {}, {}, "env-key", {}, "env-key", {}},
      {"a key left in the settings file", {}, "old-key", "env-key", {}, "old-key", {}},
      {"the credential entry wins", "new-key", "old-key", "env-key", {}, "new-key", {}},
      {"an empty entry switches the key off", "", "old-key", "env-key", {}, {}, {}},
      {"signed in with a key", "new-key", {}, {}, "tok", "new-key", "Bearer tok"},
      {"signed in without a key", {}, {}, {}, "tok", {}, "Bearer tok"},
  };
  for (const auto& c : cases) {
    // The cases share one fixture, so each source is cleared first; otherwise a key from the
    // previous case could satisfy or spoil this one.
    db::keystore_delete(admin::kApiKeyEntry);
    db::keystore_delete(account::kAccessTokenEntry);
    settings()->remove("admin_api_key");
    ::unsetenv(admin::kApiKeyEnv);
    // The entry goes through the command, so the empty text is tested the way the console would
    // store it; the old setting and the token are written directly.
    if (c.entry) {
      auto [ok, answer] = call("admin_set_api_key", {{"key", *c.entry}});
      ASSERT_TRUE(ok) << answer;
    }
    if (c.setting) {
      ASSERT_TRUE(db::set_setting(*app_, "admin_api_key", *c.setting));
    }
    if (c.env) ::setenv(admin::kApiKeyEnv, c.env->c_str(), 1);
    if (c.token) {
      ASSERT_TRUE(db::keystore_set(account::kAccessTokenEntry, *c.token));
    }

    ASSERT_TRUE(admin::admin_get(*app_, "/tools/")) << c.name;
    ASSERT_TRUE(admin::intelligence_tool_execute(*app_, "intelligence.revenue", json::object())) << c.name;
    // Both services must receive the same credentials, so the newest request at each fake is held
    // to the same expectations.
    for (const auto& seen : {admin_.requests().back(), intel_.requests().back()}) {
      auto h = seen.headers;
      // Comparing optionals keeps an absent header apart from an empty one: sending `x-api-key`
      // with no text would fail the cases that expect `nullopt`.
      EXPECT_EQ(h.count("x-api-key") ? std::optional(h["x-api-key"]) : std::nullopt, c.want_key) << c.name;
      EXPECT_EQ(h.count("authorization") ? std::optional(h["authorization"]) : std::nullopt, c.want_auth) << c.name;
      EXPECT_EQ(h.count("x-client-type"), 0u) << c.name;
    }
  }
}

TEST_F(AdminClient, EachStatusBecomesAValueOrTheServicesErrorText) {
  struct Case {
    const char* name;
    const char* method;  // GET, POST, DELETE or TOOL (the intelligence service)
    HttpResponse answer;
    std::string want;  // the value's JSON, or the error text
  };
  // Only a 2xx answer yields a value, and GET, POST and TOOL also need a body that parses: 204
  // with an empty body is an error for GET but "done" for DELETE. DELETE also takes 404 as done,
  // since the item is gone either way, but not 403 or 500.
  const Case cases[] = {
      {"GET 200 null", "GET", {.status = 200, .body = "null"}, "null"},
      {"GET 204 empty", "GET", {.status = 204, .body = ""}, "The service's answer could not be read (details: not valid JSON (the text is empty))"},
      {"GET 200 not JSON", "GET", {.status = 200, .body = "<html>"}, "The service's answer could not be read (details: not valid JSON (at byte 1): `<html>`)"},
      {"GET 404", "GET", {.status = 404, .body = "{}"}, "The admin service refused the request (details: 404 Not Found)"},
      {"GET 302 is not followed", "GET",
       {.status = 302, .body = "", .headers = {{"Location", "http://127.0.0.2:1/steal"}}},
       "The admin service refused the request (details: 302 Found)"},
      {"GET 599", "GET", {.status = 599, .body = ""}, "The admin service refused the request (details: 599 <unknown status code>)"},
      {"POST 201", "POST", {.status = 201, .body = R"({"id":"m1"})"}, R"({"id":"m1"})"},
      {"POST 500", "POST", {.status = 500, .body = ""}, "The admin service refused the request (details: 500 Internal Server Error)"},
      {"DELETE 204", "DELETE", {.status = 204, .body = ""}, "done"},
      {"DELETE 404: already gone", "DELETE", {.status = 404, .body = ""}, "done"},
      {"DELETE 500 is not done", "DELETE", {.status = 500, .body = ""}, "The admin service refused the request (details: 500 Internal Server Error)"},
      {"DELETE 403 is not done", "DELETE", {.status = 403, .body = ""}, "The admin service refused the request (details: 403 Forbidden)"},
      {"TOOL 200", "TOOL", {.status = 200, .body = "[1]"}, "[1]"},
      {"TOOL 503", "TOOL", {.status = 503, .body = ""}, "The admin service refused the request (details: 503 Service Unavailable)"},
      {"TOOL empty", "TOOL", {.status = 200, .body = ""}, "The service's answer could not be read (details: not valid JSON (the text is empty))"},
  };
  for (const auto& c : cases) {
    const std::string m = c.method;
    std::string got;
    // Tools are scripted by key on the intelligence fake, the other methods by path on the
    // administration fake. Each case replaces the previous answer for "k" or for its method on
    // "/x/".
    if (m == "TOOL") {
      intel_.script("k", c.answer);
      auto r = admin::intelligence_tool_execute(*app_, "k", json::object());
      got = r ? r->dump() : r.error();
    } else if (m == "DELETE") {
      admin_.script("DELETE", "/x/", c.answer);
      auto r = admin::admin_delete(*app_, "/x/");
      // A successful delete carries no value to compare, so a fixed word stands for it.
      got = r ? "done" : r.error();
    } else {
      admin_.script(m, "/x/", c.answer);
      auto r = m == "GET" ? admin::admin_get(*app_, "/x/") : admin::admin_post(*app_, "/x/", json::object());
      got = r ? r->dump() : r.error();
    }
    if (c.want.ends_with(": "))
      EXPECT_TRUE(got.starts_with(c.want) && got.size() > c.want.size()) << c.name << ": " << got;
    else
      EXPECT_EQ(got, c.want) << c.name;
  }
}

TEST_F(AdminClient, SilentAndAbsentServicesAreUnreachable) {
  // Nothing listens: refused at once.
  ASSERT_TRUE(db::set_setting(*app_, "fastapi_url", refused_origin()));
  // The time is taken to show that a refused connection is reported at once and does not wait for
  // a time-out to run out; `kTimeScale` stretches the limit.
  const auto start = std::chrono::steady_clock::now();
  auto refused = admin::intelligence_tool_execute(*app_, "intelligence.revenue", json::object());
  ASSERT_FALSE(refused);
  EXPECT_TRUE(refused.error().starts_with("The admin service did not answer: ")) << refused.error();
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(300) * kTimeScale);

  // A service that never answers: each method's own bound.
  admin_.script("GET", "/slow/", {.status = 200, .body = "{}", .delay = std::chrono::milliseconds(1000)});
  // 600 ms lies between the fixture's GET bound of 400 ms and its POST bound of 800 ms, so this
  // POST succeeds only if it has its own, longer bound. The GET's 1000 ms is beyond its bound.
  admin_.script("POST", "/slow/", {.status = 200, .body = "{}", .delay = std::chrono::milliseconds(600)});
  auto get = admin::admin_get(*app_, "/slow/");
  ASSERT_FALSE(get);
  EXPECT_TRUE(get.error().starts_with("The admin service did not answer: ")) << get.error();
  // The POST's longer bound lets the same delay through.
  EXPECT_TRUE(admin::admin_post(*app_, "/slow/", json::object()));
}

TEST_F(AdminClient, CredentialsGoOnlyToHttpsOrLoopbackAddresses) {
  // Both kinds of credential are present, so every request below would carry them if it were sent.
  ASSERT_TRUE(db::keystore_set(account::kAccessTokenEntry, "tok"));
  ASSERT_TRUE(call("admin_set_api_key", {{"key", "secret-key"}}).first);
  // One address fails by host (plain http away from loopback), one by scheme although its host is
  // loopback, and one cannot be parsed. The command stores all three; the refusal comes when a
  // request is made.
  for (std::string url : {"http://10.0.0.1:9/api", "ftp://127.0.0.1/x", "not a url"}) {
    ASSERT_TRUE(call("admin_set_api_url", {{"url", url}}).first);
    auto r = admin::admin_get(*app_, "/tools/");
    ASSERT_FALSE(r) << url;
    // The words after the colon matter: a connection that was tried and failed would share only
    // the first part of this text.
    EXPECT_TRUE(r.error().starts_with("The admin service did not answer: Invalid base URL")) << r.error();
    EXPECT_EQ(r.error().find("secret-key"), std::string::npos);
  }
  // The intelligence service has its own address setting, so the same rule is checked there
  // separately.
  ASSERT_TRUE(db::set_setting(*app_, "fastapi_url", "http://192.0.2.1:65432"));
  auto r = admin::intelligence_tool_execute(*app_, "intelligence.revenue", json::object());
  ASSERT_FALSE(r);
  EXPECT_TRUE(r.error().starts_with("The admin service did not answer: Invalid base URL")) << r.error();
}

TEST_F(AdminClient, ThePathSegmentOfAToolKeyIsEncodedOrRefused) {
  EXPECT_TRUE(admin::intelligence_tool_execute(*app_, "a/b?c#d", json::object()));
  // Left as they are, "/" would add a path segment, "?" would start a query and "#" would cut off
  // the rest, so "/execute" would no longer end the path of the intended tool.
  EXPECT_EQ(intel_.requests().back().target, "/orlo/tools/a%2Fb%3Fc%23d/execute");
  const auto before = intel_.requests().size();
  // Percent-encoding cannot help these keys: the empty text leaves nothing between the slashes,
  // and dots are not encoded, so "." and ".." would still be read as relative path steps.
  for (std::string key : {"", ".", ".."}) {
    auto r = admin::intelligence_tool_execute(*app_, key, json::object());
    ASSERT_FALSE(r) << key;
    EXPECT_EQ(r.error(), "Invalid tool key: the empty text, \".\" and \"..\" cannot be a path segment");
  }
  // An unchanged count shows that the keys were refused before anything was sent.
  EXPECT_EQ(intel_.requests().size(), before);
}

}  // namespace
}  // namespace orlo::testing
