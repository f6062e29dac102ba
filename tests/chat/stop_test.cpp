// Stop (`cancel_chat`) against whole turns started through the dispatcher, as the page sends
// them, on each engine: right before Send, right after it and while the model is answering.
// The models are real local peers that answer a little late with a tool call that leaves a
// mark, and every approval question is approved at once, so a turn that ignored the Stop would
// make another request, run the tool and file a reply.
#include <gtest/gtest.h>
#include <signal.h>

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <fstream>
#include <thread>

#include "../cloud/fake_provider.hpp"
#include "../local_llm/fake_ollama.hpp"
#include "../local_llm/local_test_app.hpp"
#include "../local_llm/scripts.hpp"
#include "chat/approvals.hpp"
#include "db/keystore.hpp"
#include "support/invoke.hpp"

namespace orlo::testing {
namespace {

using json = nlohmann::json;
using Clock = std::chrono::steady_clock;
namespace fs = std::filesystem;

constexpr std::chrono::milliseconds kModelDelay{300};

// Approves every approval question as it comes, until destroyed.
class Approver {
 public:
  explicit Approver(ChatTestApp& t)
      : thread_([this, &t] {
          for (std::size_t n = 1; !stop_; ++n) {
            while (!stop_ && !t.events->wait_for("approval-requested", n, std::chrono::milliseconds(50))) {
            }
            if (stop_) return;
            (void)chat::approve_action(*t.app, t.events->named("approval-requested")[n - 1]["id"].get<std::string>());
          }
        }) {}
  ~Approver() {
    stop_ = true;
    thread_.join();
  }

 private:
  std::atomic<bool> stop_{false};
  std::thread thread_;
};

// A command sent through the dispatcher; its reply is waited for separately.
std::shared_ptr<RecordedReply> send(ChatTestApp& t, const std::string& command, json args) {
  auto rec = std::make_shared<RecordedReply>();
  auto inv = make_invocation(command, std::move(args), rec, t.app);
  EXPECT_TRUE(core::invoke_handler(inv)) << command;
  return rec;
}

class ChatStop : public ::testing::Test {
 protected:
  void SetUp() override {
    db::keystore_force_backend(db::KeystoreBackend::Memory);
    ASSERT_TRUE(db::keystore_set("cloud.openai.api_key", "sk-test"));
    build_config().tool_command_timeout = std::chrono::seconds(20);
    // Local model: the user's message names the file its tool call touches.
    ollama_.on("/api/chat", [this](const HttpRequest& req) {
      note_request(req.body);
      const json body = json::parse(req.body);
      const json& last = body["messages"].back();
      if (last["role"] == "tool") return pieces({R"({"message":{"content":"done"},"done":true})" "\n"});
      json call = {{"function", {{"name", "orlo_run_command"}, {"arguments", {{"command", last["content"]}}}}}};
      HttpResponse r = pieces({json{{"message", {{"content", ""}, {"tool_calls", {call}}}}, {"done", true}}.dump() + "\n"});
      r.delay = kModelDelay;
      return r;
    });
    provider_.answer({[this](const HttpRequest& req) {
      note_request(req.body);
      const json body = json::parse(req.body);
      const json& last = body["messages"].back();
      if (last["role"] == "tool")
        return sse_pieces({data_line({{"choices", {{{"index", 0}, {"delta", {{"content", "done"}}}}}}}), "data: [DONE]\n\n"});
      json call = {{"index", 0},
                   {"id", "c1"},
                   {"function", {{"name", "orlo_run_command"}, {"arguments", json{{"command", last["content"]}}.dump()}}}};
      HttpResponse r = sse_pieces({data_line({{"choices", {{{"index", 0}, {"delta", {{"tool_calls", {call}}}}}}}}),
                                   "data: [DONE]\n\n"});
      r.delay = kModelDelay;
      return r;
    }});
    // Command-line agent: notes when it started, then answers a little late.
    write_script(home_.path() / ".local" / "bin", "gemini",
                 "date +%s%N >> '" + (home_.path() / "agent-starts").string() + "'\nsleep 0.3\nprintf 'reply'\n");
  }
  void TearDown() override {
    db::keystore_delete("cloud.openai.api_key");
    db::keystore_force_backend(std::nullopt);
  }

