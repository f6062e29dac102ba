// What a telemetry entry never carries: tokens, passwords and quoted answer bodies.
#include "account/telemetry_scrub.hpp"

#include <gtest/gtest.h>

#include "account/telemetry.hpp"

using orlo::account::scrub_telemetry_text;

TEST(TelemetryScrub, TokensPasswordsAndBodiesAreRemoved) {
  struct Case {
    const char* text;
    const char* scrubbed;
  };
  const std::vector<Case> cases = {
      {"plain words stay", "plain words stay"},
      {"Authorization: Bearer abc.DEF-123_x~y/z= rest", "Authorization: Bearer [redacted] rest"},
      {"token eyJhbGciOi.eyJzdWIiOjF9.c2lnbmF0dXJl end", "token [redacted] end"},
      {"eyJonly.onedot stays", "eyJonly.onedot stays"},
      {R"(sent {"refresh": "r-1\"x", "password":"pw", "name":"Ada"})",
       R"(sent {"refresh": "[redacted]", "password":"[redacted]", "name":"Ada"})"},
      {R"({"access_token":"a","refresh_token" : "b","otp":"123456"})",
       R"({"access_token":"[redacted]","refresh_token" : "[redacted]","otp":"[redacted]"})"},
      {"sync_clients FAILED: Request failed (500 Internal Server Error): <html>client names</html>",
       "sync_clients FAILED: Request failed (500 Internal Server Error): [response body removed]"},
      {"Resend OTP failed (429 Too Many Requests): {\"detail\":\"x\"}",
       "Resend OTP failed (429 Too Many Requests): [response body removed]"},
      {"Login failed (401 Unauthorized)", "Login failed (401 Unauthorized)"},
      {"Request failed: error sending request: Couldn't connect to server",
       "Request failed: error sending request: Couldn't connect to server"},
  };
  for (const auto& c : cases) EXPECT_EQ(scrub_telemetry_text(c.text), c.scrubbed) << c.text;
}

TEST(TelemetryScrub, QueuedEntriesAreScrubbedBeforeTheyAreCut) {
  orlo::account::clear_telemetry_queue();
  orlo::account::queue_telemetry_log("ERROR", "Request failed (404 Not Found): " + std::string(600, 'b'), "m");
  auto q = orlo::account::telemetry_queue_snapshot();
  ASSERT_EQ(q.size(), 1u);
  EXPECT_EQ(q[0].message, "Request failed (404 Not Found): [response body removed]");
  orlo::account::clear_telemetry_queue();
}
