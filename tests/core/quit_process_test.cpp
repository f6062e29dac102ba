// The real program (test entry point, loopback mode) under work that waits on the user or on
// slow peers: more pending approvals than the run time has workers leave other commands
// answering at their usual speed, SIGTERM in the middle of a tool-server start, a model
// download, a full sync, a streaming model turn and a running background task ends the program
// with status 0 within 5 s, its cache intact, and one during the local model pull ends the pull
// at once.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>

#include <algorithm>
#include <condition_variable>
#include <cstdlib>
#include <fstream>
#include <future>
#include <map>
#include <mutex>
#include <string>

#include "../mcp/mcp_fixture.hpp"
#include "db/sqlite.hpp"
#include "local_llm/fake_ollama.hpp"
#include "local_llm/scripts.hpp"
#include "support/fake_service.hpp"
#include "support/ipc_call.hpp"
#include "support/loopback_client.hpp"
#include "support/orlo_process.hpp"
#include "support/processes.hpp"
#include "support/shell_tool_server.hpp"
#include "support/temp_dir.hpp"
#include "support/time_scale.hpp"

namespace {

namespace fs = std::filesystem;
using json = nlohmann::json;
using namespace orlo::testing;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// The processes named `name` below `root` (its children, or theirs).
std::vector<pid_t> descendants_named(pid_t root, const std::string& name) {
  std::map<pid_t, pid_t> parent;
  std::map<pid_t, std::string> names;
  orlo::proc::for_each_process([&](const orlo::proc::ProcStat& p) {
    parent[p.pid] = p.ppid;
    names[p.pid] = p.name;
    return true;
  });
  std::vector<pid_t> out;
  for (const auto& [pid, comm] : names) {
    if (comm != name) continue;
    for (pid_t p = parent[pid]; p > 1; p = parent.count(p) ? parent[p] : 0)
      if (p == root) {
        out.push_back(pid);
        break;
      }
  }
  return out;
}

bool has_descendant(pid_t root, const std::string& name) { return !descendants_named(root, name).empty(); }

// Holds stalled answers open until the test ends.
struct Gate {
  std::mutex mu;
  std::condition_variable cv;
  bool open = false;
  void release() {
    std::lock_guard lk(mu);
    open = true;
    cv.notify_all();
  }
  // A streamed answer that sends `first` and then nothing until released.
  HttpResponse stalled(std::string first, std::string content_type) {
    HttpResponse r;
    r.content_type = std::move(content_type);
    r.stream = [this, first = std::move(first)](const std::function<bool(std::string_view)>& write) {
      if (!first.empty()) write(first);
      std::unique_lock lk(mu);
      cv.wait_for(lk, 60s, [&] { return open; });
    };
    return r;
  }
};

class QuitProcess : public ::testing::Test {
 protected:
  void SetUp() override { ::setenv("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/orlo-test-bus", 1); }
  void TearDown() override {
    gate_.release();
    proc_.reset();
    for (auto& f : pending_) f.wait();
  }

  void start(const json& overrides) {
    const fs::path file = home_.path() / "overrides.json";
    std::ofstream(file) << overrides.dump();
    proc_ = std::make_unique<OrloProcess>(
        ORLO_TESTHOST, std::vector<std::string>{"--serve", "--overrides", file.string()}, 20s, home_.path());
    events_ = std::make_unique<EventClient>(proc_->port(), "/events?token=" + proc_->token());
    ASSERT_TRUE(events_->open());
  }

  std::pair<bool, json> call(const std::string& cmd, const json& args = json::object()) {
    return ipc_call(*proc_, cmd, args, 60s);
  }
  // A call left running; its answer is not awaited. It holds its own copy of the address, so
  // the program's record may go while the call still waits.
  void call_in_background(const std::string& cmd, const json& args = json::object()) {
    pending_.push_back(std::async(std::launch::async, [origin = proc_->origin(), token = proc_->token(), cmd, args] {
      return ipc_call(origin, token, cmd, args, 60s);
    }));
  }

  // How long one call takes.
  Clock::duration timed(const std::string& cmd) {
    auto t = Clock::now();
    auto [ok, answer] = call(cmd);
    EXPECT_TRUE(ok) << cmd << ": " << answer;
    return Clock::now() - t;
  }

