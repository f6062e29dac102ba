// Plugin calls with arguments of the wrong type are answered with the "invalid args" text, as
// commands are (real executable, loopback host), and a plugin that throws still answers its call
// (in-process dispatcher).
#include <glib.h>
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <stdexcept>

#include "shell/app.hpp"
#include "support/invoke.hpp"
#include "support/orlo_process.hpp"
#include "support/temp_dir.hpp"
#include "util/http.hpp"

namespace {

using json = nlohmann::json;

// Each case is posted to one running executable and must come back as status 400 with the exact
// error text. The cases cover a missing key, a wrong type at the top level or inside options, and
// a number out of range.
TEST(PluginArgs, WrongTypesAnswerTheInvalidArgsText) {
  struct Case {
    std::string command;  // as sent, with the bar encoded
    json args;
    // The text names only the part after the bar, so plugin:event%7Cemit is reported as `emit`,
    // and a field inside options goes by its own name, as `title` does.
    std::string error;
  };
  // 4294967296 is 2^32, one more than 32 bits can hold. Plain narrowing would turn it into 0, a
  // usable exit code, so it must be refused as an invalid value, while the string "0" is an
  // invalid type.
  const std::vector<Case> cases = {
      {"plugin:event%7Cemit", {{"event", 5}},
       "invalid args `event` for command `emit`: invalid type: integer `5`, expected a string"},
      {"plugin:event%7Cemit", json::object(),
       "invalid args `event` for command `emit`: command emit missing required key event"},
      {"plugin:event%7Cemit_to", {{"event", json::array({1})}, {"payload", 1}},
       "invalid args `event` for command `emit_to`: invalid type: sequence, expected a string"},
      {"plugin:notification%7Cnotify", {{"options", "Done"}},
       "invalid args `options` for command `notify`: invalid type: string \"Done\", expected a map"},
      {"plugin:notification%7Cnotify", {{"options", {{"title", 5}}}},
       "invalid args `title` for command `notify`: invalid type: integer `5`, expected a string"},
      {"plugin:notification%7Cshow", {{"body", false}},
       "invalid args `body` for command `show`: invalid type: boolean `false`, expected a string"},
      {"plugin:dialog%7Copen", {{"options", 5}},
       "invalid args `options` for command `open`: invalid type: integer `5`, expected a map"},
      {"plugin:dialog%7Csave", {{"options", json::array()}},
       "invalid args `options` for command `save`: invalid type: sequence, expected a map"},
      {"plugin:dialog%7Cmessage", {{"message", 1.5}},
       "invalid args `message` for command `message`: invalid type: floating point `1.5`, expected a string"},
      {"plugin:shell%7Copen", {{"path", 5}},
       "invalid args `path` for command `open`: invalid type: integer `5`, expected a string"},
      {"plugin:shell%7Copen", {{"path", "https://example.com"}, {"with", json::object()}},
       "invalid args `with` for command `open`: invalid type: map, expected a string"},
      {"plugin:process%7Cexit", {{"code", "0"}},
       "invalid args `code` for command `exit`: invalid type: string \"0\", expected i32"},
      {"plugin:process%7Cexit", {{"code", 4294967296LL}},
       "invalid args `code` for command `exit`: invalid value: integer `4294967296`, expected i32"},
      {"plugin:updater%7Cdownload_and_install", {{"rid", "1"}},
       "invalid args `rid` for command `download_and_install`: invalid type: string \"1\", expected i64"},
  };
  orlo::testing::OrloProcess proc(ORLO_EXECUTABLE);
  for (const auto& c : cases) {
    orlo::http::Request req;
    req.method = "POST";
    req.url = proc.origin() + "/ipc/" + c.command;
    req.headers = {{"Authorization", "Bearer " + proc.token()}, {"Content-Type", "application/json"}};
    req.body = c.args.dump();
    req.timeout = std::chrono::seconds(10);
    auto res = orlo::http::send(req);
    // Without a response the test ends, since later cases share the process; a wrong status or
    // body only marks its own case.
    ASSERT_TRUE(res) << c.command << ": " << res.error();
    EXPECT_EQ(res->status, 400) << c.command << " " << req.body;
    // Both sides are serialized JSON compared as text, so quotes inside a message must arrive
    // escaped.
    EXPECT_EQ(res->body, json({{"error", c.error}}).dump()) << c.command << " " << req.body;
  }
  EXPECT_TRUE(proc.running()) << "a refused exit must not end the program";
}

// A plugin whose handler throws, as a mistaken one might.
class ThrowingPlugin : public orlo::shell::Plugin {
 public:
  std::string name() const override { return "thrower"; }
  // Throws before touching the invocation, so the reply the test waits for cannot come from the
  // plugin.
  bool handle(const std::string&, orlo::shell::Invocation&) override { throw std::runtime_error("type_error: boom"); }
};

TEST(PluginArgs, ThrowingPluginAnswersItsCall) {
  // Declared first, so it is destroyed last and outlives the application built below.
  orlo::testing::TempDir dir;
  ::setenv("XDG_DATA_HOME", dir.path().c_str(), 1);
  orlo::shell::AppContext ctx;
  // The same string as the call below, with a plain bar because no URL is involved; it must be set
  // before ctx is moved into the builder.
  ctx.grants = {"plugin:thrower|go"};
  auto app = orlo::shell::AppBuilder().plugin(std::make_unique<ThrowingPlugin>()).build(std::move(ctx));
  ASSERT_TRUE(app);
  auto rec = std::make_shared<orlo::testing::RecordedReply>();
  (*app)->ipc(orlo::testing::make_invocation("plugin:thrower|go", json::object(), rec));
  // The call is dispatched from the main loop.
  for (int i = 0; i < 1000 && !rec->wait(0); ++i) g_main_context_iteration(nullptr, FALSE);
  // The loop above polls at most 1000 times without blocking, so a lost call fails here instead of
  // hanging, and ok is dereferenced only after a reply is recorded.
  ASSERT_TRUE(rec->wait(0)) << "the call was never answered";
  EXPECT_FALSE(*rec->ok);
  EXPECT_EQ(rec->value, "command failed: type_error: boom");
}

}  // namespace
