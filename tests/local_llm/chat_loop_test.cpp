/*
 * Drives `ollama_chat_stream` through whole turns against a scripted fake server. The handler
 * decides what the model says in each exchange, the loop turns that into events, tool runs and
 * follow-up requests, and the checks read the returned answer, the recorded events and the request
 * bodies. Tool rounds need two exchanges, so those handlers count their calls and change their
 * reply after the first. Limits are set through the shared `build_config()`, which the loop reads,
 * so they must be in place before the turn starts. Turns that wait for a decision or a Stop run on
 * a second thread.
 */
#include "local_llm/chat_loop.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <thread>

#include "../chat/chat_test_app.hpp"
#include "../chat/listed_server.hpp"
#include "chat/approvals.hpp"
#include "chat/planner.hpp"
#include "chat/planner_state.hpp"
#include "chat/turn.hpp"
#include "fake_ollama.hpp"
#include "support/hostile_peer.hpp"
#include "support/time_scale.hpp"

namespace orlo::local_llm {
namespace {

using json = nlohmann::json;
using testing::pieces;

std::string line(const json& chunk) { return chunk.dump() + "\n"; }
json text_chunk(const std::string& text, bool done = false) {
  return {{"message", {{"role", "assistant"}, {"content", text}}}, {"done", done}};
}
// The arguments may be any JSON value, not just an object; the tool pass below uses a bare 7.
json call(const std::string& name, json args) { return {{"function", {{"name", name}, {"arguments", args}}}}; }

std::vector<std::string> contents(const testing::EventRecorder& events) {
  std::vector<std::string> out;
  for (auto& e : events.named("chat-stream")) out.push_back(e["content"]);
  return out;
}

const std::vector<records::OllamaChatMessage> kConversation = {{"system", "be brief"}, {"user", "hi"}};

TEST(LocalChatLoop, TextStreamsAsItArrivesWithCutLinesAndCharacters) {
  testing::ChatTestApp t;
  testing::FakeOllama server;
  // "é" is C3 A9: its two bytes arrive in different pieces, as does the middle of a line.
  std::string first = line(text_chunk("Caf\xC3\xA9"));
  // One past the C3 byte, so the cut falls between the two bytes of "é" and neither piece is valid
  // UTF-8 at that end.
  std::size_t cut = first.find('\xC3') + 1;
  // The blank lines, one of them ending in CRLF, must be skipped without ending the stream.
  std::string rest = line(text_chunk(" ok")) + "\r\n\n" + line(text_chunk("", true));
  server.on("/api/chat", [&](const testing::HttpRequest&) {
    // The line that is not JSON and the chunk without a `done` key are both passed over: neither
    // fails the turn, and "no done" is missing from the answer below.
    return pieces({first.substr(0, 5), first.substr(5, cut - 5), first.substr(cut), "not json\n",
                   R"({"message":{"content":"no done"}})"
                   "\n",
                   rest});
  });

  auto answer = ollama_chat_stream(*t.app, kConversation, {}, "qwen3:8b", "c1");
  ASSERT_TRUE(answer.ok()) << answer.error();
  EXPECT_EQ(*answer, "Café ok");
  // There is one event per text chunk, not per network piece. "Café" comes whole although it was
  // cut twice, and the closing chunk with empty text raises no event.
  EXPECT_EQ(contents(*t.events), (std::vector<std::string>{"Café", " ok"}));
  auto done = t.events->named("chat-stream-done");
  ASSERT_EQ(done.size(), 1u);
  EXPECT_EQ(done[0], (json{{"conversation_id", "c1"}, {"full_content", "Café ok"}}));

  auto reqs = server.requests("/api/chat");
  ASSERT_EQ(reqs.size(), 1u);
  EXPECT_EQ(reqs[0].method, "POST");
  EXPECT_EQ(reqs[0].headers["content-type"], "application/json");
  EXPECT_EQ(json::parse(reqs[0].body), json::parse(R"({"model":"qwen3:8b","stream":true,
              "messages":[{"role":"system","content":"be brief"},{"role":"user","content":"hi"}]})"))
      << "an empty tool list sends no tools key";
}

TEST(LocalChatLoop, ToolPassRunsCallsInOrderAndHandsBackResultsAndInterrupts) {
  testing::ChatTestApp t;
  testing::add_server(*t.app, "weather", {"get_weather"});
  testing::FakeOllama server;
  std::atomic<int> exchange{0};
  server.on("/api/chat", [&](const testing::HttpRequest&) {
    // The first exchange asks for tools and later ones answer in text. The counter is atomic
    // because the handler need not run on the test's thread.
    if (exchange++ == 0) {
      json both = text_chunk("Checking. ");
      // Text and a tool call share one line here: the text must be streamed and the call still
      // kept for the end of the exchange.
      both["message"]["tool_calls"] = json::array({call("get_weather", {{"city", "Oslo"}})});
      json second = text_chunk("");
      // Neither tool is in the offered list, and the second has arguments that are not an object.
      // Both must yield an error result instead of ending the turn.
      second["message"]["tool_calls"] = json::array({call("list_nothing", json::object()), call("orlo_read_file", 7)});
      // The done line ends this piece: what follows it in the same piece is not read.
      return pieces({line(both), line(second) + line(text_chunk("", true)) + line(text_chunk("IGNORED"))});
    }
    return pieces({line(text_chunk("Sunny.")), line(text_chunk("", true))});
  });
  // Queued before the turn starts, the interrupt is not in the first request; it is handed over
  // after the tool results, as the last message of the second.
  ASSERT_TRUE(push_interrupt(t.app->state<chat::PlannerState>(), "c2", "also Bergen"));

  const auto tools = testing::offered_by("weather", {{"get_weather", "weather", {{"type", "object"}}}});
  auto answer = ollama_chat_stream(*t.app, kConversation, tools, "m", "c2");
  ASSERT_TRUE(answer.ok()) << answer.error();
  // The answer joins the text of both exchanges, "Checking. " and "Sunny.", and the done event
  // carries the same string.
  EXPECT_EQ(*answer, "Checking. Sunny.");
  EXPECT_EQ(t.events->named("chat-stream-done").at(0)["full_content"], "Checking. Sunny.");

  std::vector<std::string> order;
  for (auto& e : t.events->events())
    order.push_back(e.name + (e.payload.contains("tool_name") ? ":" + e.payload["tool_name"].get<std::string>() : ""));
  // A call's result is reported before the next call begins, so the tools run one after another in
  // the order the model asked. Text from the first exchange comes before them, and the turn's end
  // mark follows the done event.
  EXPECT_EQ(order, (std::vector<std::string>{"chat-stream", "chat-tool-call:get_weather",
                                             "chat-tool-result:get_weather", "chat-tool-call:list_nothing",
                                             "chat-tool-result:list_nothing", "chat-tool-call:orlo_read_file",
                                             "chat-tool-result:orlo_read_file", "chat-stream", "chat-stream-done",
                                             "chat-turn-end"}));
  auto results = t.events->named("chat-tool-result");
  EXPECT_EQ(t.events->named("chat-tool-call").at(0)["input"], (json{{"city", "Oslo"}}));
  EXPECT_EQ(results[0]["is_error"], false);
  EXPECT_EQ(results[1]["result"], "Tool not available");
  EXPECT_EQ(results[1]["is_error"], true) << "no server offers it";
  EXPECT_EQ(results[2]["result"], "Tool not available");
  EXPECT_EQ(results[2]["is_error"], true);

  auto reqs = server.requests("/api/chat");
  ASSERT_EQ(reqs.size(), 2u);
  json first = json::parse(reqs[0].body);
  EXPECT_EQ(first["tools"], json::parse(R"([{"type":"function","function":{"name":"get_weather",
                                            "description":"weather","parameters":{"type":"object"}}}])"));
  json sent = json::parse(reqs[1].body)["messages"];
  // Two messages of the conversation, one assistant message, three tool answers and one user
  // message with the interrupt make seven.
  ASSERT_EQ(sent.size(), 7u);
  // Calls from two separate lines are gathered into one assistant message, with their arguments
  // unchanged, even the bare 7. The text streamed beside them is not repeated in its content.
  EXPECT_EQ(sent[2], (json{{"role", "assistant"},
                           {"content", ""},
                           {"tool_calls",
                            {call("get_weather", {{"city", "Oslo"}}), call("list_nothing", json::object()),
                             call("orlo_read_file", 7)}}}));
  EXPECT_EQ(sent[3]["role"], "tool");
  EXPECT_EQ(sent[3]["content"], results[0]["result"]);
  // The "Error: " prefix is added only for the model; the page's event has the bare text and a
  // separate `is_error` flag.
  EXPECT_EQ(sent[4], (json{{"role", "tool"}, {"content", "Error: Tool not available"}}));
  EXPECT_EQ(sent[6]["role"], "user");
  // Only the end is compared, because the loop puts text of its own before the user's words.
  EXPECT_TRUE(sent[6]["content"].get<std::string>().ends_with("\n\nalso Bergen"));
}

