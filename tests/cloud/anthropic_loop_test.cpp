#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <regex>
#include <set>
#include <thread>

#include "../chat/chat_test_app.hpp"
#include "../chat/listed_server.hpp"
#include "chat/approvals.hpp"
#include "chat/tool_catalogue.hpp"
#include "cloud/turn.hpp"
#include "fake_provider.hpp"

namespace orlo::cloud {
namespace {

using json = nlohmann::json;
using testing::data_line;
using testing::sse_pieces;

std::string event(const std::string& type, json fields = json::object()) {
  fields["type"] = type;
  return "event: " + type + "\n" + data_line(fields);
}
std::string text_block(int index, const std::string& text) {
  return event("content_block_start", {{"index", index}, {"content_block", {{"type", "text"}, {"text", ""}}}}) +
         event("content_block_delta", {{"index", index}, {"delta", {{"type", "text_delta"}, {"text", text}}}}) +
         event("content_block_stop", {{"index", index}});
}
std::vector<std::string> tool_block(int index, const std::string& id, const std::string& name,
                                    std::vector<std::string> partials) {
  std::vector<std::string> out = {event(
      "content_block_start",
      {{"index", index}, {"content_block", {{"type", "tool_use"}, {"id", id}, {"name", name}, {"input", json::object()}}}})};
  for (auto& p : partials)
    out.push_back(event("content_block_delta", {{"index", index}, {"delta", {{"type", "input_json_delta"}, {"partial_json", p}}}}));
  out.push_back(event("content_block_stop", {{"index", index}}));
  return out;
}
std::string stop(const std::string& reason) {
  return event("message_delta", {{"delta", {{"stop_reason", reason}}}}) + event("message_stop");
}

CloudTurn anthropic_turn() {
  CloudTurn t;
  t.conversation = {{"system", "be brief", {}}, {"user", "hi", {}}};
  t.provider = anthropic_provider("claude-test");
  t.api_key = "sk-ant-test";
  t.conversation_id = "c1";
  return t;
}

// Answers every approval question by the tool's name, on a thread of its own.
class Decider {
 public:
  Decider(testing::ChatTestApp& t, std::map<std::string, bool> approve, std::size_t expected)
      : thread_([&t, approve, expected] {
          for (std::size_t n = 1; n <= expected; ++n) {
            if (!t.events->wait_for("approval-requested", n, std::chrono::seconds(10))) return;
            json asked = t.events->named("approval-requested")[n - 1];
            if (approve.at(asked["tool_name"].get<std::string>())) (void)chat::approve_action(*t.app, asked["id"].get<std::string>());
            else chat::reject_action(*t.app, asked["id"].get<std::string>());
          }
        }) {}
  ~Decider() { thread_.join(); }

 private:
  std::thread thread_;
};

TEST(AnthropicLoop, StreamsTextRunsReadingToolsAndAsksBeforeChangingOnes) {
  testing::ChatTestApp t;
  testing::add_server(*t.app, "weather", {"get_weather"});
  testing::FakeProvider provider;
  const std::string target = (t.dir.path() / "notes" / "a.txt").string();
  const std::string first_text = text_block(0, "Let me check.");
  std::vector<std::string> first = {first_text.substr(0, 40), first_text.substr(40)};
  for (auto& p : tool_block(1, "tu_1", "get_weather", {"{\"city\":", " \"Oslo\"}"})) first.push_back(p);
  for (auto& p : tool_block(2, "tu_2", "orlo_write_file", {json{{"path", target}, {"content", "hi"}}.dump()})) first.push_back(p);
  for (auto& p : tool_block(3, "tu_3", "orlo_run_command", {"{\"command\": \"touch x"})) first.push_back(p);
  first.push_back(stop("tool_use"));
  std::vector<std::string> second = {text_block(0, "Again.")};
  for (auto& p : tool_block(1, "tu_4", "get_weather", {})) second.push_back(p);
  second.push_back(stop("tool_use"));
  provider.answer({[&](auto&) { return sse_pieces(first); }, [&](auto&) { return sse_pieces(second); },
                   [&](auto&) { return sse_pieces({text_block(0, "Done."), stop("end_turn")}); }});

  CloudTurn turn = anthropic_turn();
  turn.offered = testing::offered_by("weather", {{"get_weather", "weather", {{"type", "object"}}}});
  Result<std::string> answer = fail("not run");
  {
    Decider decider(t, {{"orlo_write_file", true}, {"orlo_run_command", false}}, 2);
    answer = anthropic_chat_stream(*t.app, std::move(turn));
  }
  ASSERT_TRUE(answer.ok()) << answer.error();
  EXPECT_EQ(*answer, "Let me check.Again.Done.");
  EXPECT_EQ(t.events->count("chat-tool-call"), 4u);
  for (auto& call : t.events->named("chat-tool-call")) EXPECT_EQ(call["input"], json::object());
  auto asked = t.events->named("approval-requested");
  ASSERT_EQ(asked.size(), 2u) << "get_weather runs without asking";
  EXPECT_EQ(asked[0]["input"], (json{{"path", target}, {"content", "hi"}}));
  EXPECT_EQ(asked[1]["input"], json::object()) << "input that does not parse runs as an empty object";
  std::ifstream written(target);
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(written), {}), "hi");

