// Sign-in, the one-time code and device registration through the dispatcher, against a
// scripted service.
#include "account/sign_in.hpp"

#include <gtest/gtest.h>

#include "account/account_fixture.hpp"
#include "account/device.hpp"

using namespace orlo::account;
using orlo::testing::HttpResponse;
using json = nlohmann::json;

namespace {

constexpr const char* kLogin = "/api/auth/token/";
constexpr const char* kRegister = "/api/orlo/devices/register/";
constexpr const char* kVerify = "/api/users/verify-otp/";
constexpr const char* kResend = "/api/users/resend-otp/";

HttpResponse ok_json(const json& body) { return {.status = 200, .body = body.dump()}; }
const json kTokens = {{"access_token", "access-1"}, {"refresh_token", "refresh-1"}};

class SignIn : public orlo::testing::AccountTest {
 protected:
  void SetUp() override {
    AccountTest::SetUp();
    // The sync that a sign-in starts finds an empty account.
    service_.on_json("GET", "/api/orlo/clients/?scope=personal", json::array());
    service_.on_json("GET", "/api/orlo/sync/", json::object());
    service_.on_json("GET", "/api/orlo/insights/", json::array());
  }
  void forget_everything() {
    orlo::db::keystore_delete(kAccessTokenEntry);
    orlo::db::keystore_delete(kRefreshTokenEntry);
    settings()->remove(kAuthUserKey);
    settings()->remove(kPendingEmailKey);
  }
};

}  // namespace

TEST_F(SignIn, LoginAnswers) {
  struct Case {
    const char* name;
    HttpResponse login;
    bool ok;
    std::string answer;  // error text, or the answer's `authenticated`/`otp_required` shape
    bool session_after;
    bool pending_after;
  };
  // clang-format off
  const std::vector<Case> cases = {
      {"refused with an error object", {.status = 401, .body = R"({"error":"Invalid credentials"})"}, false,
       "Invalid credentials", false, false},
      {"refused with HTML", {.status = 401, .body = "<html>no</html>", .content_type = "text/html"}, false,
       "Login failed (401 Unauthorized)", false, false},
      {"answer not JSON", {.status = 200, .body = "<html>"}, false, "Failed to parse login response: ", false, false},
      {"code needed but no tokens", ok_json({{"otpRequired", true}}), false, "Missing access_token in response", false,
       false},
      {"no refresh token", ok_json({{"access_token", "a"}}), false, "Missing refresh_token in response", false, false},
      {"code needed", ok_json({{"access_token", "a"}, {"refresh_token", "r"}, {"otpRequired", true}}), true,
       R"({"otp_required":true,"authenticated":false,"user":null,"base_url":"BASE"})", false, true},
      {"signed in", ok_json({{"access_token", "access-1"}, {"refresh_token", "refresh-1"}, {"otpRequired", "yes"},
                             {"user", {{"id", 42}, {"email", "ada@example.com"}, {"first_name", 3}}}}),
       true,
       R"({"authenticated":true,"user":{"id":"42","email":"ada@example.com","first_name":"","last_name":"","client_id":null,"client_name":null},"base_url":"BASE"})",
       true, false},
  };
  // clang-format on
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    forget_everything();
    service_.on("POST", kLogin, {c.login});
    service_.on("POST", kRegister, {{.status = 201}});
    const auto registrations = service_.requests_to("POST", kRegister).size();
    auto [ok, answer] = call("auth_login", {{"email", " Ada@Example.com"}, {"password", "p\"w"}});
    ASSERT_EQ(ok, c.ok) << answer;
    std::string expected = c.answer;
    if (auto at = expected.find("BASE"); at != std::string::npos) expected.replace(at, 4, service_.origin());
    if (ok)
      EXPECT_EQ(answer.dump(), expected);
    else
      EXPECT_EQ(answer.get<std::string>().substr(0, expected.size()), expected);
    EXPECT_EQ(orlo::db::keystore_has(kAccessTokenEntry), c.session_after);
    EXPECT_EQ(settings()->has(kAuthUserKey), c.session_after);
    EXPECT_EQ(orlo::db::get_setting(*app_, kPendingEmailKey).has_value(), c.pending_after);
    EXPECT_EQ(service_.requests_to("POST", kRegister).size() - registrations, c.session_after ? 1u : 0u);
  }
  auto login = service_.requests_to("POST", kLogin).back();
  EXPECT_EQ(json::parse(login.body), json({{"username", " Ada@Example.com"}, {"password", "p\"w"}}));
  EXPECT_EQ(login.headers["x-client-type"], "orlo-desktop");
  EXPECT_EQ(orlo::db::get_setting(*app_, kPendingEmailKey), std::nullopt);

  auto reg = service_.requests_to("POST", kRegister).back();
  EXPECT_EQ(reg.headers["authorization"], "Bearer access-1");
  EXPECT_EQ(reg.headers.count("x-client-type"), 0u);
  json body = json::parse(reg.body);
  EXPECT_EQ(body["device_id"], *orlo::db::get_setting(*app_, "device_id"));
  EXPECT_EQ(body["device_name"], device_name());
  EXPECT_EQ(body["app_version"], "0.1.0");
  // The sign-in starts one sync of its own.
  EXPECT_TRUE(events_->wait_for("sync-complete"));
}

