// Hostile cloud providers, both protocols: data lines that are not JSON, nested too deep or not
// UTF-8, a huge refusal, an endless stream of events that carry nothing, an answer that never
// starts and one that falls silent each end the turn with a bounded error text within its
// limits, while another turn to the same provider still answers.
// An event of JSON that cannot be read (over its bound of values, nested too deep, a lone
// surrogate, a number beyond a double) fails the turn with an error that names the provider
// and is logged, while a line that is no JSON at all is passed over.
// (Status refusals, cut bodies, in-stream errors and a silent OpenAI stream are in the loop tests.)
#include <gtest/gtest.h>

#include <atomic>
#include <future>

#include "../chat/chat_test_app.hpp"
#include "cloud/turn.hpp"
#include "fake_provider.hpp"
#include "support/hostile_peer.hpp"
#include "support/log_capture.hpp"
#include "support/tls_peer.hpp"

namespace orlo::cloud {
namespace {

using json = nlohmann::json;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
using testing::data_line;
using testing::sse_pieces;

CloudTurn turn_for(const std::string& protocol) {
  CloudTurn t;
  t.conversation = {{"user", "hi", {}}};
  t.provider = protocol == "anthropic" ? anthropic_provider("claude-test")
                                       : cloud_provider_config("openai", "openai", "", "gpt-4o");
  t.api_key = "sk-test";
  t.conversation_id = "c1";
  return t;
}

Result<std::string> run_turn(testing::ChatTestApp& t, const std::string& protocol) {
  return protocol == "anthropic" ? anthropic_chat_stream(*t.app, turn_for(protocol))
                                 : openai_chat_stream(*t.app, turn_for(protocol));
}

// A good answer of either protocol, for the turn that runs meanwhile.
testing::HttpResponse good_answer(const std::string& protocol) {
  if (protocol == "anthropic")
    return sse_pieces({"event: content_block_delta\n" +
                           data_line({{"type", "content_block_delta"}, {"index", 0},
                                      {"delta", {{"type", "text_delta"}, {"text", "fine"}}}}),
                       data_line({{"type", "message_delta"}, {"delta", {{"stop_reason", "end_turn"}}}}),
                       data_line({{"type", "message_stop"}})});
  return sse_pieces({data_line({{"choices", {{{"delta", {{"content", "fine"}}}}}}}),
                     data_line({{"choices", {{{"delta", json::object()}, {"finish_reason", "stop"}}}}}),
                     "data: [DONE]\n\n"});
}

TEST(CloudProviderHostile, EveryHostileAnswerEndsTheTurnWithABoundedErrorInTime) {
  struct Case {
    std::string name;
    std::function<testing::HttpResponse(testing::HoldGate&)> answer;
    std::string anthropic_error, openai_error;
    std::size_t max_error = 2000;
  };
  const std::string ended = "Stream ended early";
  const std::vector<Case> cases = {
      {"malformed data", [](auto&) { return sse_pieces({"data: {not json\n\n", "data: [1,\n\n", "event: x\n\n"}); },
       ended, ended},
      {"deeply nested data", [](auto&) { return sse_pieces({"data: " + testing::deeply_nested() + "\n\n"}); }, ended,
       ended},
      {"invalid UTF-8", [](auto&) { return sse_pieces({"data: {\"type\":\"\xff\xfe\",\"choices\":\"\xc0\"}\n\n"}); },
       ended, ended},
      {"huge refusal", [](auto&) { return testing::HttpResponse{500, std::string(512 * 1024, 'r')}; },
       "Anthropic error 500", "Cloud LLM error 500", 70 * 1024},
      {"huge error event",
       [](auto&) {
         return sse_pieces({"event: error\n" +
                            data_line({{"type", "error"}, {"error", {{"message", std::string(512 * 1024, 'e')}}}})});
       },
       "Anthropic stream error: eeee", "Cloud LLM stream error: eeee"},
      {"refusal not UTF-8", [](auto&) { return testing::HttpResponse{400, "\xff\xfe bad \xc0"}; },
       "Anthropic error 400", "Cloud LLM error 400"},
      {"endless empty events",
       [](auto&) {
         testing::HttpResponse r = sse_pieces({});
         r.stream = [](const auto& write) {
           for (int i = 0; i < 1'000'000 && write(": keep-alive\n\ndata: {}\n\n"); ++i) {
           }
         };
         return r;
       },
       "Stream read error: ", "Stream read error: "},
      {"no answer",
       [](testing::HoldGate& gate) {
         gate.hold();
         return testing::HttpResponse{};
       },
       "", ""},
      {"silent after its first event",
       [](testing::HoldGate& gate) { return gate.stalled(": hello\n\n", "text/event-stream"); },
       "Stream read error: ", "Stream read error: "},
  };
  for (const std::string protocol : {"anthropic", "openai"}) {
    for (const auto& c : cases) {
      SCOPED_TRACE(protocol + ": " + c.name);
      testing::ChatTestApp t, other;
      testing::FakeProvider provider;
      testing::HoldGate gate;
      build_config().model_reply_idle_timeout = 500ms;
      build_config().stream_max_bytes = 1 << 20;
      std::atomic<bool> hostile_taken{false};
      provider.answer({[&](const testing::HttpRequest&) {
                         hostile_taken = true;
                         return c.answer(gate);
                       },
                       [&](const testing::HttpRequest&) { return good_answer(protocol); }});
      const auto t0 = Clock::now();
      auto turn = std::async(std::launch::async, [&] { return run_turn(t, protocol); });
      // Wait for the hostile answer to be under way (the provider answers in the order it takes
      // requests up), then run a second turn against the same provider.
      while (!hostile_taken && turn.wait_for(1ms) != std::future_status::ready) {
      }
      if (turn.wait_for(0ms) != std::future_status::ready) {
        auto fine = run_turn(other, protocol);
        ASSERT_TRUE(fine.ok()) << fine.error();
        EXPECT_EQ(*fine, "fine");
      }
      auto answer = turn.get();
      testing::expect_short_error(answer, protocol == "anthropic" ? c.anthropic_error : c.openai_error,
                                  Clock::now() - t0, 500ms, c.max_error);
      EXPECT_EQ(t.events->count("chat-stream-done"), 0u);
    }
  }
}

// A whole answer of either protocol, "fine", with `line` among its events.
testing::HttpResponse answer_with(const std::string& protocol, const std::string& line) {
  if (protocol == "anthropic")
    return sse_pieces({data_line({{"type", "content_block_delta"}, {"index", 0},
                                  {"delta", {{"type", "text_delta"}, {"text", "fine"}}}}),
                       line, data_line({{"type", "message_delta"}, {"delta", {{"stop_reason", "end_turn"}}}}),
                       data_line({{"type", "message_stop"}})});
  return sse_pieces({data_line({{"choices", {{{"delta", {{"content", "fine"}}}}}}}), line,
                     data_line({{"choices", {{{"delta", json::object()}, {"finish_reason", "stop"}}}}}),
                     "data: [DONE]\n\n"});
}

TEST(CloudProviderHostile, AnEventThatCannotBeReadFailsTheTurnAndIsLogged) {
  std::string many_values = R"({"type":"ping","n":[)";
  for (int i = 0; i < 100'000; ++i) many_values += "0,";
  many_values += "0]}";
  const std::string deep = R"({"type":"ping","n":)" + std::string(200, '[') + std::string(200, ']') + "}";
  struct Case {
    std::string name;
    std::string line;  // a data line's text
    std::string why;   // the start of the parser's words; empty: passed over, the answer stands
  };
  const std::vector<Case> cases = {
      {"over its bound of values", many_values, "more than 100000 values"},
      {"nested too deep", deep, "nested deeper than 127 levels"},
      {"a lone surrogate", R"({"type":"ping","text":"a\ud800b"})", "not valid JSON (at byte "},
      {"a number beyond a double", R"({"type":"ping","n":1e999999})", "not valid JSON (a number out of range)"},
      {"no JSON at all", "{not json", ""},
      {"an empty data line", "", ""},
  };
  const std::map<std::string, std::string> peer = {{"anthropic", "Anthropic stream error: "},
                                                   {"openai", "Cloud LLM stream error: "}};
  for (const std::string protocol : {"anthropic", "openai"}) {
    for (const auto& c : cases) {
      SCOPED_TRACE(protocol + ": " + c.name);
      testing::ChatTestApp t;
      testing::FakeProvider provider;
      testing::LogCapture log("model_stream");
      provider.answer({[&](const testing::HttpRequest&) { return answer_with(protocol, "data: " + c.line + "\n\n"); }});
      auto answer = run_turn(t, protocol);
      if (c.why.empty()) {
        ASSERT_TRUE(answer.ok()) << answer.error();
        EXPECT_EQ(*answer, "fine");
        EXPECT_TRUE(log.lines().empty());
        continue;
      }
      const std::string error = peer.at(protocol) + "an event that cannot be read: " + c.why;
      testing::expect_short_error(answer, error, {}, 1s, 1200);
      EXPECT_EQ(t.events->count("chat-stream-done"), 0u);
      ASSERT_EQ(log.lines().size(), 1u);
      EXPECT_EQ(log.lines()[0], "warning " + answer.error());
    }
  }
}

// A certificate refused (a clock an hour behind refuses a valid one alike) is the provider's,
// with the transport's own words behind.
TEST(CloudProviderHostile, ARefusedCertificateIsSaidAsTheProvidersWithAWrongClockAsACommonCause) {
  testing::SelfSignedTlsPeer provider;
  const BuildConfig saved = build_config();
  build_config().anthropic_messages_url = provider.origin() + "/v1/messages";
  build_config().openai_chat_url = provider.origin() + "/v1/chat/completions";
  for (const auto& [protocol, prefix] : {std::pair{"anthropic", "Anthropic request failed"}, std::pair{"openai", "Cloud LLM request failed"}}) {
    SCOPED_TRACE(protocol);
    testing::ChatTestApp t;
    auto answer = run_turn(t, protocol);
    ASSERT_FALSE(answer.ok());
    EXPECT_TRUE(answer.error().starts_with(std::string(prefix) +
                                           ": the provider's certificate was refused (a wrong clock on this computer is "
                                           "a common cause) (details: SSL certificate problem"))
        << answer.error();
  }
  build_config() = saved;
}

}  // namespace
}  // namespace orlo::cloud