TEST(LocalChatLoop, AToolsErrorAnswerReachesTheModelAsAnError) {
  testing::ChatTestApp t;
  testing::add_server(*t.app, "weather", {"get_flagged"});
  testing::FakeOllama server;
  std::atomic<int> exchange{0};
  server.on("/api/chat", [&](const testing::HttpRequest&) {
    // From the second exchange on, one line carries both the text and `done`, which is enough to
    // finish a turn.
    if (exchange++ > 0) return pieces({line(text_chunk("Sorry.", true))});
    json calls = text_chunk("");
    calls["message"]["tool_calls"] = json::array({call("get_flagged", json::object())});
    return pieces({line(calls) + line(text_chunk("", true))});
  });
  auto answer = ollama_chat_stream(
      *t.app, kConversation, testing::offered_by("weather", {{"get_flagged", "f", {{"type", "object"}}}}), "m", "c");
  ASSERT_TRUE(answer.ok()) << answer.error();
  EXPECT_EQ(t.events->named("chat-tool-result").at(0)["is_error"], true);
  auto reqs = server.requests("/api/chat");
  ASSERT_EQ(reqs.size(), 2u);
  // Index 3 follows the two conversation messages and the assistant's call. The tool did run: its
  // own output is passed on behind the prefix, with a note in place of the image.
  EXPECT_EQ(json::parse(reqs[1].body)["messages"].at(3),
            (json{{"role", "tool"}, {"content", "Error: weather ran get_flagged\n[image left out]\n{}"}}));
}