  void note_request(const std::string& body) {
    std::lock_guard lk(mu_);
    requests_.emplace_back(Clock::now(), body);
  }
  // Model requests of the run whose message holds `tag` that arrived after `t`; an agent start
  // counts as one. A request an earlier run abandoned may reach the peer late: it is not this run's.
  std::size_t requests_after(Clock::time_point t, std::chrono::system_clock::time_point wall, const std::string& tag) {
    std::size_t n = 0;
    {
      std::lock_guard lk(mu_);
      for (const auto& [at, body] : requests_) n += at > t && body.find(tag) != std::string::npos;
    }
    std::ifstream starts(home_.path() / "agent-starts");
    const auto wall_ns = std::chrono::duration_cast<std::chrono::nanoseconds>(wall.time_since_epoch()).count();
    for (long long ns; starts >> ns;) n += ns > wall_ns;
    return n;
  }

  json chat_args(const std::string& engine, const std::string& conversation, const std::string& message) {
    json args = {{"message", message},
                 {"conversationId", conversation},
                 {"history", json::array()},
                 {"siteDomain", ""},
                 {"siteProducts", json::array()}};
    if (engine == "chat_cloud") args["providerId"] = "openai";
    if (engine == "chat_cli") {
      args["engine"] = "gemini";
      args["model"] = "";
    }
    return args;
  }
  std::size_t replies_filed(const std::string& conversation) {
    std::size_t n = 0;
    for (const auto& e : t_.events->named("chat-stream-done")) n += e["conversation_id"] == conversation;
    return n;
  }

