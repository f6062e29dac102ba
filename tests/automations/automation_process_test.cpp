// The real program in loopback mode: an automation made and run through the interface's
// commands calls a local receiver.
#include <gtest/gtest.h>

#include <cstdlib>

#include "support/ipc_call.hpp"
#include "support/http_server.hpp"
#include "support/loopback_client.hpp"
#include "support/orlo_process.hpp"
#include "util/http.hpp"

namespace {

using json = nlohmann::json;
using orlo::testing::HttpRequest;
using orlo::testing::HttpResponse;

// Starts the built program with --serve and drives it by command name: an automation is created,
// run once and its history listed. The webhook's target is an HTTP server inside the test, so the
// outcome is checked in the run's answer, at the receiver and in the stored history. The id from
// the creation's answer links the later calls.
TEST(AutomationProcess, RunNowCallsTheWebhookOfItsAction) {
  ::setenv("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/orlo-test-bus", 1);
  // Started only after the setenv above, since a child process can inherit only the environment
  // its parent has at that moment.
  orlo::testing::OrloProcess proc(ORLO_EXECUTABLE, {"--serve"});
  auto call = [&](const std::string& cmd, const json& args) {
    return orlo::testing::ipc_call(proc, cmd, args, std::chrono::seconds(20));
  };
  orlo::testing::HttpServer receiver([](const HttpRequest&) { return HttpResponse{200, "{}"}; });
  json data = {{"name", "Ping"},
               {"enabled", true},
               {"site", ""},
               {"trigger", {{"type", "schedule"}, {"config", {{"interval", "1"}, {"unit", "days"}}}}},
               {"actions",
                {{{"type", "webhook"},
                  {"config", {{"url", receiver.origin() + "/ping"}, {"body", R"({"hello":"world"})"}}}}}}};
  auto [created, automation] = call("create_automation", {{"data", data.dump()}});
  ASSERT_TRUE(created) << automation;
  auto [ran, result] = call("run_automation", {{"id", automation["id"]}});
  ASSERT_TRUE(ran) << result;
  EXPECT_EQ(result["status"], "completed");
  // This assertion ends the test on failure, because the next lines index the first request.
  ASSERT_EQ(receiver.requests().size(), 1u);
  EXPECT_EQ(receiver.requests()[0].target, "/ping");
  EXPECT_EQ(receiver.requests()[0].body, R"({"hello":"world"})");
  auto [listed, runs] = call("get_automation_runs", {{"automationId", automation["id"]}});
  ASSERT_TRUE(listed);
  ASSERT_EQ(runs.size(), 1u);
  EXPECT_EQ(runs[0]["status"], "completed");
}

}  // namespace
