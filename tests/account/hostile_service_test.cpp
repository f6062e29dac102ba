// A hostile web service answering the sign-in: cut, malformed, deeply nested, huge, endless,
// not UTF-8, a huge refusal, no answer at all or one that falls silent; each ends the call
// with a bounded error text within the time-out, no session is begun, and the program
// answers other calls meanwhile.
#include <gtest/gtest.h>

#include <future>
#include <thread>

#include "account/account_fixture.hpp"
#include "support/hostile_peer.hpp"

namespace {

using orlo::build_config;
using orlo::testing::HoldGate;
using orlo::testing::HttpResponse;
using json = nlohmann::json;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// Sign-ins run against the fixture's scripted service_. The first test varies the form of one
// answer and checks error text and time; the second holds many sign-ins open at once and times an
// unrelated command.
class ServiceHostile : public orlo::testing::AccountTest {};

TEST_F(ServiceHostile, EveryHostileSignInAnswerEndsWithABoundedErrorInTime) {
  struct Case {
    std::string name;
    // A function rather than a ready response, because the stalled answer needs the gate made for
    // its own round.
    std::function<HttpResponse(HoldGate&)> answer;
    std::string error;
  };
  // Lacks its closing brace. The first 20 characters are {"access_token":"a", and the first 10
  // stop inside the key, at {"access_t.
  const std::string tokens = R"({"access_token":"a","refresh_token":"r")";
  const std::vector<Case> cases = {
      {"truncated", [&](auto&) { return HttpResponse{200, tokens.substr(0, 20)}; }, "Failed to parse login response: "},
      {"cut off",
       [&](auto&) {
         HttpResponse r;
         r.stream = [&](const auto& write) { write(tokens.substr(0, 20)); };
         // The connection breaks after 20 characters, so the request itself fails. The truncated
         // case sends the same 20 as a complete response and fails in the parser instead.
         r.break_off = true;
         return r;
       },
       "Login request failed: "},
      {"malformed", [](auto&) { return HttpResponse{200, "{access_token: a,}"}; }, "Failed to parse login response: "},
      {"deeply nested", [](auto&) { return HttpResponse{200, orlo::testing::deeply_nested()}; },
       "Failed to parse login response: "},
      {"huge", [](auto&) { return HttpResponse{200, "[\"" + std::string(2 << 20, 'h') + "\"]"}; },
       "Login request failed: the server's answer was not read: it exceeds 1048576 bytes"},
      {"endless",
       [](auto&) {
         HttpResponse r;
         r.stream = [](const auto& write) {
           const std::string block(64 * 1024, ' ');
           // A false result from write ends the loop early. 16 blocks of 65536 bytes make exactly
           // 1048576, so the 17th passes the limit.
           for (int i = 0; i < 10'000 && write(block); ++i) {
           }
         };
         return r;
       },
       "Login request failed: the server's answer was not read: it exceeds 1048576 bytes"},
      {"invalid UTF-8", [](auto&) { return HttpResponse{200, R"({"access_token":"\xff\xfe","refresh_token":"r"})"}; },
       "Failed to parse login response: "},
      {"refusal not UTF-8", [](auto&) { return HttpResponse{401, "{\"error\":\"\xff\xc0 no\"}"}; },
       "Login failed (401 Unauthorized)"},
      {"huge refusal", [](auto&) { return HttpResponse{401, json{{"error", std::string(1 << 19, 'e')}}.dump()}; },
       "eeee"},
      {"no answer", [](auto&) { return HttpResponse{.delay = 1500ms}; }, "Login request failed: "},
      {"silent half way", [&](HoldGate& gate) { return gate.stalled(tokens.substr(0, 10)); }, "Login request failed: "},
  };
  build_config().http_timeout = 500ms;
  // The figure quoted in the size errors. The huge answer holds over 2097152 bytes and is refused;
  // the huge refusal holds about 524288, fits, and has to be shortened in the error text.
  build_config().http_max_body = 1 << 20;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    HoldGate gate;
    service_.on("POST", "/api/auth/token/", {c.answer(gate)});
    const auto t0 = Clock::now();
    auto login = std::async(std::launch::async, [&] {
      return call("auth_login", {{"email", "ada@example.com"}, {"password", "pw"}});
    });
    // Quick answers may have ended the sign-in by now, and then there is nothing to overlap with.
    // While it is pending, another command has to get through.
    if (login.wait_for(0ms) != std::future_status::ready) {
      auto [ok, state] = call("auth_get_state", json::object(), 2000);
      EXPECT_TRUE(ok) << "another call waited for the stalled sign-in: " << state;
    }
    auto [ok, answer] = login.get();
    orlo::Result<std::string> r = ok ? orlo::Result<std::string>(answer.dump())
                                     : orlo::Result<std::string>(orlo::fail(answer.get<std::string>()));
    // The measured time starts before the sign-in thread and includes the state call made
    // meanwhile; 500ms repeats the configured time-out.
    orlo::testing::expect_short_error(r, c.error, Clock::now() - t0, 500ms);
    EXPECT_FALSE(orlo::db::keystore_has(orlo::account::kAccessTokenEntry));
  }
}

// Sign-ins waiting on a stalled service hold no worker of the run time: with more of them
// than it has workers, other commands still answer at once.
TEST_F(ServiceHostile, StalledSignInsHoldUpNoOtherCommand) {
  HoldGate gate;
  service_.on("POST", "/api/auth/token/", {gate.stalled("{")});
  // Long enough that no sign-in times out while the other command is being measured.
  build_config().http_timeout = 20s;
  // With 4 hardware threads this gives 2 * 8 + 1 = 17, with 16 it gives 2 * 32 + 1 = 65. An
  // unknown count is reported as 0 and also gives 17.
  const std::size_t stalled = 2 * std::max(8u, 2 * std::thread::hardware_concurrency()) + 1;
  std::vector<std::shared_ptr<orlo::testing::RecordedReply>> replies;
  for (std::size_t i = 0; i < stalled; ++i) {
    replies.push_back(std::make_shared<orlo::testing::RecordedReply>());
    auto inv = orlo::testing::make_invocation("auth_login", {{"email", "ada@example.com"}, {"password", "pw"}},
                                              replies.back(), app_);
    ASSERT_TRUE(orlo::core::invoke_handler(inv));
  }
  // The invocations return before their replies, so wait for the requests to reach the service
  // before timing the other command.
  const auto end = Clock::now() + 3s * orlo::testing::kTimeScale;
  while (service_.requests_to("POST", "/api/auth/token/").size() < stalled && Clock::now() < end)
    std::this_thread::sleep_for(5ms);
  const auto t0 = Clock::now();
  auto [ok, state] = call("auth_get_state", json::object(), 5000);
  EXPECT_TRUE(ok) << state;
  EXPECT_LT(Clock::now() - t0, 1s * orlo::testing::kTimeScale) << "the stalled sign-ins held the workers";
  // Lets the stalled answers finish, so that the pending replies arrive before the test ends;
  // whether they report success is not checked.
  gate.release();
  for (auto& r : replies) EXPECT_TRUE(r->wait(10000));
}

}  // namespace