TEST(LocalChatLoop, ChangingToolWaitsForTheUsersDecision) {
  testing::ChatTestApp t;
  testing::add_server(*t.app, "mail", {"send_email"});
  testing::FakeOllama server;
  std::atomic<int> exchange{0};
  server.on("/api/chat", [&](const testing::HttpRequest&) {
    json calls = text_chunk("");
    calls["message"]["tool_calls"] = json::array({call("send_email", {{"to", "a@b.c"}})});
    if (exchange++ == 0) return pieces({line(calls), line(text_chunk("", true))});
    return pieces({line(text_chunk("Not sent.", true))});
  });
  const auto tools = testing::offered_by("mail", {{"send_email", "mail", {{"type", "object"}}}});
  // The turn blocks until somebody decides, so it needs its own thread while this one plays the
  // user.
  auto turn =
      std::async(std::launch::async, [&] { return ollama_chat_stream(*t.app, kConversation, tools, "m", "c3"); });
  ASSERT_TRUE(t.events->wait_for("approval-requested", 1));
  // A second request at this point would mean the model had been answered before the user decided.
  EXPECT_TRUE(server.requests("/api/chat").size() == 1u) << "the turn waits for the decision";
  chat::reject_action(*t.app, t.events->named("approval-requested")[0]["id"].get<std::string>());
  auto answer = turn.get();
  ASSERT_TRUE(answer.ok()) << answer.error();
  json sent = json::parse(server.requests("/api/chat").at(1).body)["messages"];
  // A refusal is passed to the model as the tool's answer, without the "Error: " prefix, and the
  // turn goes on to a normal reply.
  EXPECT_EQ(sent.back()["content"], "Action was rejected or timed out. The user chose not to execute this action.");
}