  LocalTestApp t_;
  TempDir home_;
  ScopedEnv home_env_{"HOME", home_.path().string()};
  FakeOllama ollama_;
  FakeProvider provider_;
  std::mutex mu_;
  std::vector<std::pair<Clock::time_point, std::string>> requests_;
};

TEST_F(ChatStop, StopBeforeOrRightAfterSendEndsTheTurnOnEveryEngine) {
  Approver approver(t_);
  constexpr int kRuns = 3;
  // A negative delay: Stop is pressed before the turn reaches the program.
  for (const std::string engine : {"chat_local", "chat_cloud", "chat_cli"}) {
    for (int delay_ms : {-1, 0, 5, 50}) {
      for (int run = 0; run < kRuns; ++run) {
        const std::string conversation = engine + "-" + std::to_string(delay_ms) + "-" + std::to_string(run);
        const fs::path mark = home_.path() / ("ran-" + conversation);
        const std::string what = engine + " stopped at " + std::to_string(delay_ms) + " ms, run " + std::to_string(run);

        std::shared_ptr<RecordedReply> cancel, turn;
        if (delay_ms < 0) cancel = send(t_, "cancel_chat", {{"conversationId", conversation}});
        if (delay_ms >= 0 || cancel->wait()) turn = send(t_, engine, chat_args(engine, conversation, "touch '" + mark.string() + "'"));
        if (delay_ms >= 0) {
          std::this_thread::sleep_for(std::chrono::milliseconds(delay_ms));
          cancel = send(t_, "cancel_chat", {{"conversationId", conversation}});
        }
        ASSERT_TRUE(cancel->wait()) << what;
        const auto answered = Clock::now();
        const auto answered_wall = std::chrono::system_clock::now();
        EXPECT_TRUE(*cancel->ok) << what;

        ASSERT_TRUE(turn->wait(10'000)) << what;
        EXPECT_FALSE(*turn->ok) << what;
        EXPECT_EQ(turn->value, "Cancelled") << what;
        // A request the turn had already begun when the Stop came may still reach the model
        // (it is abandoned at once); nothing after it does.
        EXPECT_LE(requests_after(answered, answered_wall, mark.filename().string()), delay_ms < 0 ? 0u : 1u) << what;
        EXPECT_FALSE(fs::exists(mark)) << what << ": the tool ran";
        EXPECT_EQ(replies_filed(conversation), 0u) << what;
      }
    }
  }
}

// A Stop that reaches the program just after the turn ended belongs to that turn: the user's
// next message in the conversation runs.
TEST_F(ChatStop, AStopJustAfterTheTurnEndedLeavesTheNextMessageAlone) {
  Approver approver(t_);
  auto first = send(t_, "chat_local", chat_args("chat_local", "late", "true"));
  ASSERT_TRUE(first->wait(10'000));
  ASSERT_TRUE(*first->ok) << first->value;
  auto cancel = send(t_, "cancel_chat", {{"conversationId", "late"}});
  ASSERT_TRUE(cancel->wait());
  EXPECT_EQ(cancel->value, 0);
  auto second = send(t_, "chat_local", chat_args("chat_local", "late", "true"));
  ASSERT_TRUE(second->wait(10'000));
  EXPECT_TRUE(*second->ok) << second->value;
}

TEST_F(ChatStop, StopEndsARunningShellCommandAndTheTurnWithinASecond) {
  Approver approver(t_);
  const fs::path pid_file = home_.path() / "pid", finished = home_.path() / "finished";
  auto turn = send(t_, "chat_local",
                   chat_args("chat_local", "shell",
                             "echo $$ > '" + pid_file.string() + "'; sleep 9012; echo finished > '" +
                                 finished.string() + "'"));
  for (auto until = Clock::now() + std::chrono::seconds(10); !fs::exists(pid_file) && Clock::now() < until;)
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  ASSERT_TRUE(fs::exists(pid_file)) << "the command never started";
  pid_t pid = 0;
  for (auto until = Clock::now() + std::chrono::seconds(5); pid == 0 && Clock::now() < until;)
    std::ifstream(pid_file) >> pid;
  ASSERT_GT(pid, 0);

  const auto stopped = Clock::now();
  auto cancel = send(t_, "cancel_chat", {{"conversationId", "shell"}});
  ASSERT_TRUE(cancel->wait());
  EXPECT_EQ(cancel->value, 1);
  ASSERT_TRUE(turn->wait(30'000));
  EXPECT_LT(Clock::now() - stopped, std::chrono::seconds(1));
  EXPECT_EQ(turn->value, "Cancelled");
  EXPECT_EQ(::kill(pid, 0), -1) << "the command is still running";
  EXPECT_FALSE(fs::exists(finished));
  EXPECT_EQ(replies_filed("shell"), 0u);
}

// Every turn, answered or stopped, sends `chat-turn-end` as its last event and before its answer:
// the page, holding a failed answer, waits for it to know every piece of the text is in. A
// failed turn's mark says why, as its answer does.
TEST_F(ChatStop, EveryTurnEndsWithItsMarkBeforeItsAnswer) {
  Approver approver(t_);
  for (const std::string engine : {"chat_local", "chat_cloud", "chat_cli"}) {
    for (bool stop : {false, true}) {
      const std::string conversation = engine + (stop ? "-stopped" : "-answered");
      if (stop) {
        ASSERT_TRUE(send(t_, "cancel_chat", {{"conversationId", conversation}})->wait());
      }
      auto turn = send(t_, engine, chat_args(engine, conversation, "true"));
      ASSERT_TRUE(turn->wait(10'000)) << conversation;
      EXPECT_EQ(*turn->ok, !stop) << conversation << ": " << turn->value;
      std::vector<std::string> names;
      json last;
      for (const auto& e : t_.events->events())
        if (e.payload.is_object() && e.payload.value("conversation_id", "") == conversation) {
          names.push_back(e.name);
          last = e.payload;
        }
      ASSERT_FALSE(names.empty()) << conversation;
      EXPECT_EQ(names.back(), "chat-turn-end") << conversation;
      EXPECT_EQ(last.contains("error"), stop) << conversation << ": " << last.dump();
      if (stop) {
        EXPECT_EQ(last.value("error", ""), turn->value) << conversation;
      }
      EXPECT_EQ(std::count(names.begin(), names.end(), "chat-turn-end"), 1) << conversation;
      if (!stop) {
        EXPECT_EQ(replies_filed(conversation), 1u) << conversation;
      }
    }
  }
}

}  // namespace
}  // namespace orlo::testing
