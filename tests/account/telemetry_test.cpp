#include "account/telemetry.hpp"

#include <gtest/gtest.h>

#include <thread>

#include "core/dispatch.hpp"
#include "core/log_output.hpp"
#include "support/http_server.hpp"
#include "support/invoke.hpp"
#include "support/log_capture.hpp"
#include "util/build_config.hpp"
#include "util/log.hpp"
#include "util/secrets/known_secrets.hpp"

using namespace orlo::account;
using json = nlohmann::json;
using orlo::testing::HttpRequest;
using orlo::testing::HttpResponse;
using orlo::testing::HttpServer;

namespace {

// Each test drives the flush itself: the scheduled flush is pushed far into the future.
class Telemetry : public ::testing::Test {
 protected:
  void SetUp() override {
    auto& cfg = orlo::build_config();
    saved_ = cfg;
    cfg.telemetry_flush_delay = std::chrono::hours(1);
    clear_telemetry_queue();
  }
  void TearDown() override { orlo::build_config() = saved_; }
  void point_at(const HttpServer& s) { orlo::build_config().service_origin = s.origin(); }
  orlo::BuildConfig saved_;
};

json body_of(const HttpRequest& r) { return json::parse(r.body); }

}  // namespace

TEST_F(Telemetry, UploadCarriesTheNewestHundredWithIdentity) {
  HttpServer server([](const HttpRequest&) { return HttpResponse{.status = 200, .body = "{}"}; });
  point_at(server);
  set_telemetry_identity(IdentityField::AppVersion, "1.0.2-beta");
  set_telemetry_identity(IdentityField::Platform, "linux");
  orlo::testing::LogCapture log("telemetry");
  for (int i = 1; i <= 101; ++i) queue_telemetry_log("ERROR", "entry " + std::to_string(i), "m");
  flush_telemetry();
  // The entry the cap pushed out is said, once.
  EXPECT_EQ(log.lines(),
            std::vector<std::string>{"warning 1 telemetry entry dropped unsent: the queue holds at most 100"});
  flush_telemetry();
  EXPECT_EQ(log.lines().size(), 1u);

  auto reqs = server.requests();
  ASSERT_EQ(reqs.size(), 1u);
  EXPECT_EQ(reqs[0].method, "POST");
  EXPECT_EQ(reqs[0].target, "/api/orlo/telemetry/");
  EXPECT_EQ(reqs[0].headers["content-type"], "application/json");
  EXPECT_EQ(reqs[0].headers.count("authorization"), 0u);
  json body = body_of(reqs[0]);
  EXPECT_EQ(body["app_version"], "1.0.2-beta");
  EXPECT_EQ(body["platform"], "linux");
  EXPECT_EQ(body["device_id"], "");  // unset identity travels as empty text
  ASSERT_EQ(body["logs"].size(), 100u);
  EXPECT_EQ(body["logs"][0]["message"], "entry 2");
  EXPECT_EQ(body["logs"][99]["message"], "entry 101");
  EXPECT_TRUE(body["logs"][0]["timestamp"].is_number_unsigned());
  EXPECT_TRUE(telemetry_queue_snapshot().empty());
}

TEST_F(Telemetry, MessagesAreCutToFiveHundredCharacters) {
  std::string multibyte;
  for (int i = 0; i < 600; ++i) multibyte += "é";
  queue_telemetry_log("ERROR", std::string(600, 'a'), "m");
  queue_telemetry_log("ERROR", multibyte, "m");
  auto q = telemetry_queue_snapshot();
  ASSERT_EQ(q.size(), 2u);
  EXPECT_EQ(q[0].message, std::string(500, 'a'));
  EXPECT_EQ(q[1].message.size(), 1000u);  // 500 two-byte characters
}