  // SIGTERM, then the exit status within `limit`; -1 when the program did not end in time.
  int terminate_within(std::chrono::milliseconds limit) {
    const pid_t pid = proc_->pid();
    ::kill(pid, SIGTERM);
    const auto end = Clock::now() + limit;
    int status = 0;
    while (::waitpid(pid, &status, WNOHANG) == 0) {
      if (Clock::now() > end) return -1;
      std::this_thread::sleep_for(10ms);
    }
    proc_->running();  // the child is reaped: the fixture must not signal its id again
    wait_for_background_calls();
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  }

  // Once the program has ended, the calls left running have their answer or their error. They
  // read the build settings, which a fake of the test restores when it goes, so they must be
  // over before the test's own fakes are.
  void wait_for_background_calls() {
    for (auto& p : pending_) p.wait();
  }

  std::string integrity() {
    auto c = orlo::db::Connection::open(home_.path() / "ca.vantel.orlo-desktop" / "orlo_cache.db");
    if (!c) return c.error();
    auto st = c->prepare("PRAGMA integrity_check");
    if (!st || !st->step().value_or(false)) return "no answer";
    return st->column_text(0);
  }

  json chat_args(const std::string& message, const std::string& conversation) {
    return {{"message", message},
            {"conversationId", conversation},
            {"history", json::array()},
            {"siteDomain", ""},
            {"siteProducts", json::array()}};
  }

  // A shell command of a model turn, a command-line agent and a tool server, each with a process
  // put in the background and each listing its descriptors to `<name>.fds` in the home folder,
  // all running once this returns: the tags of their sleeps (`base` + 1 to 6), or none. The
  // agent's call is the last one left running.
  std::vector<std::string> start_command_agent_and_server(FakeOllama& model, int base);

