// The real program (test entry point, loopback mode) chatting with both fake cloud providers
// as the page does: the provider is configured through `save_cloud_provider`, the model asks
// to write a file, the page is asked for approval, and only an approved call runs; the model
// then gets the tool's real answer (or the refusal) and its reply streams to the page.
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <future>

#include "fake_provider.hpp"
#include "support/ipc_call.hpp"
#include "support/loopback_client.hpp"
#include "support/orlo_process.hpp"
#include "support/temp_dir.hpp"
#include "util/http.hpp"

namespace {

namespace fs = std::filesystem;
using json = nlohmann::json;
using namespace orlo::testing;

// The model of both protocols: asked by the user, it calls `orlo_write_file` for the file
// the user names; given the tool's answer, it replies "Résultat: " and that answer, cut inside
// the "é".
class Model {
 public:
  explicit Model(fs::path dir) : dir_(std::move(dir)) {}

  // Picks its reply from the last message alone and keeps no state between requests, so one script
  // entry serves both requests of a turn and every turn of a test.
  HttpResponse answer(const HttpRequest& req) {
    const json body = json::parse(req.body);
    const json& last = body["messages"].back();
    // Both providers are reached at the same URL, so the header that carries the key tells the
    // protocols apart.
    const bool anthropic = req.headers.count("x-api-key") > 0;
    std::string tool_answer;
    // An Anthropic tool answer comes as an array of content blocks, while the user's own message
    // is a plain string. An empty tool answer would be taken for a user's request.
    if (anthropic && last["content"].is_array()) tool_answer = last["content"][0]["content"];
    if (!anthropic && last["role"] == "tool") tool_answer = last["content"];
    if (!tool_answer.empty()) {
      const std::string reply = "Résultat: " + tool_answer;
      // The first 6 bytes are "Résul", as "é" takes two, so this split falls between characters.
      // It has to: dump() throws on a string that ends in half a character. The cut inside "é" can
      // only be made afterwards, on the finished line.
      const std::string first = anthropic ? text_delta(reply.substr(0, 6)) : openai_text(reply.substr(0, 6));
      const std::string rest = anthropic ? text_delta(reply.substr(6)) + stop("end_turn") : openai_text(reply.substr(6)) + "data: [DONE]\n\n";
      // dump() writes "é" as its raw bytes C3 A9, so adding 1 to the place found ends one piece
      // with C3 and starts the next with A9.
      const std::size_t cut = first.find("\xC3\xA9") + 1;
      return sse_pieces({first.substr(0, cut), first.substr(cut), rest});
    }
    // Keys are sorted on output, so the text starts with {"content":"hello" and its first 9 bytes
    // are {"content. Neither fragment sent below is valid JSON by itself; the program must join
    // them before parsing.
    const std::string args = json{{"path", (dir_ / last["content"].get<std::string>()).string()}, {"content", "hello"}}.dump();
    if (anthropic) {
      return sse_pieces({data_line({{"type", "content_block_start"}, {"index", 0},
                                    {"content_block", {{"type", "tool_use"}, {"id", "tu_1"}, {"name", "orlo_write_file"}}}}),
                         data_line({{"type", "content_block_delta"}, {"index", 0},
                                    {"delta", {{"type", "input_json_delta"}, {"partial_json", args.substr(0, 9)}}}}),
                         data_line({{"type", "content_block_delta"}, {"index", 0},
                                    {"delta", {{"type", "input_json_delta"}, {"partial_json", args.substr(9)}}}}),
                         data_line({{"type", "content_block_stop"}, {"index", 0}}), stop("tool_use")});
    }
    auto call = [](json fragment) {
      return data_line({{"choices", {{{"index", 0}, {"delta", {{"tool_calls", {std::move(fragment)}}}}}}}});
    };
    // The second fragment has no id or name; index 0 is all that ties it to call_1.
    return sse_pieces({call({{"index", 0}, {"id", "call_1"}, {"type", "function"},
                             {"function", {{"name", "orlo_write_file"}, {"arguments", args.substr(0, 9)}}}}),
                       call({{"index", 0}, {"function", {{"arguments", args.substr(9)}}}}), "data: [DONE]\n\n"});
  }