TEST_F(Telemetry, AnyHttpStatusDeliversButNoAnswerRequeuesAtTheFront) {
  {
    HttpServer server([](const HttpRequest&) { return HttpResponse{.status = 500}; });
    point_at(server);
    queue_telemetry_log("ERROR", "dropped", "m");
    flush_telemetry();
    EXPECT_TRUE(telemetry_queue_snapshot().empty());
  }
  // A time-out: the batch of 80 goes back ahead of the 40 queued meanwhile; 100 remain.
  orlo::build_config().telemetry_timeout = std::chrono::milliseconds(300);
  std::atomic<bool> received{false};
  HttpServer slow([&](const HttpRequest&) {
    received = true;
    return HttpResponse{.status = 200, .delay = std::chrono::milliseconds(1500)};
  });
  point_at(slow);
  orlo::testing::LogCapture log("telemetry");
  for (int i = 0; i < 80; ++i) queue_telemetry_log("ERROR", "old " + std::to_string(i), "m");
  std::thread flusher([] { flush_telemetry(); });
  while (!received) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  for (int i = 0; i < 40; ++i) queue_telemetry_log("ERROR", "new " + std::to_string(i), "m");
  flusher.join();
  auto q = telemetry_queue_snapshot();
  ASSERT_EQ(q.size(), 100u);
  EXPECT_EQ(q[0].message, "old 0");
  EXPECT_EQ(q[79].message, "old 79");
  EXPECT_EQ(q[80].message, "new 0");
  EXPECT_EQ(q[99].message, "new 19");
  // The twenty newest that the batch put back pushed out are said by the flush.
  EXPECT_EQ(log.lines(),
            std::vector<std::string>{"warning 20 telemetry entries dropped unsent: the queue holds at most 100"});
}

TEST_F(Telemetry, EmptyQueueMakesNoRequest) {
  HttpServer server([](const HttpRequest&) { return HttpResponse{}; });
  point_at(server);
  flush_telemetry();
  EXPECT_TRUE(server.requests().empty());
}