  ASSERT_EQ(provider.requests().size(), 3u);
  auto req = provider.requests()[0];
  EXPECT_EQ(req.headers["x-api-key"], "sk-ant-test");
  EXPECT_EQ(req.headers["anthropic-version"], "2023-06-01");
  json body = provider.body(0);
  EXPECT_EQ(body["system"], "be brief");
  EXPECT_EQ(body["max_tokens"], 4096);
  EXPECT_EQ(body["model"], "claude-test");
  EXPECT_EQ(body["tools"], json::parse(R"([{"name":"get_weather","description":"weather","input_schema":{"type":"object"}}])"));
  EXPECT_EQ(body["messages"], json::parse(R"([{"role":"user","content":"hi"}])"));

  json messages = provider.body(2)["messages"];
  ASSERT_EQ(messages.size(), 5u);
  EXPECT_EQ(messages[1]["content"][0], (json{{"type", "text"}, {"text", "Let me check."}}));
  EXPECT_EQ(messages[1]["content"][3], (json{{"type", "tool_use"}, {"id", "tu_3"}, {"name", "orlo_run_command"},
                                             {"input", json::object()}}));
  EXPECT_EQ(messages[2]["content"], json::parse(R"([
      {"type":"tool_result","tool_use_id":"tu_1","content":"weather ran get_weather\n[image left out]\n{\"city\":\"Oslo\"}","is_error":false},
      {"type":"tool_result","tool_use_id":"tu_2","content":"Wrote 2 bytes to )" + target + R"(","is_error":false},
      {"type":"tool_result","tool_use_id":"tu_3","is_error":false,
       "content":"Action was rejected or timed out. The user chose not to execute this action."}])"));
  EXPECT_EQ(messages[3]["content"][0], (json{{"type", "text"}, {"text", "Again."}}))
      << "a text block holds its own text, not the turn's";
}

TEST(AnthropicLoop, FailuresEndTheTurnWithTheirText) {
  struct Case {
    const char* name;
    testing::FakeProvider::Script script;
    std::string error_start;
  };
  testing::HttpResponse cut = sse_pieces({text_block(0, "part")});
  cut.break_off = true;
  const std::vector<Case> cases = {
      {"status", [](auto&) { return testing::HttpResponse{529, "overloaded"}; }, "Anthropic error 529"},
      {"error event",
       [](auto&) {
         return sse_pieces({text_block(0, "a"), event("error", {{"error", {{"type", "overloaded_error"}, {"message", "Overloaded"}}}}),
                            stop("end_turn")});
       },
       "Anthropic stream error: Overloaded"},
      {"cut", [&](auto&) { return cut; }, "Stream read error: "},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    testing::ChatTestApp t;
    testing::FakeProvider provider;
    provider.answer({c.script});
    auto answer = anthropic_chat_stream(*t.app, anthropic_turn());
    ASSERT_FALSE(answer.ok());
    EXPECT_EQ(answer.error().substr(0, c.error_start.size()), c.error_start) << answer.error();
    EXPECT_EQ(t.events->count("chat-stream-done"), 0u);
  }
}

TEST(AnthropicLoop, DispatchByExactIdAndAnUnfinishedToolBlockFinishesTheTurn) {
  testing::ChatTestApp t;
  testing::FakeProvider provider;
  std::vector<std::string> unfinished = {text_block(0, "Hm.")};
  unfinished.push_back(event("content_block_start", {{"index", 1}, {"content_block", {{"type", "tool_use"}, {"id", "x"}, {"name", "get_x"}}}}));
  unfinished.push_back(stop("tool_use"));
  provider.answer({[&](const testing::HttpRequest& req) {
    if (req.headers.count("x-api-key")) return sse_pieces(unfinished);
    return sse_pieces({"data: " + json{{"choices", {{{"delta", {{"content", "compatible"}}}}}}}.dump() + "\n\n",
                       "data: [DONE]\n\n"});
  }});

  CloudTurn turn = anthropic_turn();
  turn.conversation = {{"user", "hi", {}}};
  auto answer = cloud_chat_stream(*t.app, turn);
  ASSERT_TRUE(answer.ok()) << answer.error();
  EXPECT_EQ(*answer, "Hm.");
  EXPECT_FALSE(provider.body(0).contains("system"));
  EXPECT_FALSE(provider.body(0).contains("tools"));

  turn.provider = cloud_provider_config("Anthropic", "Anthropic", "", "m");
  answer = cloud_chat_stream(*t.app, turn);
  ASSERT_TRUE(answer.ok()) << answer.error();
  EXPECT_EQ(*answer, "compatible");
}

