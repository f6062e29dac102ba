// The real program (test entry point, loopback mode) chatting with the local model fake as
// the page does: the model asks for a tool of a real MCP server, the page is asked for
// approval, and only an approved call runs; the model then gets the server's real answer (or
// the refusal) and its streamed reply reaches the page piece by piece.
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <future>

#include "fake_ollama.hpp"
#include "mcp/mcp_fixture.hpp"
#include "support/ipc_call.hpp"
#include "support/loopback_client.hpp"
#include "support/orlo_process.hpp"
#include "support/temp_dir.hpp"
#include "util/http.hpp"

namespace {

namespace fs = std::filesystem;
using json = nlohmann::json;
using namespace orlo::testing;

std::string line(const json& j) { return j.dump() + "\n"; }

class LocalChatProcess : public ::testing::Test {
 protected:
  void SetUp() override {
    // No real keyring: with no bus the program keeps credentials in memory.
    ::setenv("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/orlo-test-bus", 1);
    model_.on("/api/chat", [this](const HttpRequest& req) { return answer(json::parse(req.body)); });
    const fs::path overrides = home_.path() / "overrides.json";
    std::ofstream(overrides) << json{{"ollama_origin", model_.origin()}, {"approval_poll_interval", 20}}.dump();
    proc_ = std::make_unique<OrloProcess>(ORLO_TESTHOST,
                                          std::vector<std::string>{"--serve", "--overrides", overrides.string()},
                                          std::chrono::seconds(20), home_.path());
    events_ = std::make_unique<EventClient>(proc_->port(), "/events?token=" + proc_->token());
    ASSERT_TRUE(events_->open());

    json servers = json::array({{{"id", "files"},
                                 {"name", "Files"},
                                 {"enabled", true},
                                 {"command", "node"},
                                 {"args", {npm_server("server-filesystem"), files_.path().string()}}}});
    ASSERT_TRUE(call("save_orlo_settings", {{"settingsJson", json{{"mcpServers", servers}}.dump()}}).first);
    ASSERT_TRUE(call("mcp_sync_enabled").first);
  }
  void TearDown() override {
    if (proc_) call("mcp_stop_server", {{"serverId", "files"}});
  }

  // The model: asked by a user, it calls `write_file` for the file the user names; given a tool
  // answer, it replies with that answer quoted, its text cut inside a multi-byte character.
  HttpResponse answer(const json& body) {
    const json& last = body["messages"].back();
    if (last["role"] == "tool") {
      const std::string reply = "Résultat: " + last["content"].get<std::string>();
      const std::string first = line({{"message", {{"role", "assistant"}, {"content", reply.substr(0, 11)}}}, {"done", false}});
      const std::size_t cut = first.find("\xC3\xA9") + 1;  // inside "é"
      return pieces({first.substr(0, cut), first.substr(cut),
                     line({{"message", {{"role", "assistant"}, {"content", reply.substr(11)}}}, {"done", true}})});
    }
    const std::string name = last["content"];
    json call = {{"function",
                  {{"name", "write_file"},
                   {"arguments", {{"path", (files_.path() / name).string()}, {"content", "hello"}}}}}};
    return pieces({line({{"message", {{"role", "assistant"}, {"content", ""}, {"tool_calls", {call}}}},
                         {"done", true}})});
  }

  std::pair<bool, json> call(const std::string& cmd, const json& args = json::object()) {
    return ipc_call(*proc_, cmd, args, std::chrono::seconds(30));
  }

  // One turn: the user names a file; the approval is answered with `decision`.
  std::string turn(const std::string& file, const std::string& decision) {
    json args = {{"message", file},
                 {"conversationId", "conv-1"},
                 {"history", json::array()},
                 {"siteDomain", ""},
                 {"siteProducts", json::array()}};
    auto reply = std::async(std::launch::async, [this, args] { return call("chat_local", args); });
    auto asked = events_->events_until("approval-requested");
    EXPECT_EQ(asked.back()["event"], "approval-requested");
    const json& request = asked.back()["payload"];
    EXPECT_EQ(request["tool_name"], "write_file");
    EXPECT_EQ(request["conversation_id"], "conv-1");
    EXPECT_TRUE(call(decision, {{"actionId", request["id"]}}).first);

    auto rest = events_->events_until("chat-stream-done");
    EXPECT_EQ(rest.back()["event"], "chat-stream-done");
    const std::string streamed = streamed_text(rest);
    auto [ok, answer] = reply.get();
    EXPECT_TRUE(ok) << answer;
    EXPECT_EQ(streamed, rest.back()["payload"]["full_content"]);
    return streamed;
  }

  TempDir home_, files_;
  FakeOllama model_;
  std::unique_ptr<OrloProcess> proc_;
  std::unique_ptr<EventClient> events_;
};

TEST_F(LocalChatProcess, ApprovedServerToolRunsAndTheModelGetsItsRealAnswerRejectedNeverRuns) {
  const std::string approved = turn("approved.txt", "approve_action");
  EXPECT_EQ(approved, "Résultat: Successfully wrote to " + (files_.path() / "approved.txt").string());
  std::ifstream written(files_.path() / "approved.txt");
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(written), {}), "hello");

  const std::string rejected = turn("rejected.txt", "reject_action");
  EXPECT_EQ(rejected, "Résultat: Action was rejected or timed out. The user chose not to execute this action.");
  EXPECT_FALSE(fs::exists(files_.path() / "rejected.txt"));

  // Each turn asked the model twice; the second request carried the tool's answer.
  auto requests = model_.requests("/api/chat");
  ASSERT_EQ(requests.size(), 4u);
  json second = json::parse(requests[1].body);
  EXPECT_EQ(second["messages"][second["messages"].size() - 2]["tool_calls"][0]["function"]["name"], "write_file");
  EXPECT_EQ(second["messages"].back()["role"], "tool");
}

}  // namespace
