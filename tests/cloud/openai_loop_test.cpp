/*
 * Runs whole chat turns against a scripted local provider and checks them from three sides: the
 * text or error returned, the events the app recorded, and the requests the provider received.
 * Small JSON helpers build the chunks that a script streams, and the scripts answer requests in
 * order, so a turn with tool calls needs a second script for the follow-up request. A turn built
 * with an empty URL goes to the fake provider through the default endpoint. The cases run from
 * cut-up text and tool calls to failures, silence and cancelling.
 */
#include <gtest/gtest.h>

#include <future>

#include "../chat/chat_test_app.hpp"
#include "../chat/listed_server.hpp"
#include "chat/approvals.hpp"
#include "chat/planner.hpp"
#include "cloud/turn.hpp"
#include "fake_provider.hpp"

namespace orlo::cloud {
namespace {

using json = nlohmann::json;
using testing::data_line;
using testing::sse_pieces;

// Wraps one delta as a stream chunk. text("hi") becomes
// {"choices":[{"index":0,"delta":{"content":"hi"}}]}.
json delta(json d) { return {{"choices", json::array({{{"index", 0}, {"delta", std::move(d)}}})}}; }
json text(const std::string& t) { return delta({{"content", t}}); }
// The index inside `call` numbers the tool call. It is separate from the choice's index, which
// delta() sets to 0.
json fragment(json call) { return delta({{"tool_calls", json::array({std::move(call)})}}); }

// A turn of two messages with no tools offered and no cancel token; tests that need those set them
// on the returned value.
CloudTurn openai_turn(std::string url = "") {
  CloudTurn t;
  t.conversation = {{"system", "be brief", {}}, {"user", "hi", {}}};
  t.provider = cloud_provider_config("openai", "openai", std::move(url), "gpt-4o");
  t.api_key = "sk-test";
  t.conversation_id = "c1";
  return t;
}

// Keeps one entry per event instead of joining them, so a test can also see where the text was
// split.
std::vector<std::string> streamed(const testing::EventRecorder& events) {
  std::vector<std::string> out;
  for (auto& e : events.named("chat-stream")) out.push_back(e["content"]);
  return out;
}

TEST(OpenAiLoop, TextStreamsAsItArrivesWithCutLinesAndCharacters) {
  testing::ChatTestApp t;
  testing::FakeProvider provider;
  // "é" is C3 A9: its two bytes arrive in different pieces, as does the middle of a line.
  const std::string first = data_line(text("Caf\xC3\xA9"));
  // Just past the C3 byte, so the second piece ends in half a character and the third starts with
  // A9. This needs the line to carry raw UTF-8: with an escaped character find() would give npos,
  // and cut would wrap to 0.
  const std::size_t cut = first.find('\xC3') + 1;
  provider.answer({[&](const testing::HttpRequest&) {
    // A chunk with empty content still gives an event, while the comment, the bare event line, the
    // object without choices and the text that is not JSON give none. IGNORED shares a piece with
    // [DONE] and is dropped; " late" comes in the next piece and is kept.
    return sse_pieces({data_line(delta({{"role", "assistant"}, {"content", ""}})), first.substr(0, 7),
                       first.substr(7, cut - 7), first.substr(cut), ": comment\n\nevent: x\ndata:{\"nospace\":1}\n\n",
                       "data: not json\n\n" + data_line(text(" ok")) + "data: [DONE]\n\n" + data_line(text("IGNORED")),
                       data_line(text(" late"))});
  }});

  auto answer = openai_chat_stream(*t.app, openai_turn());
  ASSERT_TRUE(answer.ok()) << answer.error();
  EXPECT_EQ(*answer, "Café ok late") << "after [DONE] the rest of its piece is skipped, the stream still read";
  // "Café" is one event although its bytes came in three pieces: nothing is passed on until its
  // line is complete.
  EXPECT_EQ(streamed(*t.events), (std::vector<std::string>{"", "Café", " ok", " late"}));
  EXPECT_EQ(t.events->named("chat-stream-done"), (std::vector<json>{{{"conversation_id", "c1"}, {"full_content", "Café ok late"}}}));

  auto req = provider.requests().at(0);
  EXPECT_EQ(req.target, "/v1/stream") << "an empty provider URL posts to the default endpoint";
  EXPECT_EQ(req.headers["authorization"], "Bearer sk-test");
  EXPECT_EQ(req.headers["content-type"], "application/json");
  // Comparing parsed JSON ignores key order but fails on any extra key.
  EXPECT_EQ(json::parse(req.body), json::parse(R"({"model":"gpt-4o","stream":true,
      "messages":[{"role":"system","content":"be brief"},{"role":"user","content":"hi"}]})"))
      << "no tools key for an empty tool list";
}

TEST(OpenAiLoop, ToolCallsMergeByIndexAndGoBackInTheStandardForm) {
  testing::ChatTestApp t;
  testing::add_server(*t.app, "weather", {"get_weather"});
  testing::FakeProvider provider;
  // Queued while the first request is being answered, so the turn is already running. It has to
  // use the turn's conversation id to be picked up, and appears as the last message of the second
  // request.
  provider.answer({[&](const testing::HttpRequest&) {
                     (void)chat::push_interrupt(t.app->state<chat::PlannerState>(), "c1", "use celsius");
                     // The fragments of call 0 join as "" + {"city": + "Oslo"} into
                     // {"city":"Oslo"}. The first id stays, so "ignored" does not replace call_a.
                     // Call 1 never gets any arguments and goes back to the model as {}.
                     return sse_pieces({
                         data_line(text("Checking.")),
                         data_line(fragment({{"index", 0}, {"id", "call_a"}, {"function", {{"name", "get_weather"}, {"arguments", ""}}}})),
                         data_line(fragment({{"index", 1}, {"id", "call_b"}, {"function", {{"name", "get_nothing"}}}})),
                         data_line(fragment({{"function", {{"arguments", "{\"city\":"}}}})),  // no index: 0
                         data_line(fragment({{"index", 0}, {"id", "ignored"}, {"function", {{"arguments", "\"Oslo\"}"}}}})),
                         "data: [DONE]\n\n",
                     });
                   },
                   [&](const testing::HttpRequest&) {
                     // With no tool call in this answer the turn ends here, after two requests.
                     return sse_pieces({data_line(text("Sunny.")), "data: [DONE]\n\n"});
                   }});

  CloudTurn turn = openai_turn(provider.url());
  // get_nothing is left out of the offer, which is what makes the second call fail.
  turn.offered = testing::offered_by("weather", {{"get_weather", "weather", {{"type", "object"}}}});
  auto answer = openai_chat_stream(*t.app, std::move(turn));
  ASSERT_TRUE(answer.ok()) << answer.error();
  // The text of both rounds is joined with nothing between.
  EXPECT_EQ(*answer, "Checking.Sunny.");

  auto calls = t.events->named("chat-tool-call");
  ASSERT_EQ(calls.size(), 2u);
  EXPECT_EQ(calls[0]["input"], "{\"city\":\"Oslo\"}") << "the arguments text, as a JSON string";
  auto results = t.events->named("chat-tool-result");
  ASSERT_EQ(results.size(), 2u);
  EXPECT_EQ(results[0]["server_id"], "weather");
  // An unknown tool does not end the turn: it gives an error result with an empty server id, and
  // the model is asked again.
  EXPECT_EQ(results[1], (json{{"conversation_id", "c1"},
                              {"tool_name", "get_nothing"},
                              {"server_id", ""},
                              {"result", "Tool not found"},
                              {"is_error", true}}));

  ASSERT_EQ(provider.requests().size(), 2u);
  json first = provider.body(0);
  EXPECT_EQ(first["tools"], json::parse(R"([{"type":"function","function":{"name":"get_weather",
      "description":"weather","parameters":{"type":"object"}}}])"));
  json second = provider.body(1)["messages"];
  // The two opening messages, the assistant's message with its calls, one tool result for each
  // call, then the interrupt.
  ASSERT_EQ(second.size(), 6u);
  // The calls are sent back before their results, because the protocol ties each tool message to
  // an earlier call by its id.
  EXPECT_EQ(second[2], json::parse(R"({"role":"assistant","content":"Checking.","tool_calls":[
      {"id":"call_a","type":"function","function":{"name":"get_weather","arguments":"{\"city\":\"Oslo\"}"}},
      {"id":"call_b","type":"function","function":{"name":"get_nothing","arguments":"{}"}}]})"));
  EXPECT_EQ(second[3]["tool_call_id"], "call_a");
  // The result ends with the arguments the tool was given, which shows that it ran with the merged
  // JSON.
  EXPECT_EQ(second[3]["content"], "weather ran get_weather\n[image left out]\n{\"city\":\"Oslo\"}");
  // A tool message has no error flag in this protocol, so the "Error: " prefix is how the model
  // learns of the failure.
  EXPECT_EQ(second[4], (json{{"role", "tool"}, {"tool_call_id", "call_b"}, {"content", "Error: Tool not found"}}));
  EXPECT_EQ(second[5]["role"], "user");
  EXPECT_NE(second[5]["content"].get<std::string>().find("use celsius"), std::string::npos);
}