TEST(AnthropicLoop, EveryToolNameSentIsTakenAndCallsTheToolItNamesOnItsServer) {
  testing::ChatTestApp t;
  const std::string long_name(70, 'n');
  // {server, the tool's own name}: the names the providers refuse, and names two servers share.
  const std::vector<std::pair<std::string, std::string>> tools = {
      {"srv.one", long_name},    {"srv.one", "files.read"},  {"srv.one", "fs/list"},
      {"srv.one", "send mail"},  {"srv.one", "café"},        {"srv.one", "list_things"},
      {"srv-two", "list_things"}, {"srv-two", "orlo_write_file"}, {"srv-two", "files_read"},
  };
  std::map<std::string, std::vector<std::string>> by_server;
  for (const auto& [server, tool] : tools) by_server[server].push_back(tool);
  for (const auto& [server, names] : by_server) testing::add_server(*t.app, server, names);

  testing::FakeProvider provider;
  provider.answer({[&](const testing::HttpRequest& req) {
                     // The model calls every server tool by the name it was sent.
                     std::vector<std::string> pieces;
                     int index = 0;
                     const json body = json::parse(req.body);
                     for (const json& tool : body["tools"])
                       if (tool["description"].get<std::string>().starts_with("from "))
                         for (auto& p : tool_block(index++, "tu_" + tool["name"].get<std::string>(), tool["name"], {}))
                           pieces.push_back(p);
                     pieces.push_back(stop("tool_use"));
                     return sse_pieces(pieces);
                   },
                   [](auto&) { return sse_pieces({text_block(0, "Done."), stop("end_turn")}); }});
  std::atomic<bool> finished{false};
  std::thread approver([&] {
    for (std::size_t n = 1; !finished;)
      if (t.events->wait_for("approval-requested", n, std::chrono::milliseconds(50)))
        (void)chat::approve_action(*t.app, t.events->named("approval-requested")[n++ - 1]["id"].get<std::string>());
  });
  CloudTurn turn = anthropic_turn();
  turn.offered = chat::collect_available_tools(*t.app);
  auto answer = anthropic_chat_stream(*t.app, std::move(turn));
  finished = true;
  approver.join();
  ASSERT_TRUE(answer.ok()) << answer.error();

  ASSERT_EQ(provider.requests().size(), 2u);
  const std::regex rule("^[a-zA-Z0-9_-]{1,64}$");
  std::set<std::string> sent;
  const json first = provider.body(0), second = provider.body(1);
  for (const json& tool : first["tools"]) {
    const std::string name = tool["name"];
    EXPECT_TRUE(std::regex_match(name, rule)) << name;
    EXPECT_TRUE(sent.insert(name).second) << name << " sent twice";
  }
  EXPECT_TRUE(sent.contains("orlo_write_file")) << "the built-in keeps its name";

  // What each call ran, by the id that carries the name sent: the server and the tool's own name.
  std::map<std::string, std::string> ran;
  for (const json& result : second["messages"][2]["content"]) {
    EXPECT_FALSE(result["is_error"].get<bool>()) << result.dump();
    const std::string text = result["content"];
    ran[result["tool_use_id"].get<std::string>().substr(3)] = text.substr(0, text.find('\n'));
  }
  std::multiset<std::string> expected, got;
  for (const auto& [server, tool] : tools) expected.insert(server + " ran " + tool);
  for (const auto& [name, what] : ran) got.insert(what);
  EXPECT_EQ(got, expected);

  // The page is shown each tool's own name; the questions name its server beside it, and a
  // reading tool runs unasked whatever name the model was given.
  std::multiset<std::string> shown, asked;
  for (const json& call : t.events->named("chat-tool-call")) shown.insert(call["tool_name"].get<std::string>());
  for (const json& q : t.events->named("approval-requested"))
    asked.insert(q["server_id"].get<std::string>() + " ran " + q["tool_name"].get<std::string>());
  std::multiset<std::string> own, gated;
  for (const auto& [server, tool] : tools) {
    own.insert(tool);
    if (tool != "list_things") gated.insert(server + " ran " + tool);
  }
  EXPECT_EQ(shown, own);
  EXPECT_EQ(asked, gated);
}

}  // namespace
}  // namespace orlo::cloud
