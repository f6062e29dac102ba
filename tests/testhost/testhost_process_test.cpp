// orlo-desktop-testhost, the executable tests drive against fakes: its overrides reach the
// program, a bad overrides file stops it, and POST /dialog-answers feeds the file dialogs.
#include <gtest/gtest.h>

#include <fstream>
#include <nlohmann/json.hpp>

#include "support/http_server.hpp"
#include "support/loopback_client.hpp"
#include "support/orlo_process.hpp"
#include "support/temp_dir.hpp"
#include "util/http.hpp"

namespace {

using json = nlohmann::json;
using orlo::testing::OrloProcess;
using orlo::testing::TempDir;

orlo::http::Response post(const OrloProcess& p, const std::string& path, const std::string& body,
                          bool with_token = true) {
  orlo::http::Request req;
  req.method = "POST";
  req.url = p.origin() + path;
  if (with_token) req.headers.emplace_back("Authorization", "Bearer " + p.token());
  req.headers.emplace_back("Content-Type", "application/json");
  req.body = body;
  req.timeout = std::chrono::seconds(10);
  auto res = orlo::http::send(req);
  EXPECT_TRUE(res) << path << ": " << (res ? "" : res.error());
  return res ? *res : orlo::http::Response{};
}

TEST(Testhost, DialogAnswersAreQueued) {
  OrloProcess proc(ORLO_TESTHOST);
  auto res = post(proc, "/dialog-answers", R"("/tmp/chosen folder")");
  EXPECT_EQ(res.status, 200);
  EXPECT_EQ(res.body, "null");
  EXPECT_EQ(post(proc, "/dialog-answers", "null").status, 200);
  EXPECT_EQ(post(proc, "/dialog-answers", "{oops").status, 400);
  // A value too deeply nested to copy safely is refused, and nothing is queued for it.
  auto deep = post(proc, "/dialog-answers", std::string(100000, '[') + std::string(100000, ']'));
  EXPECT_EQ(deep.status, 400);
  EXPECT_NE(deep.body.find("nested deeper than 127 levels"), std::string::npos) << deep.body;
  EXPECT_EQ(post(proc, "/dialog-answers", R"("/etc/passwd")", false).status, 401);
  orlo::http::Request get;
  get.url = proc.origin() + "/dialog-answers";
  get.headers = {{"Authorization", "Bearer " + proc.token()}};
  EXPECT_EQ(orlo::http::send(get)->status, 405);
  // Without a window, the dialogs answer from the queue in order, then as cancelled.
  const std::string options = R"({"options":{"directory":true}})";
  EXPECT_EQ(post(proc, "/ipc/plugin:dialog%7Copen", options).body, R"("/tmp/chosen folder")");
  EXPECT_EQ(post(proc, "/ipc/plugin:dialog%7Copen", options).body, "null");
  EXPECT_EQ(post(proc, "/ipc/plugin:dialog%7Csave", options).body, "null");
}

TEST(Testhost, NativeSpeechResultsAreEmittedAsTheRecogniserWould) {
  OrloProcess proc(ORLO_TESTHOST);
  orlo::testing::EventClient events(proc.port(), "/events?token=" + proc.token());
  ASSERT_TRUE(events.open());
  EXPECT_EQ(post(proc, "/native-speech", R"({"type":"final","text":"hey orlo open leads"})").status, 200);
  EXPECT_EQ(events.next_payload("native-speech"), (json{{"type", "final"}, {"text", "hey orlo open leads"}}));
  for (std::string bad : {R"({"type":"final"})", R"({"type":"shout","text":"x"})", R"("final")", R"({"type":1,"text":"x"})"})
    EXPECT_EQ(post(proc, "/native-speech", bad).status, 400) << bad;
  EXPECT_EQ(post(proc, "/native-speech", R"({"type":"final","text":"x"})", false).status, 401);
}

TEST(Testhost, OverridesReachTheProgram) {
  orlo::testing::HttpServer slack([](const orlo::testing::HttpRequest&) {
    return orlo::testing::HttpResponse{200, R"({"ok":true,"access_token":"xoxb-from-the-fake"})"};
  });
  TempDir dir;
  const auto file = dir.path() / "overrides.json";
  std::ofstream(file) << json{{"slack_token_endpoint", slack.origin() + "/api/oauth.v2.access"},
                              {"slack_client_id", "000000000000.00000000000000"},
                              {"slack_client_secret", "not-a-secret"},
                              {"http_timeout", 5000}}
                             .dump();
  OrloProcess proc(ORLO_TESTHOST, {"--serve", "--overrides", file.string()});
  auto res = post(proc, "/ipc/slack_oauth_exchange", R"({"code":"c","redirectUri":"http://localhost/cb"})");
  EXPECT_EQ(res.status, 200) << res.body;
  EXPECT_EQ(json::parse(res.body), R"({"ok":true,"access_token":"xoxb-from-the-fake"})");
  ASSERT_EQ(slack.requests().size(), 1u);
  EXPECT_EQ(slack.requests()[0].target, "/api/oauth.v2.access");
}

TEST(Testhost, BadOverridesStopTheStart) {
  TempDir dir;
  struct Case {
    std::string text;
    std::string error;
  };
  const Case cases[] = {
      {R"({"slack_token_endpoint":"http://127.0.0.1:9","update_origin":"x"})", "unknown key `update_origin`"},
      {R"({"telemetry_timeout":"fast"})", "`telemetry_timeout` must be a whole number of milliseconds"},
  };
  for (const auto& c : cases) {
    const auto file = dir.path() / "overrides.json";
    std::ofstream(file) << c.text;
    auto done = orlo::testing::run_to_exit(ORLO_TESTHOST, {"--serve", "--overrides", file.string()}, dir.path());
    EXPECT_EQ(done.status, 2) << c.text;
    EXPECT_NE(done.stderr_text.find(c.error), std::string::npos) << done.stderr_text;
  }
}

}  // namespace