TEST(LocalChatLoop, FailuresEndTheTurnWithAnErrorText) {
  struct Case {
    std::string name;
    std::function<testing::HttpResponse()> answer;
    std::string error_start;
    // The number of chat-stream events expected before the failure. Text already shown stays
    // shown, but no done event may follow it.
    std::size_t streamed;
  };
  const std::vector<Case> cases = {
      {"error status with error line",
       [] {
         return pieces({R"({"error":"model 'x' not found"})"
                        "\n"},
                       404);
       },
       "Ollama error: model 'x' not found", 0},
      {"error status without lines",
       [] {
         // With no error line to quote, the message falls back to the status code and its reason
         // phrase.
         return testing::HttpResponse{500, "oops", "text/plain"};
       },
       "Ollama error: HTTP 500 Internal Server Error", 0},
      {"error line inside a good stream",
       [] {
         return pieces({line(text_chunk("par")), R"({"error":"out of memory"})"
                                                 "\n"});
       },
       "Ollama error: out of memory", 1},
      {"body breaks off",
       [] {
         // The connection drops after a complete line, so the text arrives but the body never
         // finishes. The last case differs in that its body ends properly and only the `done` line
         // is lacking.
         auto r = pieces({line(text_chunk("half"))});
         r.break_off = true;
         return r;
       },
       "Stream read error: ", 1},
      {"stream ends without its closing line",
       [] { return pieces({line(text_chunk("half"))}); },
       "Stream ended early", 1},
  };
  // A fresh app and server per case keep the event counts from adding up.
  for (const Case& c : cases) {
    testing::ChatTestApp t;
    testing::FakeOllama server;
    server.on("/api/chat", [&](const testing::HttpRequest&) { return c.answer(); });
    auto answer = ollama_chat_stream(*t.app, kConversation, {}, "m", "c");
    ASSERT_FALSE(answer.ok()) << c.name;
    EXPECT_TRUE(answer.error().starts_with(c.error_start)) << c.name << ": " << answer.error();
    EXPECT_EQ(t.events->named("chat-stream").size(), c.streamed) << c.name;
    EXPECT_TRUE(t.events->named("chat-stream-done").empty()) << c.name;
  }

  testing::ChatTestApp t;
  BuildConfig saved = build_config();
  build_config().ollama_origin = "http://127.0.0.1:1";
  auto down = ollama_chat_stream(*t.app, kConversation, {}, "m", "c");
  // Restored before the first assertion, since a failing ASSERT leaves the function at once and
  // would keep the dead address for later tests.
  build_config() = saved;
  ASSERT_FALSE(down.ok());
  EXPECT_TRUE(down.error().starts_with("Ollama stream request failed: ")) << down.error();
  // Nothing but the turn's closing mark.
  ASSERT_EQ(t.events->events().size(), 1u);
  EXPECT_EQ(t.events->events()[0].name, "chat-turn-end");
}