  TempDir home_;
  Gate gate_;
  std::vector<std::future<std::pair<bool, json>>> pending_;
  std::unique_ptr<OrloProcess> proc_;
  std::unique_ptr<EventClient> events_;
};

// Every model turn answers with one call of the tool `name` with `arguments`.
void answer_with_tool_call(FakeOllama& model, const std::string& name, json arguments) {
  json call = {{"function", {{"name", name}, {"arguments", std::move(arguments)}}}};
  model.on("/api/chat", [call](const HttpRequest&) {
    return pieces(
        {json{{"message", {{"role", "assistant"}, {"content", ""}, {"tool_calls", {call}}}}, {"done", true}}.dump() +
         "\n"});
  });
}

TEST_F(QuitProcess, PendingApprovalsBeyondTheWorkersLeaveOtherCommandsAnswering) {
  // The model asks to write a file at every turn: each turn then waits for its approval.
  FakeOllama model;
  answer_with_tool_call(model, "orlo_write_file", {{"path", "/tmp/x"}, {"content", "y"}});
  ASSERT_NO_FATAL_FAILURE(start({{"ollama_origin", model.origin()}}));
  const auto usual = std::max(timed("get_sync_status"), timed("load_orlo_settings"));

  // More turns than the run time has workers (at most 2 per core, at least 8).
  const int turns = static_cast<int>(std::max(8u, 2 * std::thread::hardware_concurrency())) + 4;
  for (int i = 0; i < turns; ++i) call_in_background("chat_local", chat_args("write it", "conv-" + std::to_string(i)));
  for (int i = 0; i < turns; ++i) ASSERT_FALSE(events_->next_payload("approval-requested").is_null()) << i;

  for (const char* cmd : {"get_sync_status", "load_orlo_settings", "list_background_tasks"})
    EXPECT_LT(timed(cmd), usual + 1s * kTimeScale) << cmd;

  // Quitting with every approval still pending.
  EXPECT_EQ(terminate_within(5s * kTimeScale), 0);
  EXPECT_EQ(integrity(), "ok");
}

TEST_F(QuitProcess, SigtermDuringSyncDownloadToolServerStartModelTurnAndTaskExitsCleanly) {
  // A web service whose client list never finishes, a model whose stream never ends, and a
  // content host whose model archives stall after their first bytes.
  FakeService service;
  service.serve_business(1);
  service.on("GET", "/api/orlo/clients/?scope=personal", {gate_.stalled("[", "application/json")});
  service.on_json("POST", "/api/auth/token/", {{"access_token", "a"}, {"refresh_token", "r"}, {"otpRequired", true}});
  service.on_json("POST", "/api/users/verify-otp/",
                  {{"access_token", "access-1"},
                   {"refresh_token", "refresh-1"},
                   {"user", {{"id", 7}, {"email", "ada@example.com"}, {"first_name", "Ada"}, {"last_name", "L"}}}});
  service.on("POST", "/api/orlo/devices/register/", {{.status = 201}});
  FakeOllama model;
  model.on("/api/chat", [this](const HttpRequest&) {
    return gate_.stalled(
        json{{"message", {{"role", "assistant"}, {"content", "Thinking"}}}, {"done", false}}.dump() + "\n",
        "application/x-ndjson");
  });
  HttpServer cdn([this](const HttpRequest&) { return gate_.stalled(std::string(1000, 'x'), "application/gzip"); });
  // A cloud model that starts a background task on its first request, then streams nothing
  // more: the task's own turn and the rest of the chat turn stay open.
  std::atomic<int> cloud_requests{0};
  HttpServer cloud([&](const HttpRequest&) {
    if (cloud_requests++ > 0) return gate_.stalled("", "text/event-stream");
    const std::string input = json{{"title", "Audit"}, {"prompt", "Audit every site"}}.dump();
    auto event = [](const json& e) { return "data: " + e.dump() + "\n\n"; };
    HttpResponse r;
    r.content_type = "text/event-stream";
    r.body = event({{"type", "content_block_start"},
                    {"index", 0},
                    {"content_block", {{"type", "tool_use"}, {"id", "tu_1"}, {"name", "orlo_background_task"}}}}) +
             event({{"type", "content_block_delta"},
                    {"index", 0},
                    {"delta", {{"type", "input_json_delta"}, {"partial_json", input}}}}) +
             event({{"type", "content_block_stop"}, {"index", 0}}) +
             event({{"type", "message_delta"}, {"delta", {{"stop_reason", "tool_use"}}}});
    return r;
  });
  // The peers' stalled answers end before the peers themselves.
  struct Release {
    Gate& gate;
    ~Release() { gate.release(); }
  } release{gate_};
  ASSERT_NO_FATAL_FAILURE(start({{"ollama_origin", model.origin()},
                                 {"cdn_origin", cdn.origin()},
                                 {"anthropic_messages_url", cloud.origin() + "/v1/messages"}}));
  // No real keyring here: the key stays in memory.
  ASSERT_TRUE(call("save_cloud_provider",
                   {{"providerId", "anthropic"}, {"apiKey", "sk-test"}, {"model", "m-1"}, {"baseUrl", ""}})
                  .first);

  ASSERT_TRUE(call("auth_set_base_url", {{"baseUrl", service.origin()}}).first);
  ASSERT_TRUE(call("auth_login", {{"email", "ada@example.com"}, {"password", "secret"}}).first);
  ASSERT_TRUE(call("auth_verify_otp", {{"otp", "123456"}}).first);  // its sync starts and stalls
  call_in_background("sync_now");

  json servers =
      json::array({{{"id", "mute"}, {"name", "Mute"}, {"enabled", true}, {"command", "sleep"}, {"args", {"60"}}}});
  ASSERT_TRUE(call("save_orlo_settings", {{"settingsJson", json{{"mcpServers", servers}}.dump()}}).first);
  call_in_background("mcp_start_server", {{"serverId", "mute"}});
  call_in_background("download_models");
  call_in_background("chat_local", chat_args("hello", "conv-1"));
  json cloud_turn = chat_args("@cloud audit my sites", "conv-2");
  cloud_turn["providerId"] = "anthropic";
  call_in_background("chat_cloud", cloud_turn);

  // Every activity has reached its peer, and the tool server runs (its handshake under way).
  auto reached = [&] {
    return !service.requests_to("GET", "/api/orlo/clients/?scope=personal").empty() &&
           !model.requests("/api/chat").empty() && !cdn.requests().empty() && cloud_requests >= 3 &&
           has_descendant(proc_->pid(), "sleep");
  };
  const auto end = Clock::now() + 10s * kTimeScale;
  while (!reached() && Clock::now() < end) std::this_thread::sleep_for(10ms);
  ASSERT_TRUE(reached());
  auto [listed, tasks] = call("list_background_tasks");
  ASSERT_TRUE(listed) << tasks;
  ASSERT_EQ(tasks.size(), 1u) << tasks;
  EXPECT_EQ(tasks[0]["status"], "running") << tasks;

  EXPECT_EQ(terminate_within(5s * kTimeScale), 0);
  EXPECT_EQ(integrity(), "ok");
}

// The first-run model pull may take hours on a slow line: a quit in the middle of it ends the
// pull at once, long before the quit's deadline would end the program anyway.
TEST_F(QuitProcess, SigtermDuringTheModelPullEndsItAtOnce) {
  FakeOllama model;
  model.on("/api/tags", [](const HttpRequest&) { return HttpResponse{200, R"({"models":[]})"}; });
  model.on("/api/pull", [this](const HttpRequest&) {
    return gate_.stalled(R"({"status":"pulling manifest"})"
                         "\n",
                         "application/x-ndjson");
  });
  struct Release {
    Gate& gate;
    ~Release() { gate.release(); }
  } release{gate_};
  // The server's program is installed, so the set-up goes straight to the pull.
  write_script(home_.path() / "bin", "ollama", "exit 0\n");
  ScopedEnv path("PATH", (home_.path() / "bin").string() + ":" + std::getenv("PATH"));
  ASSERT_NO_FATAL_FAILURE(start({{"ollama_origin", model.origin()}, {"quit_deadline", 30'000}}));
  call_in_background("setup_ollama");
  const auto end = Clock::now() + 10s * kTimeScale;
  while (model.requests("/api/pull").empty() && Clock::now() < end) std::this_thread::sleep_for(10ms);
  ASSERT_FALSE(model.requests("/api/pull").empty());

  EXPECT_EQ(terminate_within(1s * kTimeScale), 0) << "the pull held the quit";
}

// Waits for all of them to be gone; kills what is left so that a failure leaves nothing behind.
bool all_gone(const std::vector<std::string>& tags, std::chrono::milliseconds limit) {
  const auto end = Clock::now() + limit;
  for (;;) {
    std::vector<pid_t> left;
    for (const auto& t : tags)
      for (pid_t p : sleepers(t)) left.push_back(p);
    if (left.empty()) return true;
    if (Clock::now() > end) {
      for (pid_t p : left) ::kill(p, SIGKILL);
      return false;
    }
    std::this_thread::sleep_for(10ms);
  }
}

// Waits for each of them to run.
bool all_running(const std::vector<std::string>& tags, std::chrono::milliseconds limit) {
  const auto end = Clock::now() + limit;
  auto running = [&] {
    for (const auto& t : tags)
      if (sleepers(t, true).empty()) return false;
    return true;
  };
  while (!running() && Clock::now() < end) std::this_thread::sleep_for(10ms);
  return running();
}

// A shell command of a model turn that put work in the background (in a subshell, with nohup,
// and in a session of its own) and still runs when the program quits: none of it outlives the
// program.
TEST_F(QuitProcess, WhatAToolCommandStartedEndsWithTheProgram) {
  const std::string command =
      "(sleep 9104 >/dev/null 2>&1 &); nohup sh -c 'sleep 9111' >/dev/null 2>&1 & "
      "setsid sleep 9105 >/dev/null 2>&1 </dev/null & echo ok; sleep 60";
  FakeOllama model;
  answer_with_tool_call(model, "orlo_run_command", {{"command", command}});
  ASSERT_NO_FATAL_FAILURE(start({{"ollama_origin", model.origin()}}));
  call_in_background("chat_local", chat_args("run it", "conv-1"));
  json asked = events_->next_payload("approval-requested");
  ASSERT_TRUE(asked.contains("id")) << asked;
  ASSERT_TRUE(call("approve_action", {{"actionId", asked["id"]}}).first);
  const std::vector<std::string> tags = {"9104", "9111", "9105"};
  ASSERT_TRUE(all_running(tags, 10s * kTimeScale));

  EXPECT_EQ(terminate_within(5s * kTimeScale), 0);
  EXPECT_TRUE(all_gone(tags, 5s * kTimeScale)) << "a process the command started outlived the program";
}

// A tool server's answers to the handshake and the tool list, for a `#!/bin/sh` script.
const std::string kServerHandshake =
    R"(read l; printf '%s\n' '{"jsonrpc":"2.0","id":1,"result":{"protocolVersion":"2024-11-05","capabilities":{}}}')"
    "\nread l\n"
    R"(read l; printf '%s\n' '{"jsonrpc":"2.0","id":2,"result":{"tools":[]}}')"
    "\n";

// The program killed outright (no quit of its own) while a shell command of a model turn, a
// command-line agent and a tool server run, each with a process put in the background: their
// keepers see the program gone and end all of it within moments. None of them was given more
// than its standard streams: not the program's sockets, nor a socket and a pipe the program
// inherited without close-on-exec.
TEST_F(QuitProcess, ASigkillOfTheProgramEndsWhatItsCommandAgentAndToolServerStarted) {
  LeftOpen left_open;
  FakeOllama model;
  const auto tags = start_command_agent_and_server(model, 9140);
  ASSERT_FALSE(tags.empty());

  for (const char* name : {"command.fds", "agent.fds", "server.fds"}) {
    SCOPED_TRACE(name);
    std::ifstream in(home_.path() / name);
    const std::string text((std::istreambuf_iterator<char>(in)), {});
    const auto fds = listed_descriptors(text);
    EXPECT_EQ(numbers(fds), (std::vector<int>{0, 1, 2})) << text;
    EXPECT_FALSE(holds_socket(fds)) << text;
  }

  const pid_t pid = proc_->pid();
  ::kill(pid, SIGKILL);
  ::waitpid(pid, nullptr, 0);
  proc_->running();  // reaped: the fixture must not signal its id again
  EXPECT_TRUE(all_gone(tags, 3s * kTimeScale)) << "a process the program started outlived its SIGKILL";
  wait_for_background_calls();
}

// The same three with their keepers killed instead, the program running on: the runner ends
// what each keeper left, and each answer says its command was stopped, none that it timed out;
// the tool server is announced stopped.
TEST_F(QuitProcess, AKilledKeeperLeavesNothingOfItsCommandAgentOrToolServerRunning) {
  FakeOllama model;
  const auto tags = start_command_agent_and_server(model, 9150);
  ASSERT_FALSE(tags.empty());
  const auto keepers = descendants_named(proc_->pid(), "orlo-keeper");
  ASSERT_EQ(keepers.size(), 3u);
  for (pid_t keeper : keepers) ::kill(keeper, SIGKILL);
  EXPECT_TRUE(all_gone(tags, 2s * kTimeScale)) << "a process outlived its killed keeper";

  // The shell command's answer reaches the model with its next turn.
  const std::string lost = "Command was stopped: its keeper process ended unexpectedly";
  const auto end = Clock::now() + 10s * kTimeScale;
  auto told = [&] {
    for (const auto& r : model.requests("/api/chat"))
      if (r.body.find(lost) != std::string::npos) return true;
    return false;
  };
  while (!told() && Clock::now() < end) std::this_thread::sleep_for(10ms);
  EXPECT_TRUE(told()) << "the model was not told the command was stopped";
  auto [agent_ok, agent] = pending_.back().get();
  EXPECT_FALSE(agent_ok);
  EXPECT_EQ(agent, "gemini was stopped: its keeper process ended unexpectedly");
  // The tool server is announced stopped and taken off the list.
  json status;
  do status = events_->next_payload("mcp-server-status");
  while (status.is_object() && status["status"] != "stopped");
  EXPECT_EQ(status, (json{{"server_id", "s"}, {"status", "stopped"}, {"tool_count", 0}}));
  auto [called, tool] = call("mcp_call_tool", {{"serverId", "s"}, {"toolName", "t"}, {"argumentsJson", "{}"}});
  EXPECT_FALSE(called);
  EXPECT_EQ(tool, "MCP server 's' is not running");
  pending_.pop_back();
}

std::vector<std::string> QuitProcess::start_command_agent_and_server(FakeOllama& model, int base) {
  std::vector<std::string> tags;
  for (int i = 1; i <= 6; ++i) tags.push_back(std::to_string(base + i));
  auto listed_to = [this](const std::string& name) {
    const std::string f = (home_.path() / name).string();
    return "ls -l /proc/self/fd > '" + f + ".part' && mv '" + f + ".part' '" + f + "'\n";
  };
  const std::string command = listed_to("command.fds") + "sleep " + tags[0] + " & sleep " + tags[1];
  answer_with_tool_call(model, "orlo_run_command", {{"command", command}});
  write_script(home_.path() / ".local" / "bin", "gemini",
               listed_to("agent.fds") + "sleep " + tags[2] + " &\nexec sleep " + tags[3] + "\n");
  const fs::path server = orlo::testing::shell_tool_server(write_script(home_.path(), "server.sh",
                                                         listed_to("server.fds") + "sleep " + tags[4] + " &\n" +
                                                             kServerHandshake + "exec sleep " + tags[5] + "\n"));
  ScopedEnv home("HOME", home_.path().string());
  start({{"ollama_origin", model.origin()}});
  if (::testing::Test::HasFatalFailure()) return {};

  json servers = json::array(
      {{{"id", "s"}, {"name", "S"}, {"enabled", true}, {"command", server.string()}, {"args", json::array()}}});
  EXPECT_TRUE(call("save_orlo_settings", {{"settingsJson", json{{"mcpServers", servers}}.dump()}}).first);
  auto [started, tools] = call("mcp_start_server", {{"serverId", "s"}});
  EXPECT_TRUE(started) << tools;
  call_in_background("chat_local", chat_args("run it", "conv-1"));
  json asked = events_->next_payload("approval-requested");
  EXPECT_TRUE(asked.contains("id")) << asked;
  if (!started || !asked.contains("id")) return {};
  EXPECT_TRUE(call("approve_action", {{"actionId", asked["id"]}}).first);
  json agent_turn = chat_args("hello", "conv-2");
  agent_turn["engine"] = "gemini";
  agent_turn["model"] = "";
  call_in_background("chat_cli", agent_turn);
  if (!all_running(tags, 10s * kTimeScale)) {
    ADD_FAILURE() << "the command, the agent and the tool server did not all start";
    return {};
  }
  return tags;
}

// A restart asked while a tool server runs: the orderly quit ends the server and what it
// started before the new image takes the process over.
TEST_F(QuitProcess, AStreamableHttpSessionIsEndedAtTheQuit) {
  const fs::path deleted = home_.path() / "deleted";
  NodePeer peer({mcp_fixture("http_server.mjs"), "2025-06-18", deleted.string()});
  ASSERT_NO_FATAL_FAILURE(start(json::object()));
  json servers = json::array({{{"id", "h"},
                               {"name", "H"},
                               {"enabled", true},
                               {"transport", "http"},
                               {"url", peer.origin() + "/mcp"}}});
  ASSERT_TRUE(call("save_orlo_settings", {{"settingsJson", json{{"mcpServers", servers}}.dump()}}).first);
  auto [started, tools] = call("mcp_start_server", {{"serverId", "h"}});
  ASSERT_TRUE(started) << tools;
  EXPECT_EQ(terminate_within(5s * kTimeScale), 0);
  std::ifstream in(deleted);
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), "session-1");
}

TEST_F(QuitProcess, ARestartStopsTheToolServersBeforeTheNewImage) {
  ASSERT_NO_FATAL_FAILURE(start(json::object()));
  const fs::path script = home_.path() / "server.sh";
  std::ofstream(script)
      << "#!/bin/sh\nsetsid sleep 9120 >/dev/null 2>&1 </dev/null &\nsleep 9121 &\n"
      << R"(read l; printf '%s\n' '{"jsonrpc":"2.0","id":1,"result":{"protocolVersion":"2024-11-05","capabilities":{}}}')"
      << "\nread l\n"
      << R"(read l; printf '%s\n' '{"jsonrpc":"2.0","id":2,"result":{"tools":[]}}')"
      << "\nexec sleep 9122\n";
  fs::permissions(script, fs::perms::owner_all);
  json servers = json::array(
      {{{"id", "s"}, {"name", "S"}, {"enabled", true}, {"command", orlo::testing::shell_tool_server(script).string()}, {"args", json::array()}}});
  ASSERT_TRUE(call("save_orlo_settings", {{"settingsJson", json{{"mcpServers", servers}}.dump()}}).first);
  auto [started, tools] = call("mcp_start_server", {{"serverId", "s"}});
  ASSERT_TRUE(started) << tools;
  const std::vector<std::string> tags = {"9120", "9121", "9122"};
  ASSERT_TRUE(all_running(tags, 10s * kTimeScale));

  call_in_background("plugin:process|restart");
  EXPECT_TRUE(all_gone(tags, 10s * kTimeScale)) << "a tool server's process outlived the restart";
  EXPECT_TRUE(proc_->running()) << "the restarted program runs in the same process";
}

}  // namespace