TEST_F(Telemetry, QueuedEntryIsSentAfterTheFlushDelay) {
  HttpServer server([](const HttpRequest&) { return HttpResponse{}; });
  point_at(server);
  orlo::build_config().telemetry_flush_delay = std::chrono::milliseconds(100);
  flush_telemetry();  // clears a flush left scheduled by another test in this process
  queue_telemetry_log("ERROR", "later", "m");
  EXPECT_TRUE(server.requests().empty());
  for (int i = 0; i < 200 && server.requests().empty(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  ASSERT_EQ(server.requests().size(), 1u);
  EXPECT_EQ(body_of(server.requests()[0])["logs"][0]["message"], "later");
}

TEST_F(Telemetry, FrontendErrorQueuesTwoEntries) {
  // The second entry comes through the log output, as in the running program.
  orlo::install_log_output(std::make_shared<orlo::core::LogOutput>(std::filesystem::path(), nullptr));
  auto rec = std::make_shared<orlo::testing::RecordedReply>();
  auto inv = orlo::testing::make_invocation(
      "send_frontend_error", json{{"message", "boom"}, {"stack", std::string(1000, 's')}, {"component", "Chat"}}, rec);
  ASSERT_TRUE(orlo::core::invoke_handler(inv));
  ASSERT_TRUE(rec->wait());
  EXPECT_EQ(rec->value, json(nullptr));
  auto q = telemetry_queue_snapshot();
  ASSERT_EQ(q.size(), 2u);
  std::string text = "[Chat] boom: " + std::string(300, 's');
  EXPECT_EQ(q[0].level, "error");
  EXPECT_EQ(q[0].module, "frontend");
  EXPECT_EQ(q[0].message, text);
  EXPECT_EQ(q[1].level, "ERROR");
  EXPECT_EQ(q[1].module, "orlo_desktop_lib::telemetry");
  EXPECT_EQ(q[1].message, "[frontend] " + text);
}

// A page error quoting a stored secret may be queued before the stored secrets are learnt: the
// upload waits for the learning and masks what it learnt, whole even where the cut falls in it.
TEST_F(Telemetry, UploadWaitsForTheLearningAndMasksWhatItLearnt) {
  HttpServer server([](const HttpRequest&) { return HttpResponse{}; });
  point_at(server);
  const std::string stored = "fake-stored-key-0007-abcdef";
  orlo::begin_learning_secrets();
  queue_telemetry_log("error", "refused with " + stored + " now", "frontend");
  queue_telemetry_log("error", std::string(480, 'x') + " " + stored, "frontend");  // the cut at 500 falls in it
  flush_telemetry();  // sends before it returns, unless it waits
  EXPECT_TRUE(server.requests().empty()) << "uploaded before the stored secrets were known";

  orlo::remember_secret(stored);
  orlo::end_learning_secrets();
  for (int i = 0; i < 500 && server.requests().empty(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  ASSERT_EQ(server.requests().size(), 1u);
  const json logs = body_of(server.requests()[0])["logs"];
  ASSERT_EQ(logs.size(), 2u);
  EXPECT_EQ(logs[0]["message"], "refused with [redacted] now");
  EXPECT_EQ(logs[1]["message"], std::string(480, 'x') + " [redacted]");
  EXPECT_EQ(server.requests()[0].body.find("fake-st"), std::string::npos) << server.requests()[0].body;
  orlo::forget_known_secrets();
}

// The page's message and stack are scrubbed each on its own: a credential that ends the message
// leaves the stack's first word alone, whichever browser wrote the stack (the window's web view is
// WebKit's). A text that only looks like a frame is no stack: a credential runs on into it.
TEST_F(Telemetry, FrontendErrorScrubsMessageAndStackApart) {
  const std::string jwt = "eyJhbGciOiJIUzI1NiJ9.eyJzdWIiOiIxMjM0NTY3ODkwIn0.c2lnbmF0dXJlc2lnbmF0dXJl";
  struct Case {
    const char* browser;
    std::string stack, kept;  // kept: the stack as it is queued
  };
  const std::string page = "http://127.0.0.1:5173/assets/index-abc.js";
  const std::vector<Case> cases = {
      {"Chromium", "Error: fetch failed\n    at send (app.js:1:2)", "Error: fetch failed\n    at send (app.js:1:2)"},
      {"Chromium, a frame first", "    at send (" + page + ":12:345)", "    at send (" + page + ":12:345)"},
      {"WebKit", "handleClick@" + page + ":12:345\nglobal code@" + page + ":1:20\npromiseReactionJob@[native code]",
       "handleClick@" + page + ":12:345\nglobal code@" + page + ":1:20\npromiseReactionJob@[native code]"},
      {"WebKit, native code first", "promiseReactionJob@[native code]\n@" + page + ":3:4",
       "promiseReactionJob@[native code]\n@" + page + ":3:4"},
      {"WebKit, top-level code first", "global code@" + page + ":1:20", "global code@" + page + ":1:20"},
      {"Firefox", "send@" + page + ":12:345\n@" + page + ":40:7\n", "send@" + page + ":12:345\n@" + page + ":40:7\n"},
      {"Firefox, anonymous first", "@http://127.0.0.1/assets/a.js:1:2", "@http://127.0.0.1/assets/a.js:1:2"},
      {"no browser: an address", "ada@example.test is down", "[redacted]@example.test is down"},
      {"no browser: a URL without a line", "ada@" + page + " failed", "[redacted]@" + page + " failed"},
  };
  for (const auto& c : cases) {
    clear_telemetry_queue();
    ASSERT_TRUE(send_frontend_error("Bearer " + jwt, c.stack, "Chat"));
    const auto q = telemetry_queue_snapshot();
    ASSERT_FALSE(q.empty()) << c.browser;
    EXPECT_EQ(q[0].message, "[Chat] Bearer [redacted]: " + c.kept) << c.browser;
  }
}