 private:
  static std::string text_delta(const std::string& t) {
    return data_line({{"type", "content_block_delta"}, {"index", 0}, {"delta", {{"type", "text_delta"}, {"text", t}}}});
  }
  static std::string openai_text(const std::string& t) {
    return data_line({{"choices", {{{"index", 0}, {"delta", {{"content", t}}}}}}});
  }
  static std::string stop(const std::string& reason) {
    return data_line({{"type", "message_delta"}, {"delta", {{"stop_reason", reason}}}});
  }
  fs::path dir_;
};

// The parameter is the provider id. SetUp brings a new program to the point where a chat can
// start; turn() then plays both the user and the page for one message.
class CloudChatProcess : public ::testing::TestWithParam<std::string> {
 protected:
  void SetUp() override {
    // No real keyring: with no bus the program keeps credentials in memory.
    ::setenv("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/orlo-test-bus", 1);
    provider_.answer({[this](const HttpRequest& req) { return model_.answer(req); }});
    const fs::path overrides = home_.path() / "overrides.json";
    // FakeProvider changes the configuration of the test process only, so the program learns the
    // address from this file. The temporary stream closes at the end of the statement, so the file
    // is complete before the program starts. The approval timeout must outlast the approve and
    // reject calls, and the unanswered turn waits it out.
    std::ofstream(overrides) << json{{"anthropic_messages_url", provider_.url()},
                                     {"approval_poll_interval", 20},
                                     {"approval_timeout", 1500}}
                                    .dump();
    proc_ = std::make_unique<OrloProcess>(ORLO_TESTHOST,
                                          std::vector<std::string>{"--serve", "--overrides", overrides.string()},
                                          std::chrono::seconds(20), home_.path());
    // Opened before any chat starts, so that no approval request can be sent before the test
    // listens.
    events_ = std::make_unique<EventClient>(proc_->port(), "/events?token=" + proc_->token());
    ASSERT_TRUE(events_->open());
    // The overrides carry only the Anthropic endpoint; the other provider's address has to reach
    // the program as its saved base URL.
    const std::string url = GetParam() == "anthropic" ? "" : provider_.url();
    auto saved = call("save_cloud_provider", {{"providerId", GetParam()}, {"apiKey", "sk-secret"}, {"model", "m-1"}, {"baseUrl", url}});
    ASSERT_TRUE(saved.first) << saved.second;
  }

  std::pair<bool, json> call(const std::string& cmd, const json& args = json::object()) {
    return ipc_call(*proc_, cmd, args, std::chrono::seconds(30));
  }

  // One turn: the user names a file; the approval is answered with `decision` (or not at all).
  std::string turn(const std::string& file, const std::string& decision) {
    json args = {{"message", "@cloud " + file}, {"conversationId", "conv-1"}, {"history", json::array()},
                 {"providerId", GetParam()}, {"siteDomain", ""}, {"siteProducts", json::array()}};
    // The turn waits for the approval that is sent further down, so the command runs on a second
    // thread while this one plays the page. Called directly, it would hold back the decision it
    // waits for.
    auto reply = std::async(std::launch::async, [this, args] { return call("chat_cloud", args); });
    auto asked = events_->events_until("approval-requested");
    EXPECT_EQ(asked.back()["event"], "approval-requested");
    const json& request = asked.back()["payload"];
    EXPECT_EQ(request["tool_name"], "orlo_write_file");
    EXPECT_EQ(request["input"]["path"], (files_.path() / file).string());
    if (!decision.empty()) {
      EXPECT_TRUE(call(decision, {{"actionId", request["id"]}}).first);
    }

    auto rest = events_->events_until("chat-stream-done");
    EXPECT_EQ(rest.back()["event"], "chat-stream-done");
    const std::string streamed = streamed_text(rest);
    auto [ok, answer] = reply.get();
    EXPECT_TRUE(ok) << answer;
    EXPECT_EQ(answer, json(nullptr));
    // The pieces joined must equal the full text of the closing event. The test compares the same
    // string with the model's exact words, so a damaged "é" shows there.
    EXPECT_EQ(streamed, rest.back()["payload"]["full_content"]);
    return streamed;
  }

  // Members are destroyed in reverse order: the event client and the process go before the server
  // they talk to, and the directories go last. model_ needs files_ to be built before it.
  TempDir home_, files_;
  Model model_{files_.path()};
  FakeProvider provider_;
  std::unique_ptr<OrloProcess> proc_;
  std::unique_ptr<EventClient> events_;
};

TEST_P(CloudChatProcess, ApprovedToolRunsWithItsRealAnswerRejectedOrUnansweredNeverRuns) {
  const std::string approved = turn("approved.txt", "approve_action");
  EXPECT_EQ(approved, "Résultat: Wrote 5 bytes to " + (files_.path() / "approved.txt").string());
  std::ifstream written(files_.path() / "approved.txt");
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(written), {}), "hello");

  // A refusal and a timeout give the model the same words, so both turns are held to one string.
  const std::string refusal = "Résultat: Action was rejected or timed out. The user chose not to execute this action.";
  EXPECT_EQ(turn("rejected.txt", "reject_action"), refusal);
  EXPECT_EQ(turn("unanswered.txt", ""), refusal);
  EXPECT_FALSE(fs::exists(files_.path() / "rejected.txt"));
  EXPECT_FALSE(fs::exists(files_.path() / "unanswered.txt"));

  auto requests = provider_.requests();
  // Three turns of two requests each, the user's message and then the tool's answer, make 6.
  // ASSERT stops the test before requests[0] is read from an empty list.
  ASSERT_EQ(requests.size(), 6u);
  const json first = json::parse(requests[0].body);
  EXPECT_EQ(first["model"], "m-1");
  EXPECT_EQ(first["messages"].back()["content"], "approved.txt") << "the route prefix is stripped";
  if (GetParam() == "anthropic") {
    EXPECT_EQ(requests[0].headers["x-api-key"], "sk-secret");
    EXPECT_TRUE(first["system"].is_string());
  } else {
    EXPECT_EQ(requests[0].headers["authorization"], "Bearer sk-secret");
    EXPECT_EQ(first["messages"][0]["role"], "system");
  }
}

INSTANTIATE_TEST_SUITE_P(Providers, CloudChatProcess, ::testing::Values("anthropic", "openai"));

}  // namespace
