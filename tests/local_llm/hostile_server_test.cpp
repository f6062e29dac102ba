// A hostile local model server: a turn meets lines that are not JSON, nested too deep, not
// UTF-8, of too many values, a huge error, an answer that never starts or stops half way; each
// ends the turn with a short error text within its bounds (a reply ends when it stays silent),
// and the server's other calls keep answering meanwhile. A line or a model list of JSON that
// cannot be read is an error that names the server and is logged, not a reply or list cut short.
// (Cut bodies, an endless line, endless replies and endless tool rounds are in chat_loop_test.)
#include <gtest/gtest.h>

#include <future>

#include "../chat/chat_test_app.hpp"
#include "fake_ollama.hpp"
#include "local_llm/chat_loop.hpp"
#include "local_llm/ollama_client.hpp"
#include "local_llm/status.hpp"
#include "support/hostile_peer.hpp"
#include "support/log_capture.hpp"
#include "support/time_scale.hpp"
#include "util/peer_json_bounds.hpp"

namespace orlo::local_llm {
namespace {

using json = nlohmann::json;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
using testing::pieces;

const std::vector<records::OllamaChatMessage> kConversation = {{"user", "hi"}};

TEST(LocalServerHostile, EveryHostileAnswerEndsTheTurnWithAShortErrorInTime) {
  struct Case {
    std::string name;
    std::function<testing::HttpResponse(testing::HoldGate&)> answer;
    std::string error;
  };
  const std::vector<Case> cases = {
      {"malformed lines",
       [](auto&) {
         return pieces({"{\"message\":\n", "{not json}\n", "[1,2]\n"});
       },
       "Stream ended early"},
      {"deeply nested line", [](auto&) { return pieces({testing::deeply_nested() + "\n"}); }, "Stream ended early"},
      {"invalid UTF-8", [](auto&) { return pieces({"\xff\xfe\xfd{\"done\":\xc0\xaf}\n"}); }, "Stream ended early"},
      {"huge error text",
       [](auto&) {
         return pieces({json{{"error", std::string(1 << 20, 'e')}}.dump() + "\n"});
       },
       "Ollama error: eeee"},
      {"huge error object",
       [](auto&) {
         return pieces({json{{"error", {{"detail", std::string(1 << 20, 'e')}}}}.dump() + "\n"});
       },
       "Ollama error: {"},
      {"no answer",
       [](testing::HoldGate& gate) {
         gate.hold();
         return testing::HttpResponse{};
       },
       "Ollama stream request failed: the server sent nothing for "},
      {"silent after its first line",
       [](testing::HoldGate& gate) {
         return gate.stalled(json{{"message", {{"role", "assistant"}, {"content", "Thin"}}}, {"done", false}}.dump() +
                                 "\n",
                             "application/x-ndjson");
       },
       "Stream read error: the server sent nothing for "},
      {"a closing line of too many values",
       [](auto&) {
         std::string pad;
         for (std::size_t i = 0; i < peer_json::kModelStream; ++i) pad += "0,";
         return pieces({R"({"message":{"role":"assistant","content":"x"},"done":true,"pad":[)" + pad + "0]}\n"});
       },
       "Ollama stream error: a line that cannot be read: more than 100000 values"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    testing::ChatTestApp t;
    testing::FakeOllama server;
    testing::HoldGate gate;
    // A reply ends when it stays silent: the generic request bound, small here, does not apply
    // to it. A sanitized build needs longer to move the megabyte answers.
    build_config().http_timeout = 50ms;
    build_config().model_reply_idle_timeout = 500ms * testing::kTimeScale;
    server.on("/api/chat", [&](const testing::HttpRequest&) { return c.answer(gate); });
    server.on("/api/tags", [](const testing::HttpRequest&) {
      return testing::HttpResponse{200, R"({"models":[{"name":"m","size":1}]})"};
    });
    const auto t0 = Clock::now();
    auto turn = std::async(std::launch::async, [&] { return ollama_chat_stream(*t.app, kConversation, {}, "m", "c"); });
    // Other calls to the same server answer while the turn waits.
    if (turn.wait_for(0ms) != std::future_status::ready) {
      EXPECT_TRUE(probe_running());
    }
    auto answer = turn.get();
    testing::expect_short_error(answer, c.error, Clock::now() - t0, 500ms * testing::kTimeScale);
    EXPECT_TRUE(t.events->named("chat-stream-done").empty());
  }
}

TEST(LocalServerHostile, JsonThatCannotBeReadFailsTheTurnAndTheModelList) {
  std::string many_values = R"({"n":[)";
  for (std::size_t i = 0; i < peer_json::kModelStream; ++i) many_values += "0,";
  many_values += "0]}";
  struct Case {
    std::string name;
    std::string text;
    std::string why;  // the start of the parser's words; empty: passed over
  };
  const std::vector<Case> cases = {
      {"over its bound of values", many_values, "more than 100000 values"},
      {"nested too deep", R"({"n":)" + std::string(200, '[') + std::string(200, ']') + "}",
       "nested deeper than 127 levels"},
      {"a lone surrogate", R"({"message":{"role":"assistant","content":"\udc00"},"done":false})",
       "not valid JSON (at byte "},
      {"a number beyond a double", R"({"n":-1e999999})", "not valid JSON (a number out of range)"},
      {"no JSON at all", "{not json", ""},
  };
  const std::string fine =
      json{{"message", {{"role", "assistant"}, {"content", "fine"}}}, {"done", false}}.dump() + "\n";
  const std::string done = json{{"done", true}}.dump() + "\n";
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    testing::ChatTestApp t;
    testing::FakeOllama server;
    testing::LogCapture log("model_stream");
    server.on("/api/chat", [&](const testing::HttpRequest&) { return pieces({fine, c.text + "\n", done}); });
    server.on("/api/tags", [&](const testing::HttpRequest&) { return testing::HttpResponse{200, c.text}; });
    auto answer = ollama_chat_stream(*t.app, kConversation, {}, "m", "c");
    auto models = fetch_models();
    auto status = ollama_status(*t.app);
    if (c.why.empty()) {
      // A stream's line that is not JSON is passed over; a model list that is not JSON is not
      // one, and says so.
      ASSERT_TRUE(answer.ok()) << answer.error();
      EXPECT_EQ(*answer, "fine");
      const std::string list_error = "Ollama error: a model list that cannot be read: not valid JSON (at byte 3)";
      testing::expect_short_error(models, list_error, {}, 1s, 1200);
      testing::expect_short_error(status, list_error, {}, 1s, 1200);
      const auto lines = log.lines();
      ASSERT_EQ(lines.size(), 2u);
      EXPECT_EQ(lines[0], "warning " + models.error());
      continue;
    }
    testing::expect_short_error(answer, "Ollama stream error: a line that cannot be read: " + c.why, {}, 1s, 1200);
    EXPECT_TRUE(t.events->named("chat-stream-done").empty());
    const std::string list_error = "Ollama error: a model list that cannot be read: " + c.why;
    testing::expect_short_error(models, list_error, {}, 1s, 1200);
    testing::expect_short_error(status, list_error, {}, 1s, 1200);
    const auto lines = log.lines();
    ASSERT_EQ(lines.size(), 3u);
    EXPECT_EQ(lines[0], "warning " + answer.error());
    EXPECT_EQ(lines[1], "warning " + models.error());
  }
}

}  // namespace
}  // namespace orlo::local_llm