TEST_F(SignIn, DeviceRegistrationOutcomes) {
  struct Case {
    const char* name;
    HttpResponse answer;
    bool signed_in;
    std::string error;
    json conflict;  // the device-conflict payload, or null when none
  };
  // clang-format off
  const std::vector<Case> cases = {
      {"409 with message and device", {.status = 409, .body = R"({"message":"Busy","active_device":{"name":"Laptop"}})"},
       false, "Busy", {{"message", "Busy"}, {"active_device", {{"name", "Laptop"}}}}},
      {"409 with empty body", {.status = 409}, false, kDeviceConflictText,
       {{"message", kDeviceConflictText}, {"active_device", nullptr}}},
      {"500 is not fatal", {.status = 500}, true, "", nullptr},
      {"slow answer is not fatal", {.status = 201, .delay = std::chrono::milliseconds(1500)}, true, "", nullptr},
  };
  // clang-format on
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    forget_everything();
    service_.on("POST", kLogin, {ok_json(kTokens)});
    service_.on("POST", kRegister, {c.answer});
    const auto conflicts = events_->count("device-conflict");
    auto [ok, answer] = call("auth_login", {{"email", "a@b.c"}, {"password", "p"}});
    EXPECT_EQ(ok, c.signed_in) << answer;
    if (!ok) {
      EXPECT_EQ(answer, c.error);
    }
    EXPECT_EQ(orlo::db::keystore_has(kAccessTokenEntry), c.signed_in);
    EXPECT_EQ(orlo::db::keystore_has(kRefreshTokenEntry), c.signed_in);
    EXPECT_EQ(settings()->has(kAuthUserKey), c.signed_in);
    if (c.conflict.is_null()) {
      EXPECT_EQ(events_->count("device-conflict"), conflicts);
    } else {
      ASSERT_EQ(events_->count("device-conflict"), conflicts + 1);
      EXPECT_EQ(events_->named("device-conflict").back(), c.conflict);
    }
  }
}

TEST_F(SignIn, OneTimeCode) {
  struct Case {
    const char* name;
    const char* command;
    HttpResponse answer;
    bool ok;
    std::string result;  // the error text (a prefix), or "" for success
    bool pending_after;
  };
  // clang-format off
  const std::vector<Case> cases = {
      {"wrong code with detail", "auth_verify_otp", {.status = 400, .body = R"({"detail":"Invalid code"})"}, false,
       "Invalid code", true},
      {"first key not a text", "auth_verify_otp", {.status = 400, .body = R"({"error":{"x":1},"detail":"d"})"}, false,
       "OTP verification failed (400 Bad Request)", true},
      {"HTML refusal", "auth_verify_otp", {.status = 502, .body = "<html>", .content_type = "text/html"}, false,
       "OTP verification failed (502 Bad Gateway)", true},
      {"unknown status", "auth_verify_otp", {.status = 599}, false, "OTP verification failed (599 <unknown status code>)",
       true},
      {"no refresh token", "auth_verify_otp", ok_json({{"access_token", "a"}}), false,
       "Missing refresh_token in OTP response", true},
      {"not JSON", "auth_verify_otp", {.status = 200, .body = "ok"}, false, "Failed to parse OTP response: ", true},
      {"resend refused", "auth_resend_otp", {.status = 429, .body = "slow down", .content_type = "text/plain"}, false,
       "Resend OTP failed (429 Too Many Requests): slow down", true},
      {"resend accepted", "auth_resend_otp", {.status = 200}, true, "", true},
      {"code accepted", "auth_verify_otp", ok_json(kTokens), true, "", false},
  };
  // clang-format on
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    forget_everything();
    ASSERT_TRUE(orlo::db::set_setting(*app_, kPendingEmailKey, "ada@example.com"));
    const std::string path = std::string(c.command) == "auth_verify_otp" ? kVerify : kResend;
    service_.on("POST", path, {c.answer});
    service_.on("POST", kRegister, {{.status = 201}});
    json args = path == kVerify ? json{{"otp", "123456"}} : json::object();
    auto [ok, answer] = call(c.command, args);
    ASSERT_EQ(ok, c.ok) << answer;
    if (!ok) {
      EXPECT_EQ(answer.get<std::string>().substr(0, c.result.size()), c.result);
    }
    EXPECT_EQ(orlo::db::get_setting(*app_, kPendingEmailKey).has_value(), c.pending_after);
    auto sent = service_.requests_to("POST", path).back();
    EXPECT_EQ(sent.headers.count("x-client-type"), 0u);
    EXPECT_EQ(sent.headers.count("authorization"), 0u);
  }
  EXPECT_EQ(json::parse(service_.requests_to("POST", kVerify).back().body),
            json({{"username", "ada@example.com"}, {"otp", "123456"}}));
  EXPECT_EQ(json::parse(service_.requests_to("POST", kResend).back().body), json({{"username", "ada@example.com"}}));
  // The accepted code signed in: user null gives empty texts.
  auto [ok, state] = call("auth_get_state");
  EXPECT_EQ(state["authenticated"], true);
  EXPECT_EQ(state["user"]["email"], "");

  // Without a pending sign-in nothing leaves the machine.
  // (Device registration after the accepted code runs in the background, so
  // only the code endpoints are counted.)
  forget_everything();
  const auto code_requests = [&] {
    return service_.requests_to("POST", kVerify).size() + service_.requests_to("POST", kResend).size();
  };
  const auto before = code_requests();
  for (const char* cmd : {"auth_verify_otp", "auth_resend_otp"}) {
    auto [failed_ok, text] = call(cmd, {{"otp", "1"}});
    EXPECT_FALSE(failed_ok);
    EXPECT_EQ(text, "No pending login. Please start over.");
  }
  EXPECT_EQ(code_requests(), before);
}