// A hostile or broken model server cannot keep a turn going: endless tool calls, an endless
// line and an endless reply each end it with an error.
TEST(LocalChatLoop, TurnsAreBoundedInToolRoundsLineLengthAndSize) {
  testing::ChatTestApp t;
  // These bounds are small so that they are reached quickly: three rounds, 1024 bytes per line
  // against the 4096 sent below, and 65536 bytes per reply.
  build_config().max_tool_rounds = 3;
  build_config().stream_max_line = 1024;
  build_config().stream_max_bytes = 64 * 1024;
  testing::add_server(*t.app, "weather", {"get_weather"});
  testing::FakeOllama server;
  // Selects what the handler does: left empty it asks for a tool in each exchange. It is changed
  // only between turns, when no request is under way.
  std::string mode;
  server.on("/api/chat", [&](const testing::HttpRequest&) {
    if (mode == "long line") return pieces({std::string(4096, 'x'), "\n"});
    if (mode == "endless") {
      testing::HttpResponse r;
      r.content_type = "application/x-ndjson";
      r.stream = [](const auto& write) {
        // A line with empty text is 59 bytes, so the 1111th passes 65536 (1111 × 59 = 65549), long
        // before the loop's own end. Such lines raise no text events, which shows that the bound
        // counts received bytes, not answer text. The writer stops once `write` returns false.
        for (int i = 0; i < 100'000 && write(line(text_chunk(""))); ++i) {
        }
      };
      return r;
    }
    json both = text_chunk("");
    both["message"]["tool_calls"] = json::array({call("get_weather", {{"city", "Oslo"}})});
    return pieces({line(both), line(text_chunk("", true))});
  });

  const auto tools = testing::offered_by("weather", {{"get_weather", "weather", {{"type", "object"}}}});
  auto rounds = ollama_chat_stream(*t.app, kConversation, tools, "m", "c");
  ASSERT_FALSE(rounds.ok());
  EXPECT_EQ(rounds.error(), "Stopped after 3 rounds of tool calls: the model kept calling tools without answering");
  // The limit takes effect after the third round, without a fourth request.
  EXPECT_EQ(server.requests("/api/chat").size(), 3u);

  mode = "long line";
  auto long_line = ollama_chat_stream(*t.app, kConversation, {}, "m", "c");
  ASSERT_FALSE(long_line.ok());
  // The 4096 bytes of the line are refused for their length before anything tries to parse them as
  // JSON.
  EXPECT_EQ(long_line.error(), "Stream read error: a line of the stream exceeds 1024 bytes");

  mode = "endless";
  auto endless = ollama_chat_stream(*t.app, kConversation, {}, "m", "c");
  ASSERT_FALSE(endless.ok());
  EXPECT_TRUE(endless.error().starts_with("Stream read error: ")) << endless.error();
  EXPECT_NE(endless.error().find("exceeds 65536 bytes"), std::string::npos) << endless.error();
}

