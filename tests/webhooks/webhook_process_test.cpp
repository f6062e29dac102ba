// The real program in loopback mode, driven as the interface drives it: an outgoing webhook's
// test delivery reaches a local receiver, and the local listener takes a call from curl.
#include <gtest/gtest.h>

#include <cstdio>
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

class WebhookProcess : public ::testing::Test {
 protected:
  // The variable is set before the program starts because a child inherits its environment at
  // launch. The path does not exist, so no desktop session bus is reached.
  void SetUp() override {
    ::setenv("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/orlo-test-bus", 1);
    proc_ = std::make_unique<orlo::testing::OrloProcess>(ORLO_EXECUTABLE, std::vector<std::string>{"--serve"});
    // The port and token come from the running process, so it has to be created first. The stream
    // is opened before any command so that no event is missed.
    events_ = std::make_unique<orlo::testing::EventClient>(proc_->port(), "/events?token=" + proc_->token());
    ASSERT_TRUE(events_->open());
  }

  // The flag tells whether the command succeeded; the JSON is its answer.
  std::pair<bool, json> call(const std::string& cmd, const json& args = json::object()) {
    return orlo::testing::ipc_call(*proc_, cmd, args, std::chrono::seconds(20));
  }

  // Members are destroyed in reverse order, so the event stream goes before the process it is
  // connected to.
  std::unique_ptr<orlo::testing::OrloProcess> proc_;
  std::unique_ptr<orlo::testing::EventClient> events_;
};

TEST_F(WebhookProcess, TestDeliveryAndAnIncomingCallFromCurl) {
  orlo::testing::HttpServer receiver([](const HttpRequest&) { return HttpResponse{204, ""}; });
  auto [created, out] = call("webhook_create", {{"name", "Out"}, {"direction", "outgoing"},
                                                {"url", receiver.origin() + "/in"}, {"events", {"*"}},
                                                {"headers", json::object()}});
  ASSERT_TRUE(created) << out;
  EXPECT_EQ(call("webhook_test", {{"id", out["id"]}}).second, "Test webhook sent");
  // Nothing waits here: the delivery must have reached the receiver by the time `webhook_test`
  // answers.
  ASSERT_EQ(receiver.requests().size(), 1u);
  EXPECT_EQ(receiver.requests()[0].headers.at("x-orlo-event"), "test");
  EXPECT_EQ(events_->next_payload("webhook-delivery")["status"], "success");

  auto [made, in] = call("webhook_create", {{"name", "In"}, {"direction", "incoming"}, {"url", ""},
                                            {"events", json::array()}, {"headers", json::object()}});
  ASSERT_TRUE(made) << in;
  // Port 0 lets the system pick a free port, so the real number has to be read from the status.
  ASSERT_TRUE(call("webhook_start_listener", {{"port", 0}}).first);
  const int port = call("webhook_listener_status").second["port"];
  ASSERT_GT(port, 0);
  // The single quotes keep the shell from touching the JSON's double quotes. The id goes in the
  // path, the secret in a header.
  const std::string cmd = "curl -s -H 'X-Webhook-Secret: " + in["secret"].get<std::string>() +
                          "' --data-binary '{\"from\":\"curl\"}' http://127.0.0.1:" + std::to_string(port) +
                          "/webhook/" + in["id"].get<std::string>();
  std::string answer;
  // If curl cannot be started, `answer` stays empty and the comparison below fails.
  if (FILE* p = ::popen(cmd.c_str(), "r")) {
    char buf[256];
    while (std::fgets(buf, sizeof buf, p)) answer += buf;
    ::pclose(p);
  }
  EXPECT_EQ(answer, R"({"status":"received"})");
  auto received = events_->next_payload("webhook-received");
  EXPECT_EQ(received["payload"], json({{"from", "curl"}}));
  EXPECT_EQ(received["webhook_name"], "In");
  // Incoming calls are logged too, under their own webhook's id, so the outgoing test delivery is
  // not counted here.
  EXPECT_EQ(call("webhook_deliveries", {{"webhookId", in["id"]}}).second.size(), 1u);
}

}  // namespace
