/*
 * Exercises the parts of a chat turn shared by its callers: reading the history argument,
 * collecting the user's interrupts, running tools and emitting events. A tool call starts from an
 * offered name, which the turn's routes map to a server and that server's own tool name;
 * execute_tool just runs it, while handle_tool_call also asks for approval where needed and emits
 * the result. The routes are collected once and then kept in the TurnContext, so later changes
 * among the servers don't alter what a name means. Events recorded by the test app show what the
 * page would receive.
 */
#include "chat/turn.hpp"

#include <gtest/gtest.h>

#include <future>

#include "chat/approval_gate.hpp"
#include "chat/approvals.hpp"
#include "chat/planner.hpp"
#include "chat/tool_catalogue.hpp"
#include "chat_test_app.hpp"
#include "listed_server.hpp"

namespace orlo::chat {
namespace {

using json = nlohmann::json;

// Wraps the value as the `history` argument of a chat_local invocation, so that parse_chat_history
// sees it as it would in a real command and can name that command in its errors.
Result<std::vector<records::OllamaChatMessage>> history(const json& value) {
  shell::Invocation inv{.command = "chat_local", .args = {{"history", value}}};
  return parse_chat_history(inv);
}

// A message may be an object or a [role, content] pair. Extra keys such as "ts" are ignored, and
// the role is kept as given, even an unknown one.
TEST(ChatTurn, HistoryArgument) {
  auto ok = history(json::parse(R"([{"role":"user","content":"hi","ts":1},["assistant","hello"],
                                    {"role":"odd role","content":""}])"));
  ASSERT_TRUE(ok.ok()) << ok.error();
  EXPECT_EQ(*ok, (std::vector<records::OllamaChatMessage>{{"user", "hi"}, {"assistant", "hello"}, {"odd role", ""}}));
  EXPECT_TRUE(history(json::array())->empty());

  // In order: content that isn't text, a missing content, a pair with three parts, a pair with
  // one, an object where the list belongs, a bare text, and null as a message. One bad message
  // fails the whole history.
  for (const char* bad : {R"([{"role":"user","content":5}])", R"([{"role":"user"}])", R"([["user","a","b"]])",
                          R"([["user"]])", R"({"role":"user","content":"x"})", R"("text")", R"([null])"}) {
    auto r = history(json::parse(bad));
    ASSERT_FALSE(r.ok()) << bad;
    // Only the beginning is fixed here, since the rest depends on what was wrong; the missing key
    // below has its full message checked.
    EXPECT_TRUE(r.error().starts_with("invalid args `history` for command `chat_local`: ")) << r.error();
  }
  shell::Invocation missing{.command = "chat_local", .args = json::object()};
  EXPECT_EQ(parse_chat_history(missing).error(),
            "invalid args `history` for command `chat_local`: command chat_local missing required key history");
}

// Taking the interrupts also empties the queue, so the last take finds nothing and the model isn't
// told the same message twice. Several come back as one text, in the order they were pushed, with
// a blank line between them.
TEST(ChatTurn, InterruptsComeBackAsOneUserMessageAfterAToolPass) {
  testing::ChatTestApp t;
  EXPECT_EQ(take_interrupt_message(*t.app, "c"), std::nullopt);
  ASSERT_TRUE(push_interrupt(t.app->state<PlannerState>(), "c", "stop that"));
  ASSERT_TRUE(push_interrupt(t.app->state<PlannerState>(), "c", "use blue"));
  EXPECT_EQ(take_interrupt_message(*t.app, "c"),
            "[User interrupt — the user sent a message while you were working. Read it, acknowledge it, and adjust "
            "your plan if needed.]\n\nstop that\n\nuse blue");
  EXPECT_EQ(take_interrupt_message(*t.app, "c"), std::nullopt);
}

TEST(ChatTurn, ToolOutcomesByLoopWording) {
  testing::ChatTestApp t;
  // Stands in for the built-in tools with the three answers an executor can give: a text, a
  // failure, or nullopt for a name it doesn't know. The nullopt ends in the "not available" or
  // "not found" wording, not in "Error: ".
  auto executor = [](shell::App&, std::string_view name, std::string_view, const json& input,
                     const std::shared_ptr<http::CancelToken>&) -> BuiltinAnswer {
    if (name == "orlo_ok") return Result<std::string>(input.at("text").get<std::string>());
    if (name == "orlo_fails") return Result<std::string>(fail("disk full"));
    return std::nullopt;
  };
  struct Case {
    std::string tool;
    std::string text;
    OutcomeWording wording;
    ToolOutcome expected;
  };
  const auto std_ = OutcomeWording::Standard;
  const auto oai = OutcomeWording::OpenAiCompatible;
  // The wordings differ in two ways. OpenAiCompatible flags a successful answer as an error when
  // its text is "Error: said the tool", where Standard goes by the tool's own success; and an
  // unknown tool is "not found" in the one, "not available" in the other. A real failure reads the
  // same in both.
  const std::vector<Case> cases = {
      {"orlo_ok", "done", std_, {"done", false}},
      {"orlo_ok", "Error: said the tool", std_, {"Error: said the tool", false}},
      {"orlo_ok", "Error: said the tool", oai, {"Error: said the tool", true}},
      {"orlo_fails", "", std_, {"Error: disk full", true}},
      {"orlo_fails", "", oai, {"Error: disk full", true}},
      {"orlo_unknown", "", std_, {"Tool not available", true}},
      {"orlo_unknown", "", oai, {"Tool not found", true}},
      {"web_search", "", std_, {"Tool not available", true}},  // no running server offers it
      {"web_search", "", oai, {"Tool not found", true}},
  };
  for (const Case& c : cases) {
    // No routes are set, so web_search can't resolve to a server and falls through to the
    // unknown-tool answer.
    TurnContext turn{*t.app, "c", executor, c.wording};
    EXPECT_EQ(execute_tool(turn, c.tool, {{"text", c.text}}), c.expected) << c.tool << " " << c.text;
  }
  EXPECT_TRUE(t.events->events().empty()) << "running a tool emits nothing by itself";

}

// The two names cover both sides of the approval rule: one beginning with get_ could pass for a
// reading tool, the other couldn't. Neither may raise a question, even when every call is to be
// asked, because there is nothing to approve.
TEST(ChatTurn, ACallOfAToolNobodyOffersIsAnErrorAtOnceWithoutAQuestion) {
  for (const bool approve_every_tool : {false, true}) {
    for (const char* name : {"no_such_tool", "get_no_such_tool"}) {
      SCOPED_TRACE(std::string(name) + (approve_every_tool ? ", every call asked" : ""));
      // A new app for each combination, so the recorded events belong to a single call and can be
      // compared as a whole list.
      testing::ChatTestApp t;
      testing::add_server(*t.app, "mail", {"send_email"});
      TurnContext turn{*t.app, "c", nullptr};
      turn.routes = collect_available_tools(*t.app).routes;
      turn.approve_every_tool = approve_every_tool;
      EXPECT_EQ(handle_tool_call(turn, name, json::object()), (ToolOutcome{"Tool not available", true}));
      // The failed call is still reported to the page, under the name the model used and with an
      // empty server id, since no route gives it one.
      EXPECT_EQ(t.events->named("chat-tool-result"), (std::vector<json>{{{"conversation_id", "c"},
                                                                         {"tool_name", name},
                                                                         {"server_id", ""},
                                                                         {"result", "Tool not available"},
                                                                         {"is_error", true}}}));
      EXPECT_TRUE(t.events->named("approval-requested").empty());
    }
  }
}

// Resolves names through execute_tool, so no approval comes in between. The servers are added with
// b-second first, which must not affect where a name leads.
TEST(ChatTurn, ServerToolsAreFoundByTheNameTheyAreOfferedUnder) {
  testing::ChatTestApp t;
  testing::add_server(*t.app, "b-second", {"shared", "flagged"});
  testing::add_server(*t.app, "a-first", {"shared", "broken"});
  TurnContext turn{*t.app, "c", nullptr};
  turn.routes = collect_available_tools(*t.app).routes;
  struct Case {
    std::string tool;
    ToolOutcome expected;
  };
  const std::vector<Case> cases = {
      {"a-first__shared", {"a-first ran shared\n[image left out]\n{\"k\":1}", false}},
      {"b-second__shared", {"b-second ran shared\n[image left out]\n{\"k\":1}", false}},
      {"shared", {"Tool not available", true}},  // two servers offer it: no plain name is theirs
      {"flagged", {"b-second ran flagged\n[image left out]\n{\"k\":1}", true}},
      {"broken", {"Error: pipe closed", true}},
      {"orlo_shared", {"Tool not available", true}},  // built-in names never go to a server
  };
  // The input comes back as the last line of the server's answer, {"k":1}, which shows that the
  // arguments reached the tool unchanged.
  for (const Case& c : cases) EXPECT_EQ(execute_tool(turn, c.tool, {{"k", 1}}), c.expected) << c.tool;
}

// The names a turn offered stand for the servers and tools they were offered for, whatever
// starts, stops or starts again while the model answers: a call reaches only that tool, is
// judged by its name, and one whose server has gone is an error. Both events name the server.
TEST(ChatTurn, ACallGoesOnlyToTheToolItsNameWasOfferedFor) {
  testing::ChatTestApp t;
  testing::add_server(*t.app, "a", {"get_x.y", "read.all"});
  TurnContext turn{*t.app, "c", nullptr};
  turn.routes = collect_available_tools(*t.app).routes;
  // The dots became underscores in the offered names. The rest of the test depends on this
  // mapping, so a mismatch ends it here.
  ASSERT_EQ(turn.routes, (OfferedRoutes{{"get_x_y", {"a", "get_x.y"}}, {"read_all", {"a", "read.all"}}}));
  // While the model answers, a server starts whose tools are literally named as offered.
  testing::add_server(*t.app, "b", {"get_x_y", "read_all"});
  // Results are counted from 0 in the order they were emitted, and at() throws if there are too
  // few.
  const auto result_of = [&](std::size_t n) { return t.events->named("chat-tool-result").at(n); };

  const ToolOutcome ran = handle_tool_call(turn, "get_x_y", {{"k", 1}});
  EXPECT_EQ(ran, (ToolOutcome{"a ran get_x.y\n[image left out]\n{\"k\":1}", false}));
  EXPECT_EQ(result_of(0)["server_id"], "a");
  EXPECT_EQ(result_of(0)["tool_name"], "get_x.y");
  // "read_all" stands for a's "read.all", which is no reading tool by its own name: it is asked
  // about, on a, rather than run unasked on b.
  auto asked =
      std::async(std::launch::async, [&] { return handle_tool_call(turn, "read_all", json::object(), "call-7"); });
  // The call on the other thread is now held at its question; its id, needed to answer it, comes
  // from this event.
  ASSERT_TRUE(t.events->wait_for("approval-requested", 1));
  const json question = t.events->named("approval-requested").at(0);
  EXPECT_EQ(question["server_id"], "a");
  EXPECT_EQ(question["tool_name"], "read.all");
  EXPECT_EQ(question["call_id"], "call-7") << "the question names the call it holds";
  // Lets the waiting call go. asked.get() would otherwise block until the question ended in some
  // other way.
  reject_action(*t.app, question["id"].get<std::string>());
  EXPECT_EQ(asked.get().result, std::string(kRejectedOrTimedOut));

  // emit_chat_tool_call announces a call without running it and returns the id made for it. The
  // event shows the server's own tool name, not the offered one; a built-in has no route, so its
  // server id is empty.
  const std::string first = emit_chat_tool_call(turn, "get_x_y", json::object());
  const std::string second = emit_chat_tool_call(turn, "get_x_y", json::object());
  emit_chat_tool_call(turn, "orlo_get_plan", json::object());
  const auto calls = t.events->named("chat-tool-call");
  EXPECT_EQ(calls.at(0), (json{{"conversation_id", "c"},
                               {"call_id", first},
                               {"tool_name", "get_x.y"},
                               {"server_id", "a"},
                               {"input", json::object()}}));
  EXPECT_EQ(calls.at(1)["call_id"], second);
  EXPECT_NE(first, second) << "two calls of one tool are told apart";
  EXPECT_EQ(calls.at(2)["server_id"], "");

  struct Case {
    const char* what;
    std::vector<std::string> a_tools;  // the tools of the server now under a's id; none: a has gone
    ToolOutcome expected;
  };
  // The turn keeps its old routes throughout, and b goes on running with a tool literally named
  // "get_x_y". The first two rows must end in an error naming a, never in an answer from b; the
  // last shows that a route works again once a server with the same id offers the tool.
  const std::vector<Case> cases = {
      {"a has gone", {}, {"Error: MCP server 'a' is not running", true}},
      {"a started again without the tool",
       {"other"},
       {"Error: MCP server 'a' no longer offers the tool 'get_x.y'", true}},
      {"a started again", {"get_x.y"}, {"a ran get_x.y\n[image left out]\n{}", false}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Removed in each round, so a row without tools leaves no server under that id and the others
    // start from a fresh one.
    t.app->state<mcp::McpState>().servers.lock()->erase("a");
    if (!c.a_tools.empty()) testing::add_server(*t.app, "a", c.a_tools);
    // The number of results so far is the index of the next one, so this call's result is found
    // without counting the earlier calls by hand.
    const std::size_t before = t.events->named("chat-tool-result").size();
    EXPECT_EQ(handle_tool_call(turn, "get_x_y", json::object()), c.expected);
    EXPECT_EQ(result_of(before), (json{{"conversation_id", "c"},
                                       {"tool_name", "get_x.y"},
                                       {"server_id", "a"},
                                       {"result", c.expected.result},
                                       {"is_error", c.expected.is_error}}));
  }
  // The single question is the one for read_all; get_x.y passes as a reading tool by its own name
  // and never asks.
  EXPECT_EQ(t.events->named("approval-requested").size(), 1u) << "no call went to b, nor unasked";
}

// Compares names and payloads of all events as one list, so their order counts too. Each piece is
// sent on its own, even an empty one, and done() sends the pieces joined: "Hel", "" and "lo é"
// give "Hello é".
TEST(ChatTurn, StreamEventsCarryTheirPayloads) {
  testing::ChatTestApp t;
  AnswerStream answer(*t.app, "c7");
  // The id is made anew for each call, so the expected event has to take it from the return value.
  const std::string call_id = emit_chat_tool_call(TurnContext{*t.app, "c7", nullptr}, "orlo_get_plan", json::object());
  answer.piece("Hel");
  answer.piece("");
  answer.piece("lo é");
  answer.done();
  std::vector<std::pair<std::string, json>> got;
  for (const auto& e : t.events->events()) got.emplace_back(e.name, e.payload);
  const std::vector<std::pair<std::string, json>> expected = {
      {"chat-tool-call",
       {{"conversation_id", "c7"},
        {"call_id", call_id},
        {"tool_name", "orlo_get_plan"},
        {"server_id", ""},
        {"input", json::object()}}},
      {"chat-stream", {{"conversation_id", "c7"}, {"content", "Hel"}, {"done", false}}},
      {"chat-stream", {{"conversation_id", "c7"}, {"content", ""}, {"done", false}}},
      {"chat-stream", {{"conversation_id", "c7"}, {"content", "lo é"}, {"done", false}}},
      {"chat-stream-done", {{"conversation_id", "c7"}, {"full_content", "Hello é"}}},
  };
  EXPECT_EQ(got, expected);
}

}  // namespace
}  // namespace orlo::chat