// Unlike an unknown tool, this one exists and runs, and its own answer carries the error flag. Its
// output must still reach the model whole, behind the same prefix.
TEST(OpenAiLoop, AToolsErrorAnswerReachesTheModelAsAnError) {
  testing::ChatTestApp t;
  testing::add_server(*t.app, "weather", {"get_flagged"});
  testing::FakeProvider provider;
  provider.answer({[&](const testing::HttpRequest&) {
                     return sse_pieces({data_line(fragment({{"index", 0}, {"id", "call_a"},
                                                            {"function", {{"name", "get_flagged"}, {"arguments", "{}"}}}})),
                                        "data: [DONE]\n\n"});
                   },
                   [&](const testing::HttpRequest&) {
                     return sse_pieces({data_line(text("Sorry.")), "data: [DONE]\n\n"});
                   }});
  CloudTurn turn = openai_turn(provider.url());
  turn.offered = testing::offered_by("weather", {{"get_flagged", "f", {{"type", "object"}}}});
  auto answer = openai_chat_stream(*t.app, std::move(turn));
  ASSERT_TRUE(answer.ok()) << answer.error();
  EXPECT_EQ(t.events->named("chat-tool-result").at(0)["is_error"], true) << "the server's own flag";
  ASSERT_EQ(provider.requests().size(), 2u);
  // Index 3 follows the system, user and assistant messages.
  EXPECT_EQ(provider.body(1)["messages"].at(3),
            (json{{"role", "tool"}, {"tool_call_id", "call_a"}, {"content", "Error: weather ran get_flagged\n[image left out]\n{}"}}));
}

