// Feedback to the service's fixed feedback endpoint, and the trace it leaves in telemetry.
#include "account/feedback.hpp"

#include <gtest/gtest.h>

#include "account/account_fixture.hpp"
#include "account/telemetry.hpp"

using namespace orlo::account;
using orlo::testing::HttpResponse;
using json = nlohmann::json;

namespace {

class Feedback : public orlo::testing::AccountTest {
 protected:
  void SetUp() override {
    AccountTest::SetUp();
    clear_telemetry_queue();
    set_telemetry_identity(IdentityField::AppVersion, "1.0.2-beta");
    set_telemetry_identity(IdentityField::Platform, "linux");
    set_telemetry_identity(IdentityField::DeviceId, "dev-1");
  }
  void TearDown() override {
    // The identity is process-wide; other suites in this process expect it unset.
    for (auto field : {IdentityField::AppVersion, IdentityField::Platform, IdentityField::DeviceId})
      set_telemetry_identity(field, "");
    clear_telemetry_queue();
    AccountTest::TearDown();
  }
};

}  // namespace

TEST_F(Feedback, OnlyA2xxAnswerDelivers) {
  struct Case {
    const char* name;
    bool signed_in;
    HttpResponse answer;
    bool ok;
  };
  const std::vector<Case> cases = {
      {"signed out", false, {.status = 201}, true},
      {"signed in", true, {.status = 200}, true},
      // A redirect or an error kept nothing: the page must keep the message.
      {"redirect", true, {.status = 308, .headers = {{"Location", "/elsewhere/"}}}, false},
      {"not found", true, {.status = 404}, false},
      {"server error", true, {.status = 500, .body = "{\"detail\": \"down\"}"}, false},
      {"unavailable", true, {.status = 503}, false},
      {"no answer in time", true, {.status = 200, .delay = std::chrono::milliseconds(1500)}, false},
  };
  // The message goes to the service as it is; its trace in telemetry is scrubbed and then cut, so
  // a key across the cut leaves no part of itself behind.
  const std::string message = std::string(190, 'm') + " ghp_FAKEFAKEFAKEFAKEFAKE0123 " + std::string(800, 'm');
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    clear_telemetry_queue();
    // Feedback goes to the fixed origin whatever base URL is set.
    orlo::testing::FakeService fixed;
    orlo::build_config().service_origin = fixed.origin();
    fixed.on("POST", "/api/orlo/feedback/", {c.answer});
    settings()->remove(kAuthUserKey);
    if (c.signed_in) store_session();

    auto [ok, answer] = call("send_feedback", {{"category", "bug"}, {"message", message}});
    ASSERT_EQ(ok, c.ok) << answer;
    auto sent = fixed.requests();
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].headers.count("authorization"), 0u);
    EXPECT_EQ(json::parse(sent[0].body), json({{"email", c.signed_in ? "ada@example.com" : ""},
                                               {"category", "bug"},
                                               {"message", message},
                                               {"app_version", "1.0.2-beta"},
                                               {"platform", "linux"},
                                               {"device_id", "dev-1"}}));
    EXPECT_TRUE(service_.requests().empty());
    auto queued = telemetry_queue_snapshot();
    if (!c.ok) {
      EXPECT_TRUE(answer.get<std::string>().starts_with("Failed to send feedback: ")) << answer;
      EXPECT_TRUE(queued.empty());
      continue;
    }
    ASSERT_EQ(queued.size(), 1u);
    EXPECT_EQ(queued[0].level, "info");
    EXPECT_EQ(queued[0].module, "feedback");
    EXPECT_EQ(queued[0].message, "[feedback] bug: " + std::string(190, 'm') + " [redacted");
  }
}