// A local model may take minutes to load or to write a long answer: its reply outlasts the
// generic request bound, and only silence past the idle bound (in the hostile-server table) or
// a reply longer than a turn may last ends it.
TEST(LocalChatLoop, ReplyOutlastsTheRequestBoundButNotTheTurnsLength) {
  using namespace std::chrono_literals;
  struct Case {
    std::string name;
    // Pieces are sent 30 ms apart. Eight take about 240 ms, eight times the 30 ms request bound
    // yet far below 30 minutes; a thousand would take about 30 s and run into the 200 ms limit.
    std::size_t pieces;
    std::chrono::milliseconds max_duration;
    std::string result;  // the answer, or the start of the error
  };
  const std::vector<Case> cases = {
      {"eight times the request bound", 8, 30min, "........"},
      {"longer than a turn may last", 1000, 200ms, "Stream read error: the server did not answer in time"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    testing::ChatTestApp t;
    testing::FakeOllama server;
    build_config().http_timeout = 30ms;
    build_config().stream_max_duration = c.max_duration;
    std::vector<std::string> parts(c.pieces, line(text_chunk(".")));
    // Only the last piece closes the reply, so a turn that finishes must have read them all,
    // giving eight dots in the first case.
    parts.back() = line(text_chunk(".", true));
    server.on("/api/chat", [&](const testing::HttpRequest&) { return testing::trickle(parts, 30ms); });
    auto answer = ollama_chat_stream(*t.app, kConversation, {}, "m", "c");
    // The outcome picks the comparison, but a wrong outcome still fails: an error cannot start
    // with the eight dots, and an answer made of dots cannot equal the error text.
    if (answer.ok()) {
      EXPECT_EQ(*answer, c.result);
    } else {
      EXPECT_TRUE(answer.error().starts_with(c.result)) << answer.error();
      // Some text had arrived before the limit, so the turn was cut while running and not refused
      // at its start.
      EXPECT_GT(t.events->count("chat-stream"), 0u);
      EXPECT_EQ(t.events->count("chat-stream-done"), 0u);
    }
  }
}

// A Stop ends a turn at once, however long its reply has run and whether the model is writing
// or silent (loading, thinking).
TEST(LocalChatLoop, StopEndsTheTurnAndItsRequestWithoutAReply) {
  using namespace std::chrono_literals;
  for (const bool writing : {true, false}) {
    SCOPED_TRACE(writing ? "writing" : "silent");
    testing::ChatTestApp t;
    testing::FakeOllama server;
    build_config().http_timeout = 30ms;
    // Keeps the response open after the last piece, so that the silent model neither sends nor
    // closes and only the Stop can end the turn.
    testing::HoldGate gate;
    std::promise<void> fell_silent;
    server.on("/api/chat", [&](const testing::HttpRequest&) {
      testing::HttpResponse r;
      r.content_type = "application/x-ndjson";
      r.stream = [&](const std::function<bool(std::string_view)>& write) {
        // Pieces 10 ms apart for several times the request bound; a silent model then sends
        // nothing more until the client lets go.
        for (int i = 0; i < (writing ? 500 : 20); ++i) {
          // A failed write means the client has gone, so a cancelled writing turn leaves here and
          // never reaches the gate.
          if (!write(line(text_chunk(".")))) return;
          std::this_thread::sleep_for(10ms);
        }
        fell_silent.set_value();
        gate.hold();
      };
      return r;
    });
    auto turn =
        std::async(std::launch::async, [&] { return ollama_chat_stream(*t.app, kConversation, {}, "m", "c9"); });
    ASSERT_TRUE(t.events->wait_for("chat-stream", 20));
    // Twenty events are also all the silent model sends; waiting for the promise makes sure that
    // it has stopped writing before the Stop.
    if (!writing) fell_silent.get_future().wait();
    // The return value counts the turns that were cancelled. Another conversation's id matches
    // none and must leave this turn running.
    EXPECT_EQ(chat::cancel_turns(*t.app, "other"), 0u);
    const auto t0 = std::chrono::steady_clock::now();
    EXPECT_EQ(chat::cancel_turns(*t.app, "c9"), 1u);
    auto answer = turn.get();
    // The writing model has over four seconds of text left and the silent one would wait for the
    // gate, so a quick return can only come from the Stop.
    EXPECT_LT(std::chrono::steady_clock::now() - t0, 300ms * testing::kTimeScale);

    ASSERT_FALSE(answer.ok());
    EXPECT_EQ(answer.error(), "Cancelled");
    EXPECT_TRUE(t.events->named("chat-stream-done").empty());
    EXPECT_EQ(chat::cancel_turns(*t.app, "c9"), 0u) << "a finished turn is no longer registered";
    // The silent handler may still be held here, and its gate is local to this round of the loop.
    gate.release();
  }
}

// Interrupts queue up per conversation in the order they were pushed, and taking them empties the
// queue. With nothing left, `take_interrupt_message` yields no message either, so a later turn
// cannot pick up old words.
TEST(LocalChatLoop, UnreadInterruptsAreTakenOnceAndLeaveNothingBehind) {
  testing::ChatTestApp t;
  auto& planner = t.app->state<chat::PlannerState>();
  EXPECT_TRUE(chat::push_interrupt(planner, "c1", "first"));
  EXPECT_TRUE(chat::push_interrupt(planner, "c1", "second"));
  EXPECT_EQ(chat::take_interrupts(planner, "c1"), (std::vector<std::string>{"first", "second"}));
  EXPECT_TRUE(chat::take_interrupts(planner, "c1").empty());
  EXPECT_FALSE(chat::take_interrupt_message(*t.app, "c1"));
}

}  // namespace
}  // namespace orlo::local_llm