TEST(OpenAiLoop, FailuresEndTheTurnWithTheirTextAndNoDoneEvent) {
  struct Case {
    const char* name;
    // Null where the turn must fail without the fake provider's help.
    testing::FakeProvider::Script script;
    std::string url;  // empty: the fake
    std::string error_start;
  };
  testing::HttpResponse refused{401, R"({"error":"bad key"})"};
  // One good chunk and then a broken connection, so the failure comes after some text has already
  // streamed.
  testing::HttpResponse cut = sse_pieces({data_line(text("part"))});
  cut.break_off = true;
  // The last two rows mark the bounds of the https rule: plain http to the loopback address is
  // allowed and fails only on connecting, while plain http to another host is refused with its own
  // message.
  const std::vector<Case> cases = {
      {"status", [&](auto&) { return refused; }, "", "Cloud LLM error 401 Unauthorized: {\"error\":\"bad key\"}"},
      {"cut", [&](auto&) { return cut; }, "", "Stream read error: "},
      {"in-stream error",
       [](auto&) { return sse_pieces({data_line(text("a")), data_line({{"error", {{"message", "quota used up"}}}})}); },
       "", "Cloud LLM stream error: quota used up"},
      {"no peer", nullptr, "http://127.0.0.1:1/v1/chat/completions", "Cloud LLM request failed: "},
      {"plain http elsewhere", nullptr, "http://example.com/v1/chat/completions",
       "The provider's endpoint must use https"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A new app for each case, so the event count at the end covers this turn alone.
    testing::ChatTestApp t;
    testing::FakeProvider provider;
    if (c.script) provider.answer({c.script});
    auto answer = openai_chat_stream(*t.app, openai_turn(c.url));
    ASSERT_FALSE(answer.ok());
    // Only the start is compared, since the transport's own words may follow.
    EXPECT_EQ(answer.error().substr(0, c.error_start.size()), c.error_start) << answer.error();
    // The API key must not appear in an error text.
    EXPECT_EQ(answer.error().find("sk-test"), std::string::npos);
    EXPECT_EQ(t.events->count("chat-stream-done"), 0u);
  }
}

TEST(OpenAiLoop, AStreamThatFallsSilentEndsAtTheIdleLimitAndCancelStopsIt) {
  testing::ChatTestApp t;
  testing::FakeProvider provider;
  // Well below the ten seconds the script stays silent, so the first turn ends by this limit and
  // not by the end of the stream.
  build_config().model_reply_idle_timeout = std::chrono::milliseconds(1500);
  std::promise<void> release;
  // Shared, because the same script serves both turns and each stream callback keeps its own copy
  // to wait on.
  auto released = release.get_future().share();
  provider.answer({[&](const testing::HttpRequest&) {
    testing::HttpResponse r = sse_pieces({});
    r.stream = [released](const std::function<bool(std::string_view)>& write) {
      write(data_line(text("hello")));
      // Holds the connection open without sending anything. The bound keeps the provider's thread
      // from waiting forever.
      released.wait_for(std::chrono::seconds(10));
    };
    return r;
  }});
  auto held = openai_chat_stream(*t.app, openai_turn());
  ASSERT_FALSE(held.ok());
  EXPECT_TRUE(held.error().starts_with("Stream read error: ")) << held.error();
  // Text that came before the silence has still been passed on.
  EXPECT_EQ(streamed(*t.events), (std::vector<std::string>{"hello"}));

  CloudTurn turn = openai_turn();
  // A second handle to the token is kept here, because the turn itself is moved into the call.
  auto cancel = turn.cancel = std::make_shared<http::CancelToken>();
  // On another thread, since the call blocks until the turn ends. The lambda refers to local
  // variables, so get() has to come before they go out of scope.
  auto running = std::async(std::launch::async, [&] { return openai_chat_stream(*t.app, std::move(turn)); });
  // The first turn already recorded one event, so the second proves that this turn is streaming
  // before it is cancelled.
  ASSERT_TRUE(t.events->wait_for("chat-stream", 2));
  cancel->cancel();
  auto cancelled = running.get();
  // Released only after the turn has returned; done earlier, the stream could end by itself and
  // hide what the cancel did.
  release.set_value();
  EXPECT_FALSE(cancelled.ok());
}

}  // namespace
}  // namespace orlo::cloud
