// The server commands and the synchronisation, against real child servers: what they answer,
// the `mcp-server-status` events they send, and that a stop leaves no process behind.
#include "chat/commands.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <future>
#include <thread>

#include "../chat/chat_test_app.hpp"
#include "chat/approval_gate.hpp"
#include "chat/tool_catalogue.hpp"
#include "chat/tool_servers.hpp"
#include "chat/turn.hpp"
#include "db/keystore.hpp"
#include "db/mcp_credentials.hpp"
#include "db/settings.hpp"
#include "mcp/commands.hpp"
#include "mcp/product_actions.hpp"
#include "mcp/state.hpp"
#include "mcp/stdio_transport.hpp"
#include "mcp/store_wait.hpp"
#include "mcp/sync.hpp"
#include "mcp_fixture.hpp"
#include "support/fake_secret_service.hpp"
#include "support/invoke.hpp"
#include "support/log_capture.hpp"
#include "support/processes.hpp"
#include "support/session_bus_switch.hpp"
#include "support/stalled_bus.hpp"
#include "support/time_scale.hpp"

namespace orlo::testing {
namespace {

using json = nlohmann::json;
namespace fs = std::filesystem;

json server_entry(const std::string& id, const std::vector<std::string>& args, bool enabled = true) {
  return {{"id", id}, {"name", id + " name"}, {"enabled", enabled}, {"command", "node"}, {"args", args}};
}

class McpCommands : public ::testing::Test {
 protected:
  // The settings are put back as each test begins, not as it ends: a stopped server's
  // detached threads (a cancellation's notice) may still read them then.
  McpCommands() : settings_put_back_(put_back_settings()) { db::keystore_force_backend(db::KeystoreBackend::Memory); }
  ~McpCommands() override {
    // No child outlives the test.
    auto servers = t.app->state<mcp::McpState>().servers.lock();
    for (auto& [id, s] : *servers) s->stop();
  }
  static bool put_back_settings() {
    static const BuildConfig first = build_config();
    build_config() = first;
    return true;
  }

  void configure(const json& servers) {
    ASSERT_TRUE(db::set_setting(*t.app, "orlo_settings", json{{"mcpServers", servers}}.dump()));
  }
  Result<json> call(core::CommandFn fn, const std::string& name, json args = json::object()) {
    return orlo::testing::call_handler(t.app, fn, name, std::move(args));
  }
  std::vector<json> statuses() { return t.events->named("mcp-server-status"); }
  pid_t pid_of(const std::string& id) {
    auto servers = t.app->state<mcp::McpState>().servers.lock();
    auto s = std::dynamic_pointer_cast<mcp::StdioServer>(servers->at(id));
    return s->pid();
  }

  bool settings_put_back_;
  ChatTestApp t;
  TempDir files;
  json fs_server = server_entry("files", {npm_server("server-filesystem"), files.path().string()});
  json echo_server = server_entry("echo", {mcp_fixture("stdio_server.mjs"), "plain"});
};

json running(const std::string& id, std::size_t tools) {
  return {{"server_id", id}, {"status", "running"}, {"tool_count", tools}};
}
json stopped(const std::string& id) { return {{"server_id", id}, {"status", "stopped"}, {"tool_count", 0}}; }

TEST_F(McpCommands, SyncStartsStopsAndAnnouncesAndTheCommandsSeeTheServers) {
  std::ofstream(files.path() / "a.txt") << "alpha";
  configure({fs_server, server_entry("broken", {"-e", "process.exit(3)"}), echo_server});
  ASSERT_TRUE(call(mcp::cmd_mcp_sync_enabled, "mcp_sync_enabled"));
  auto events = statuses();
  ASSERT_EQ(events.size(), 3u);
  EXPECT_EQ(events[0]["status"], "running");
  std::size_t fs_tools = events[0]["tool_count"];
  EXPECT_GT(fs_tools, 5u);
  EXPECT_EQ(events[1]["server_id"], "broken");
  EXPECT_EQ(events[1]["status"], "error");
  EXPECT_EQ(events[1]["tool_count"], 0);
  EXPECT_FALSE(events[1]["error"].get<std::string>().empty());
  EXPECT_EQ(events[2], running("echo", 2));

  auto status = call(mcp::cmd_mcp_get_status, "mcp_get_status");
  ASSERT_TRUE(status);
  auto row = [](const std::string& id, const std::string& state, std::size_t tools) {
    return json{
        {"server_id", id}, {"name", id + " name"}, {"status", state}, {"tool_count", tools}, {"error", nullptr}};
  };
  // The failed start is still told, with its reason, after its event.
  json failed = row("broken", "error", 0);
  failed["error"] = events[1]["error"];
  EXPECT_EQ(*status, json::array({row("files", "running", fs_tools), failed, row("echo", "running", 2)}));

  auto tools = call(mcp::cmd_mcp_list_tools, "mcp_list_tools", {{"serverId", "echo"}});
  ASSERT_TRUE(tools);
  EXPECT_EQ((*tools)[0], json::parse(R"({"description":"Echoes its arguments","input_schema":{"required":["text"],
                                        "type":"object"},"name":"echo"})"));
  EXPECT_EQ(call(mcp::cmd_mcp_list_tools, "mcp_list_tools", {{"serverId", "broken"}}).error(),
            "MCP server 'broken' is not running");

  // The chat's tool list has the running servers' tools, and a call reaches the real server.
  auto chat_tools = chat::running_server_tools(*t.app);
  EXPECT_EQ(chat_tools.size(), fs_tools + 2);
  auto read = call(mcp::cmd_mcp_call_tool, "mcp_call_tool",
                   {{"serverId", "files"},
                    {"toolName", "read_text_file"},
                    {"argumentsJson", json{{"path", (files.path() / "a.txt").string()}}.dump()}});
  ASSERT_TRUE(read) << read.error();
  EXPECT_EQ(*read, (json{{"content", {{{"type", "text"}, {"text", "alpha"}}}}, {"is_error", false}}));

  // Switching the filesystem server off stops it, and only it is announced.
  pid_t fs_pid = pid_of("files");
  configure({server_entry("files", {}, false), echo_server});
  ASSERT_TRUE(call(mcp::cmd_mcp_sync_enabled, "mcp_sync_enabled"));
  EXPECT_EQ(statuses().size(), 4u);
  EXPECT_EQ(statuses()[3], stopped("files"));
  EXPECT_TRUE(process_gone(fs_pid));
  // Nothing changed: no events.
  ASSERT_TRUE(call(mcp::cmd_mcp_sync_enabled, "mcp_sync_enabled"));
  EXPECT_EQ(statuses().size(), 4u);
}

TEST_F(McpCommands, LaunchStartsTheConfiguredServersAfterItsDelay) {
  const auto saved_delay = build_config().mcp_launch_delay;
  build_config().mcp_launch_delay = std::chrono::milliseconds(100);
  configure({server_entry("refused", {"$(id)"}), echo_server});
  mcp::start_mcp_servers_on_launch(*t.app);
  EXPECT_TRUE(t.app->state<mcp::McpState>().servers.lock()->empty()) << "nothing starts before the delay";
  ASSERT_TRUE(t.events->wait_for("mcp-server-status", 2, std::chrono::seconds(20)));
  EXPECT_EQ(statuses(), (std::vector<json>{{{"server_id", "refused"},
                                            {"status", "error"},
                                            {"tool_count", 0},
                                            {"error", "MCP server argument contains shell injection pattern: '$(id)'"}},
                                           running("echo", 2)}));
  // Only the delay: the running server's thread reads the rest of the configuration meanwhile.
  build_config().mcp_launch_delay = saved_delay;
}

// A start asked for by hand that fails is told as a synchronisation's is: the status says why.
TEST_F(McpCommands, AFailedStartByHandIsToldWithItsReason) {
  configure(json::array({server_entry("broken", {"-e", "process.exit(3)"})}));
  auto started = call(mcp::cmd_mcp_start_server, "mcp_start_server", {{"serverId", "broken"}});
  ASSERT_FALSE(started);
  const auto events = statuses();
  ASSERT_EQ(events.size(), 1u) << started.error();
  EXPECT_EQ(events[0]["status"], "error");
  EXPECT_EQ(events[0]["error"], started.error());
  auto status = call(mcp::cmd_mcp_get_status, "mcp_get_status");
  ASSERT_TRUE(status);
  EXPECT_EQ((*status)[0]["status"], "error");
  EXPECT_EQ((*status)[0]["error"], started.error());
}

TEST_F(McpCommands, StartStopAndCallOneServer) {
  configure({echo_server, server_entry("off", {mcp_fixture("stdio_server.mjs")}, false)});
  EXPECT_EQ(call(mcp::cmd_mcp_start_server, "mcp_start_server", {{"serverId", "off"}}).error(),
            "MCP server 'off' not found in enabled configs");
  auto first = call(mcp::cmd_mcp_start_server, "mcp_start_server", {{"serverId", "echo"}});
  ASSERT_TRUE(first) << first.error();
  EXPECT_EQ(first->size(), 2u);
  pid_t first_pid = pid_of("echo");
  // A second start replaces the instance; the first one's child is ended.
  ASSERT_TRUE(call(mcp::cmd_mcp_start_server, "mcp_start_server", {{"serverId", "echo"}}));
  EXPECT_TRUE(process_gone(first_pid));
  EXPECT_EQ(statuses(), (std::vector<json>{running("echo", 2), running("echo", 2)}));

  struct Case {
    std::string arguments;
    std::string expected;  // the echoed arguments, or the error
  };
  for (const Case& c : std::vector<Case>{
           {R"([1,"two"])", R"([1,"two"])"},
           {R"({"a":null})", R"({"a":null})"},
           {"{not json", "Invalid argumentsJson: not valid JSON"},
           // Too deep to copy or write: refused, never sent on.
           {std::string(100000, '[') + std::string(100000, ']'), "Invalid argumentsJson: not valid JSON"}}) {
    auto r = call(mcp::cmd_mcp_call_tool, "mcp_call_tool",
                  {{"serverId", "echo"}, {"toolName", "echo"}, {"argumentsJson", c.arguments}});
    if (!r) {
      EXPECT_EQ(r.error(), c.expected);
      continue;
    }
    EXPECT_EQ(json::parse((*r)["content"][1]["text"].get<std::string>())["args"], json::parse(c.expected));
    EXPECT_TRUE((*r)["content"][0]["text"].is_null());
  }

  pid_t pid = pid_of("echo");
  ASSERT_TRUE(call(mcp::cmd_mcp_stop_server, "mcp_stop_server", {{"serverId", "echo"}}));
  EXPECT_TRUE(process_gone(pid));
  ASSERT_TRUE(call(mcp::cmd_mcp_stop_server, "mcp_stop_server", {{"serverId", "never"}}));
  EXPECT_EQ(statuses().back(), stopped("never"));
  EXPECT_EQ(call(mcp::cmd_mcp_call_tool, "mcp_call_tool",
                 {{"serverId", "echo"}, {"toolName", "echo"}, {"argumentsJson", "{}"}})
                .error(),
            "MCP server 'echo' is not running");
}

TEST_F(McpCommands, ASlowCallDoesNotHoldUpTheOtherServers) {
  configure({server_entry("late", {mcp_fixture("stdio_server.mjs"), "late"}), echo_server});
  ASSERT_TRUE(call(mcp::cmd_mcp_sync_enabled, "mcp_sync_enabled"));
  auto slow = std::async(std::launch::async, [&] {
    return call(mcp::cmd_mcp_call_tool, "mcp_call_tool",
                {{"serverId", "late"}, {"toolName", "echo"}, {"argumentsJson", R"({"slow":true})"}});
  });
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  auto began = std::chrono::steady_clock::now();
  ASSERT_TRUE(call(mcp::cmd_mcp_get_status, "mcp_get_status"));
  ASSERT_TRUE(call(mcp::cmd_mcp_call_tool, "mcp_call_tool",
                   {{"serverId", "echo"}, {"toolName", "echo"}, {"argumentsJson", "{}"}}));
  EXPECT_LT(std::chrono::steady_clock::now() - began, std::chrono::milliseconds(300));
  ASSERT_TRUE(slow.get());
}

// A server whose keeper is killed in the middle of a call (the server ignores TERM, and so does
// what it put in the background): the call ends at once as stopped, the server and all it
// started end, the status says stopped with its event, and the keeper is reaped.
TEST_F(McpCommands, AKeeperKilledDuringACallStopsTheServerAtOnce) {
  const fs::path called = files.path() / "called";
  const fs::path script =
      write_server(files, "server.sh", ": > '" + called.string() + "'\nexec sleep 9232", "trap '' TERM\nsleep 9231 &");
  configure(json::array({{{"id", "held"},
                          {"name", "held name"},
                          {"enabled", true},
                          {"command", script.string()},
                          {"args", json::array()}}}));
  ASSERT_TRUE(call(mcp::cmd_mcp_start_server, "mcp_start_server", {{"serverId", "held"}}));
  const pid_t keeper = pid_of("held");
  auto in_flight = std::async(std::launch::async, [&] {
    return call(mcp::cmd_mcp_call_tool, "mcp_call_tool",
                {{"serverId", "held"}, {"toolName", "t"}, {"argumentsJson", "{}"}});
  });
  for (auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
       !fs::exists(called) && std::chrono::steady_clock::now() < until;)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  ASSERT_TRUE(fs::exists(called)) << "the call never reached the server";

  ::kill(keeper, SIGKILL);
  const auto killed = std::chrono::steady_clock::now();
  auto answer = in_flight.get();
  EXPECT_LT(std::chrono::steady_clock::now() - killed, std::chrono::seconds(2) * kTimeScale);
  ASSERT_FALSE(answer);
  EXPECT_EQ(answer.error(), "MCP server stopped");
  ASSERT_TRUE(t.events->wait_for("mcp-server-status", 2, std::chrono::seconds(5) * kTimeScale));
  EXPECT_EQ(statuses(), (std::vector<json>{running("held", 1), stopped("held")}));
  auto status = call(mcp::cmd_mcp_get_status, "mcp_get_status");
  ASSERT_TRUE(status);
  EXPECT_EQ((*status)[0]["status"], "stopped");
  auto soon = [](const std::function<bool()>& done) {
    for (auto until = std::chrono::steady_clock::now() + std::chrono::seconds(5) * kTimeScale;
         !done() && std::chrono::steady_clock::now() < until;)
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    return done();
  };
  for (const char* tag : {"9231", "9232"})
    EXPECT_TRUE(soon([&] { return sleepers(tag).empty(); })) << tag << " outlived its keeper";
  // Reaped: not even a zombie of it is left.
  EXPECT_TRUE(soon([&] { return process_gone(keeper); })) << "the killed keeper was not reaped";
}

// A server that can no longer answer, idle or during a call, is taken off the list and
// announced stopped, its keeper reaped; a call in flight ends at once with the reason.
TEST_F(McpCommands, AServerThatEndsByItselfIsReportedStoppedAndReaped) {
  struct Case {
    std::string name;
    std::string answer;      // what the server runs after the handshake (and the call, when made)
    bool kill_server;        // the test kills the server itself (its keeper lives on)
    bool call;               // a call is in flight when it ends
    std::string call_error;  // how the call's error begins
  };
  const std::vector<Case> cases = {
      {"killed-idle", "exec sleep 9241", true, false, ""},
      {"killed-in-call", "exec sleep 9242", true, true, "MCP server closed stdout"},
      {"closes-stdout-idle", "exec >&-; exec sleep 9243", false, false, ""},
      {"closes-stdout-in-call", "exec >&-; exec sleep 9244", false, true, "MCP server closed stdout"},
      {"exits-idle", "exit 0", false, false, ""},
      {"line-over-cap", "exec tr '\\0' x < /dev/zero", false, true,
       "Failed to read from MCP server stdout: a line exceeds"},
  };
  build_config().http_max_body = 64 * 1024;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::size_t before = statuses().size();
    // A server that ends by itself between calls waits for the test to have seen it running.
    const fs::path go = files.path() / (c.name + ".go");
    const std::string wait_go = "until [ -e '" + go.string() + "' ]; do sleep 0.01; done; ";
    const fs::path script =
        write_server(files, c.name, (c.call || c.kill_server ? "" : wait_go) + c.answer, "", c.call);
    configure(json::array({{{"id", c.name},
                            {"name", c.name},
                            {"enabled", true},
                            {"command", script.string()},
                            {"args", json::array()}}}));
    ASSERT_TRUE(call(mcp::cmd_mcp_start_server, "mcp_start_server", {{"serverId", c.name}}));
    const pid_t keeper = pid_of(c.name);
    std::ofstream{go};
    std::future<Result<json>> in_flight;
    if (c.call)
      in_flight = std::async(std::launch::async, [&] {
        return call(mcp::cmd_mcp_call_tool, "mcp_call_tool",
                    {{"serverId", c.name}, {"toolName", "t"}, {"argumentsJson", "{}"}});
      });
    if (c.kill_server) {
      pid_t pid = 0;
      for (auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10) * kTimeScale;
           pid <= 0 && std::chrono::steady_clock::now() < until;) {
        std::ifstream(files.path() / (c.name + ".pid")) >> pid;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
      }
      ASSERT_GT(pid, 0);
      // In a call, the server is killed once it has read it (the sleep has replaced the shell).
      if (c.call)
        for (auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10) * kTimeScale;
             sleepers(c.answer.substr(11)).empty() && std::chrono::steady_clock::now() < until;)
          std::this_thread::sleep_for(std::chrono::milliseconds(10));
      ::kill(pid, SIGKILL);
    }
    ASSERT_TRUE(t.events->wait_for("mcp-server-status", before + 2, std::chrono::seconds(5) * kTimeScale));
    const auto all = statuses();
    EXPECT_EQ(std::vector<json>(all.begin() + static_cast<std::ptrdiff_t>(before), all.end()),
              (std::vector<json>{running(c.name, 1), stopped(c.name)}));
    if (c.call) {
      ASSERT_EQ(in_flight.wait_for(std::chrono::seconds(2) * kTimeScale), std::future_status::ready);
      auto answer = in_flight.get();
      ASSERT_FALSE(answer);
      EXPECT_EQ(answer.error().substr(0, c.call_error.size()), c.call_error) << answer.error();
    }
    auto status = call(mcp::cmd_mcp_get_status, "mcp_get_status");
    ASSERT_TRUE(status);
    EXPECT_EQ((*status)[0]["status"], "stopped");
    auto later = call(mcp::cmd_mcp_call_tool, "mcp_call_tool",
                      {{"serverId", c.name}, {"toolName", "t"}, {"argumentsJson", "{}"}});
    ASSERT_FALSE(later);
    EXPECT_EQ(later.error().find("Broken pipe"), std::string::npos) << later.error();
    for (auto until = std::chrono::steady_clock::now() + std::chrono::seconds(5) * kTimeScale;
         !process_gone(keeper) && std::chrono::steady_clock::now() < until;)
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    EXPECT_TRUE(process_gone(keeper)) << "the keeper was not reaped";
  }
}

std::vector<std::string> offered_tool_names(shell::App& app) {
  std::vector<std::string> names;
  for (const auto& t : chat::collect_available_tools(app).tools) names.push_back(t.name);
  return names;
}

bool soon(const std::function<bool()>& done) {
  for (auto until = std::chrono::steady_clock::now() + std::chrono::seconds(5) * kTimeScale;
       !done() && std::chrono::steady_clock::now() < until;)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  return done();
}

// The page removes a server by saving the settings without it and stopping it: its process
// is gone when the stop answers, and the next turn is not offered its tools.
TEST_F(McpCommands, ARemovedServerEndsAtOnceAndItsToolsLeaveTheNextTurn) {
  configure({echo_server, server_entry("broken", {"-e", "process.exit(3)"})});
  ASSERT_TRUE(call(mcp::cmd_mcp_sync_enabled, "mcp_sync_enabled"));
  const pid_t pid = pid_of("echo");
  auto names = offered_tool_names(*t.app);
  ASSERT_NE(std::find(names.begin(), names.end(), "echo"), names.end());

  configure(json::array());
  for (const char* id : {"echo", "broken"})
    ASSERT_TRUE(call(mcp::cmd_mcp_stop_server, "mcp_stop_server", {{"serverId", id}}));
  EXPECT_TRUE(process_gone(pid)) << "the removed server's process outlived the stop";
  names = offered_tool_names(*t.app);
  EXPECT_EQ(std::find(names.begin(), names.end(), "echo"), names.end());
  EXPECT_EQ(std::find(names.begin(), names.end(), "env"), names.end());
  EXPECT_EQ(statuses().back(), stopped("broken"));
  // Put back and switched on, the failed one reads as never started, not by its old error.
  configure(json::array({server_entry("broken", {"-e", "process.exit(3)"})}));
  auto status = call(mcp::cmd_mcp_get_status, "mcp_get_status");
  ASSERT_TRUE(status);
  EXPECT_EQ((*status)[0]["status"], "stopped");
  EXPECT_TRUE((*status)[0]["error"].is_null());
}

// A server removed, or switched off, while it is starting (by a synchronisation or by hand):
// the stop or synchronisation that followed found nothing to stop, so the start that then
// succeeds is ended, never listed, never announced running and never offered to a turn.
TEST_F(McpCommands, AServerRemovedOrSwitchedOffWhileItStartsDoesNotRunAfterwards) {
  struct Case {
    bool by_hand;  // mcp_start_server, else a synchronisation
    bool removed;  // else switched off
  };
  for (const Case& c : {Case{false, true}, Case{false, false}, Case{true, true}, Case{true, false}}) {
    const std::string id = std::string(c.by_hand ? "by-hand-" : "synced-") + (c.removed ? "removed" : "switched-off");
    SCOPED_TRACE(id);
    const fs::path go = files.path() / (id + ".go");
    const fs::path began = files.path() / (id + ".began");
    // The server holds its handshake until the test has removed it or switched it off.
    const fs::path script =
        write_server(files, id, "exec sleep 9251",
                     "echo $$ > '" + began.string() + "'; until [ -e '" + go.string() + "' ]; do sleep 0.01; done",
                     false);
    json entry = {{"id", id}, {"name", id}, {"enabled", true}, {"command", script.string()}, {"args", json::array()}};
    configure(json::array({entry}));
    auto start = std::async(std::launch::async, [&] {
      return c.by_hand ? call(mcp::cmd_mcp_start_server, "mcp_start_server", {{"serverId", id}})
                       : call(mcp::cmd_mcp_sync_enabled, "mcp_sync_enabled");
    });
    pid_t pid = 0;
    ASSERT_TRUE(soon([&] {
      std::ifstream(began) >> pid;
      return pid > 0;
    })) << "the server was never started";
    if (c.removed) {
      configure(json::array());
      ASSERT_TRUE(call(mcp::cmd_mcp_stop_server, "mcp_stop_server", {{"serverId", id}}));
    } else {
      entry["enabled"] = false;
      configure(json::array({entry}));
      ASSERT_TRUE(call(mcp::cmd_mcp_sync_enabled, "mcp_sync_enabled"));
    }
    std::ofstream{go};
    auto started = start.get();
    if (c.by_hand) {
      ASSERT_FALSE(started);
      EXPECT_EQ(started.error(), "MCP server '" + id + "' not found in enabled configs");
    } else {
      ASSERT_TRUE(started);
    }
    EXPECT_FALSE(t.app->state<mcp::McpState>().servers.lock()->contains(id));
    for (const json& e : statuses()) EXPECT_NE(e, running(id, 1));
    auto names = offered_tool_names(*t.app);
    EXPECT_EQ(std::find(names.begin(), names.end(), "t"), names.end());
    EXPECT_TRUE(soon([&] { return process_gone(pid); })) << "the late start's process outlived it";
  }
}

// A saved edit of a running server is what runs after the synchronisation that follows: the old
// instance is stopped (and announced so) and the server started again with the new settings. A
// change of nothing it runs with, its name, leaves it running.
TEST_F(McpCommands, ASavedEditOfARunningServerIsWhatRunsAfterTheSynchronisation) {
  NodePeer peer({mcp_fixture("http_server.mjs")});
  const json stdio = {{"id", "edited"},
                      {"name", "Edited"},
                      {"enabled", true},
                      {"command", "node"},
                      {"args", {mcp_fixture("stdio_server.mjs"), "plain", "first"}},
                      {"envVars", {{"ORLO_TEST_VALUE", "one"}}}};
  const json http = {{"id", "edited"},
                     {"name", "Edited"},
                     {"enabled", true},
                     {"transport", "http"},
                     {"url", peer.origin() + "/mcp"},
                     {"headers", {{"X-Api-Key", "fake-one"}}}};
  // Its header's value in the credential store.
  json secured = http;
  secured["headers"]["X-Api-Key"] = "";
  secured["secureKeys"] = {"X-Api-Key"};
  const auto text = [](const json& answer) { return json(answer["content"].back()["text"]); };
  const auto last_seen = [](const char* field) {
    return [field](const json& answer) {
      return json::parse(answer["content"].back()["text"].get<std::string>()).back()[field];
    };
  };
  const auto argv = [](const json& answer) { return json::parse(answer["content"].back()["text"].get<std::string>()); };
  struct Case {
    std::string name;
    json entry;
    std::function<void(json&)> edit;
    std::string tool;  // the call that tells what the server runs with, and how its answer reads
    json arguments;
    std::function<json(const json&)> read;
    json before, after;  // the same: not restarted
    std::size_t tools;
  };
  const std::vector<Case> cases = {
      {"stdio argument", stdio, [](json& e) { e["args"][2] = "second"; }, "argv", json::object(), argv, json{"first"},
       json{"second"}, 2},
      {"stdio variable",
       stdio,
       [](json& e) { e["envVars"]["ORLO_TEST_VALUE"] = "two"; },
       "env",
       {{"name", "ORLO_TEST_VALUE"}},
       text,
       "one",
       "two",
       2},
      {"http address", http, [&](json& e) { e["url"] = peer.origin() + "/mcp/two"; }, "seen", json::object(),
       last_seen("url"), "/mcp", "/mcp/two", 7},
      {"http header", http, [](json& e) { e["headers"]["X-Api-Key"] = "fake-two"; }, "seen", json::object(),
       last_seen("key"), "fake-one", "fake-two", 7},
      {"http stored credential", secured,
       [](json&) { ASSERT_TRUE(db::keystore_set(db::mcp_credential_name("edited", "X-Api-Key"), "fake-secret-two")); },
       "seen", json::object(), last_seen("key"), "fake-secret-one", "fake-secret-two", 7},
      {"name only", stdio, [](json& e) { e["name"] = "Renamed"; }, "argv", json::object(), argv, json{"first"},
       json{"first"}, 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_TRUE(db::keystore_set(db::mcp_credential_name("edited", "X-Api-Key"), "fake-secret-one"));
    json entry = c.entry;
    configure(json::array({entry}));
    ASSERT_TRUE(call(mcp::cmd_mcp_sync_enabled, "mcp_sync_enabled"));
    const auto tell = [&] {
      auto answer = call(mcp::cmd_mcp_call_tool, "mcp_call_tool",
                         {{"serverId", "edited"}, {"toolName", c.tool}, {"argumentsJson", c.arguments.dump()}});
      return answer ? c.read(*answer) : json(answer.error());
    };
    ASSERT_EQ(tell(), c.before);
    const auto first = t.app->state<mcp::McpState>().servers.lock()->at("edited");
    const std::size_t events = statuses().size();

    c.edit(entry);
    configure(json::array({entry}));
    ASSERT_TRUE(call(mcp::cmd_mcp_sync_enabled, "mcp_sync_enabled"));
    EXPECT_EQ(tell(), c.after);
    const auto all = statuses();
    const std::vector<json> told(all.begin() + static_cast<std::ptrdiff_t>(events), all.end());
    if (c.after != c.before) {
      EXPECT_EQ(told, (std::vector<json>{stopped("edited"), running("edited", c.tools)}));
      EXPECT_NE(t.app->state<mcp::McpState>().servers.lock()->at("edited"), first);
    } else {
      EXPECT_EQ(told, std::vector<json>{});
      EXPECT_EQ(t.app->state<mcp::McpState>().servers.lock()->at("edited"), first);
    }
    ASSERT_TRUE(call(mcp::cmd_mcp_stop_server, "mcp_stop_server", {{"serverId", "edited"}}));
  }
  db::keystore_delete(db::mcp_credential_name("edited", "X-Api-Key"));
}

// A server slow to start does not hold the list: the other commands answer meanwhile.
TEST_F(McpCommands, ASlowStartDoesNotHoldUpTheOtherCommands) {
  const std::string go = (files.path() / "go").string();
  configure({server_entry("held", {mcp_fixture("stdio_server.mjs"), "held", go}), echo_server});
  auto sync = std::async(std::launch::async, [&] { return call(mcp::cmd_mcp_sync_enabled, "mcp_sync_enabled"); });
  for (auto until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
       !fs::exists(go + ".asked") && std::chrono::steady_clock::now() < until;)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  ASSERT_TRUE(fs::exists(go + ".asked")) << "the held server was never asked to start";
  auto began = std::chrono::steady_clock::now();
  auto during = call(mcp::cmd_mcp_get_status, "mcp_get_status");
  ASSERT_TRUE(during);
  // Both are about to start, neither has stopped.
  for (const json& row : *during) EXPECT_EQ(row["status"], "starting") << row.dump();
  EXPECT_FALSE(call(mcp::cmd_mcp_list_tools, "mcp_list_tools", {{"serverId", "echo"}})) << "started before held";
  EXPECT_LT(std::chrono::steady_clock::now() - began, std::chrono::milliseconds(300));
  std::ofstream{go};
  ASSERT_TRUE(sync.get());
  EXPECT_EQ(statuses(), (std::vector<json>{running("held", 2), running("echo", 2)}));
  auto after = call(mcp::cmd_mcp_get_status, "mcp_get_status");
  ASSERT_TRUE(after);
  for (const json& row : *after) EXPECT_EQ(row["status"], "running") << row.dump();
}

TEST_F(McpCommands, AnApprovedChatCallRunsTheRealServerToolAndTheModelGetsItsResult) {
  std::ofstream(files.path() / "b.txt") << "bravo";
  configure(json::array({fs_server}));
  ASSERT_TRUE(call(mcp::cmd_mcp_sync_enabled, "mcp_sync_enabled"));
  ASSERT_EQ(statuses().size(), 1u);
  ASSERT_EQ(statuses()[0]["status"], "running") << statuses()[0].dump();
  chat::TurnContext turn{*t.app, "conv", nullptr};
  turn.routes = chat::collect_available_tools(*t.app).routes;
  auto outcome = std::async(std::launch::async, [&] {
    return chat::run_approval_gate(turn, "read_text_file", {{"path", (files.path() / "b.txt").string()}},
                                   chat::route_offered_tool(*t.app, turn.routes, "read_text_file").value());
  });
  ASSERT_TRUE(t.events->wait_for("approval-requested", 1));
  std::string id = t.events->named("approval-requested")[0]["id"];
  shell::Invocation approve{.command = "approve_action",
                            .args = {{"actionId", id}},
                            .reply = std::make_shared<shell::Reply>([](bool, std::string) {}),
                            .app = t.app};
  ASSERT_TRUE(chat::cmd_approve_action(approve));
  EXPECT_EQ(outcome.get(), (chat::ToolOutcome{"bravo", false}));
}

// A streamable HTTP server as the dialog saves it, with a header whose value is stored.
json http_entry(const std::string& origin) {
  return {{"id", "web"},
          {"name", "Web"},
          {"enabled", true},
          {"transport", "http"},
          {"url", origin + "/mcp"},
          {"headers", {{"X-Api-Key", ""}}},
          {"secureKeys", {"X-Api-Key"}}};
}

TEST_F(McpCommands, AStreamableHttpServerFromTheSettingsAnswersAChatAndStopEndsItsCall) {
  NodePeer peer({mcp_fixture("http_server.mjs")});
  configure(json::array({http_entry(peer.origin())}));
  ASSERT_TRUE(db::keystore_set(db::mcp_credential_name("web", "X-Api-Key"), "fake-stored-key"));
  ASSERT_TRUE(call(mcp::cmd_mcp_sync_enabled, "mcp_sync_enabled"));
  ASSERT_EQ(statuses(), std::vector<json>{running("web", 7)});
  auto cancel = std::make_shared<http::CancelToken>();
  chat::TurnContext turn{*t.app, "conv", nullptr};
  turn.routes = chat::collect_available_tools(*t.app).routes;
  turn.cancel = cancel;
  EXPECT_EQ(chat::execute_tool(turn, "echo", {{"n", 1}}), (chat::ToolOutcome{R"({"id":3,"args":{"n":1}})", false}));
  auto seen = chat::execute_tool(turn, "seen", json::object());
  EXPECT_EQ(json::parse(seen.result).back()["key"], "fake-stored-key");
  // Stop during the call: the turn learns at once.
  const auto mark = files.path() / "held";
  auto held = std::async(std::launch::async, [&] {
    return chat::execute_tool(turn, "hold", {{"mark", mark.string()}});
  });
  ASSERT_TRUE(appears(mark));
  cancel->cancel();
  ASSERT_EQ(held.wait_for(std::chrono::seconds(2)), std::future_status::ready);
  EXPECT_EQ(held.get(), (chat::ToolOutcome{"Error: Cancelled", true}));
}

TEST_F(McpCommands, WaitingCallsToAnHttpOrSseServerHoldNoCommandWorker) {
  SseFixture sse_peer("stream");
  NodePeer http_peer({mcp_fixture("http_server.mjs")});
  json sse = {{"id", "web"}, {"name", "Web"}, {"enabled", true}, {"transport", "sse"}, {"url", sse_peer.origin()}};
  for (const json& entry : {sse, http_entry(http_peer.origin())}) {
    SCOPED_TRACE(entry["transport"].get<std::string>());
    configure(json::array({entry}));
    ASSERT_TRUE(call(mcp::cmd_mcp_sync_enabled, "mcp_sync_enabled"));
    // Fifty calls that the server never answers wait in its queue, not on the workers.
    std::vector<std::shared_ptr<RecordedReply>> replies;
    for (int i = 0; i < 50; ++i) {
      auto rec = std::make_shared<RecordedReply>();
      auto mark = (files.path() / (entry["transport"].get<std::string>() + std::to_string(i))).string();
      auto inv = make_invocation(
          "mcp_call_tool", {{"serverId", "web"}, {"toolName", "hold"}, {"argumentsJson", json{{"mark", mark}}.dump()}},
          rec, t.app);
      ASSERT_TRUE(core::invoke_handler(inv));
      replies.push_back(rec);
      // The first is the one the server holds; the others queue behind it.
      if (i == 0) {
        ASSERT_TRUE(appears(mark));
      }
    }
    const auto began = std::chrono::steady_clock::now();
    auto [ok, rows] = dispatch_ordered(t.app, "mcp_get_status");
    EXPECT_LT(std::chrono::steady_clock::now() - began, std::chrono::milliseconds(500));
    ASSERT_TRUE(ok);
    EXPECT_EQ(rows[0]["status"], "running");
    // The stop answers every one of them.
    ASSERT_TRUE(call(mcp::cmd_mcp_stop_server, "mcp_stop_server", {{"serverId", "web"}}));
    for (auto& rec : replies) {
      ASSERT_TRUE(rec->wait(5000));
      EXPECT_FALSE(*rec->ok);
    }
  }
}

TEST_F(McpCommands, ProductActionsOfRunningProductServers) {
  struct Case {
    std::string tool;
    std::string product;
    std::string label;
  };
  const std::vector<Case> cases = {
      {"pipewise_list_leads", "pipewise", "List Leads"},
      {"rank_reach_run_audit", "rank-reach", "Run Audit"},
      {"uptime_sentinel_check", "uptime-sentinel", "Check"},
      {"get_weather_report", "get", "Weather Report"},
      {"ping", "general", "Ping"},
      {"pipewise_", "pipewise", ""},
      {"pipewise_list__leads", "pipewise", "List  Leads"},
      {"_hidden", "", "Hidden"},
      {"stemlink_éclair", "stemlink", "Éclair"},
      {"pipewise_ßig", "pipewise", "SSig"},
  };
  for (const Case& c : cases) {
    std::string product = mcp::product_of_tool(c.tool);
    EXPECT_EQ(product, c.product) << c.tool;
    EXPECT_EQ(mcp::action_label(c.tool, product), c.label) << c.tool;
  }
  std::vector<mcp::McpTool> tools = {{"pipewise_list_leads", "Lists", json::parse(R"({"required":["a"]})")},
                                     {"tallyworks_sum", "Sums", json::parse(R"({"required":[]})")},
                                     {"ping", "Pings", "not an object"}};
  auto actions = mcp::product_actions({{"vantel-products", tools}, {"files", tools}, {"my-products", {tools[0]}}});
  ASSERT_EQ(actions.size(), 4u);
  EXPECT_EQ(actions[0].dump(),
            R"({"id":"vantel-products:pipewise_list_leads","product":"pipewise","label":"List Leads",)"
            R"("description":"Lists","server_id":"vantel-products","tool_name":"pipewise_list_leads",)"
            R"("requires_input":true,"input_schema":{"required":["a"]}})");
  EXPECT_FALSE(actions[1]["requires_input"]);
  EXPECT_FALSE(actions[2]["requires_input"]);
  EXPECT_EQ(actions[3]["id"], "my-products:pipewise_list_leads");
  EXPECT_EQ(call(mcp::cmd_get_product_actions, "get_product_actions").value_or(json()), json::array());
}

TEST_F(McpCommands, CredentialCommands) {
  auto keys = [&](json list) {
    return call(mcp::cmd_mcp_check_credentials, "mcp_check_credentials", {{"serverId", "github"}, {"keys", list}})
        .value_or(json("failed"));
  };
  EXPECT_EQ(keys(json::array()), json::array());
  ASSERT_TRUE(call(mcp::cmd_mcp_store_credential, "mcp_store_credential",
                   {{"serverId", "github"}, {"key", "TOKEN"}, {"value", "s3cret"}}));
  EXPECT_EQ(db::keystore_get("mcp.github.TOKEN"), "s3cret");
  EXPECT_EQ(keys({"TOKEN", "OTHER", "TOKEN"}), (json{"TOKEN", "TOKEN"}));
  ASSERT_TRUE(
      call(mcp::cmd_mcp_delete_credential, "mcp_delete_credential", {{"serverId", "github"}, {"key", "TOKEN"}}));
  EXPECT_EQ(keys({"TOKEN"}), json::array());
  ASSERT_TRUE(call(mcp::cmd_mcp_store_credential, "mcp_store_credential",
                   {{"serverId", "github"}, {"key", "A"}, {"value", "1"}}));
  EXPECT_EQ(call(mcp::cmd_mcp_delete_server_credentials, "mcp_delete_server_credentials",
                 {{"serverId", "github"}, {"keys", {"A", "missing"}}})
                .value_or(json("failed")),
            json(nullptr));
  EXPECT_EQ(keys({"A"}), json::array());
}

// Whether a running process has `text` in its command line.
bool a_process_holds(const std::string& text) {
  for (const auto& e : fs::directory_iterator("/proc")) {
    const std::string name = e.path().filename().string();
    if (name.find_first_not_of("0123456789") != std::string::npos) continue;
    auto line = proc_file(e.path() / "cmdline");
    if (line && line->find(text) != std::string::npos && orlo::testing::running(std::stoi(name))) return true;
  }
  return false;
}

// The arguments after the mode of the stdio fixture that runs under `id`, as it tells them.
json argv_of(const std::shared_ptr<shell::App>& app, const std::string& id) {
  std::shared_ptr<mcp::RunningServer> server;
  {
    auto servers = app->state<mcp::McpState>().servers.lock();
    if (auto it = servers->find(id); it != servers->end()) server = it->second;
  }
  if (!server) return "not running";
  auto told = server->call_tool("argv", json::object());
  return told && !told->content.empty() ? json::parse(told->content.back().text.value_or("null")) : json(told.error());
}

// Two edits saved close together, each followed by its synchronisation, or a start by hand that
// read the settings before the second: whichever start ends first, the one made from the saved
// settings is what runs and is the last announced, the other's process is gone, and no later
// synchronisation is needed for that.
TEST_F(McpCommands, OfTwoStartsThatOverlapTheOneFromTheSavedSettingsRuns) {
  struct Case {
    const char* what;
    bool first_by_hand;  // the first start is mcp_start_server's, else a synchronisation's
    bool first_ends_first;
  };
  for (const Case& c : {Case{"synchronisations, the older ends first", false, true},
                        Case{"synchronisations, the newer ends first", false, false},
                        Case{"by hand, then a synchronisation; the older ends first", true, true},
                        Case{"by hand, then a synchronisation; the newer ends first", true, false}}) {
    SCOPED_TRACE(c.what);
    const std::string id = std::string("twice-") + (c.first_by_hand ? "h" : "s") + (c.first_ends_first ? "1" : "2");
    // Each version holds its handshake until its own file is made, and tells that file's name.
    const auto version = [&](int n) {
      return server_entry(
          id, {mcp_fixture("stdio_server.mjs"), "held", (files.path() / (id + std::to_string(n))).string()});
    };
    const auto release = [&](int n) { std::ofstream{files.path() / (id + std::to_string(n))}; };
    const auto asked = [&](int n) { return appears(files.path() / (id + std::to_string(n) + ".asked")); };
    const std::size_t before = statuses().size();

    configure(json::array({version(1)}));
    auto first = std::async(std::launch::async, [&] {
      return c.first_by_hand ? call(mcp::cmd_mcp_start_server, "mcp_start_server", {{"serverId", id}})
                             : call(mcp::cmd_mcp_sync_enabled, "mcp_sync_enabled");
    });
    ASSERT_TRUE(asked(1));
    configure(json::array({version(2)}));
    auto second = std::async(std::launch::async, [&] { return call(mcp::cmd_mcp_sync_enabled, "mcp_sync_enabled"); });
    ASSERT_TRUE(asked(2));
    release(c.first_ends_first ? 1 : 2);
    (c.first_ends_first ? first : second).wait();
    release(c.first_ends_first ? 2 : 1);
    const auto answered_first = first.get();
    ASSERT_TRUE(second.get());
    if (!c.first_by_hand) ASSERT_TRUE(answered_first);

    const json newest = json::array({(files.path() / (id + "2")).string()});
    EXPECT_EQ(argv_of(t.app, id), newest);
    const auto all = statuses();
    ASSERT_GT(all.size(), before);
    EXPECT_EQ(all.back(), running(id, 2)) << "the last word on it is the saved settings' start";
    auto status = call(mcp::cmd_mcp_get_status, "mcp_get_status");
    ASSERT_TRUE(status);
    EXPECT_EQ((*status)[0]["status"], "running");
    // Only the saved settings' process is left.
    const std::string older = (files.path() / (id + "1")).string();
    EXPECT_TRUE(soon([&] { return !a_process_holds(older); })) << "the older start's process outlived it";
    EXPECT_TRUE(a_process_holds((files.path() / (id + "2")).string()));
    ASSERT_TRUE(call(mcp::cmd_mcp_stop_server, "mcp_stop_server", {{"serverId", id}}));
  }
}

// During the launch, held by a slow server listed first: a synchronisation answers at once, an
// edit saved meanwhile is what the launch starts when it gets to that server, and nothing is
// started twice. The launch's starts stay one at a time.
TEST_F(McpCommands, AnEditSavedDuringTheLaunchIsWhatTheLaunchStarts) {
  build_config().mcp_launch_delay = std::chrono::milliseconds(50);
  const std::string go = (files.path() / "slow-go").string();
  const json slow = server_entry("slow", {mcp_fixture("stdio_server.mjs"), "held", go});
  json later = server_entry("later", {mcp_fixture("stdio_server.mjs"), "plain", "first"});
  configure({slow, later});
  mcp::start_mcp_servers_on_launch(*t.app);
  ASSERT_TRUE(appears(go + ".asked")) << "the launch never reached the slow server";

  later["args"][2] = "second";
  configure({slow, later});
  const auto began = std::chrono::steady_clock::now();
  ASSERT_TRUE(call(mcp::cmd_mcp_sync_enabled, "mcp_sync_enabled"));
  EXPECT_LT(std::chrono::steady_clock::now() - began, std::chrono::seconds(1) * kTimeScale)
      << "the synchronisation waited for the launch's start";
  auto during = call(mcp::cmd_mcp_get_status, "mcp_get_status");
  ASSERT_TRUE(during);
  for (const json& row : *during) EXPECT_EQ(row["status"], "starting") << row.dump();
  EXPECT_TRUE(statuses().empty()) << "the launch's starts are one at a time, and the synchronisation left them alone";

  std::ofstream{go};
  ASSERT_TRUE(t.events->wait_for("mcp-server-status", 2, std::chrono::seconds(20)));
  EXPECT_EQ(argv_of(t.app, "later"), json::array({"second"}));
  // A synchronisation after the launch finds everything in place.
  ASSERT_TRUE(call(mcp::cmd_mcp_sync_enabled, "mcp_sync_enabled"));
  EXPECT_EQ(statuses(), (std::vector<json>{running("slow", 2), running("later", 2)}));
}

// A keyring that fails a read (silent, or read once and then answering with an error) is no
// changed setting: the running server keeps running with its key, the log says why it could not
// be checked, and a server not running is not started without its key but says why (it waits for
// a store not read yet). Once the keyring reads again, an unchanged key leaves the server alone
// and a changed one restarts it with that.
TEST_F(McpCommands, AFailedKeyringReadKeepsTheRunningServerWithItsKey) {
  NodePeer peer({mcp_fixture("http_server.mjs")});
  json other = http_entry(peer.origin());
  other["id"] = "other";
  other["enabled"] = false;
  configure(json::array({http_entry(peer.origin()), other}));
  ASSERT_TRUE(db::keystore_set(db::mcp_credential_name("web", "X-Api-Key"), "fake-secret-one"));
  ASSERT_TRUE(db::keystore_set(db::mcp_credential_name("other", "X-Api-Key"), "fake-secret-other"));
  ASSERT_TRUE(call(mcp::cmd_mcp_sync_enabled, "mcp_sync_enabled"));
  const auto key_seen = [&] {
    auto answer = call(mcp::cmd_mcp_call_tool, "mcp_call_tool",
                       {{"serverId", "web"}, {"toolName", "seen"}, {"argumentsJson", "{}"}});
    return answer ? json::parse((*answer)["content"].back()["text"].get<std::string>()).back()["key"]
                  : json(answer.error());
  };
  ASSERT_EQ(key_seen(), "fake-secret-one");
  const auto first = t.app->state<mcp::McpState>().servers.lock()->at("web");
  other["enabled"] = true;
  configure(json::array({http_entry(peer.origin()), other}));

  build_config().secret_learning_bound = std::chrono::milliseconds(300);
  for (const bool silent : {true, false}) {
    SCOPED_TRACE(silent ? "silent" : "failing its reads");
    const std::size_t before = statuses().size();
    LogCapture log("mcp");
    {
      std::unique_ptr<StalledBus> stalled;
      std::unique_ptr<FakeSecretService> failing;
      if (silent)
        stalled = std::make_unique<StalledBus>(std::vector<std::string>{"org.freedesktop.secrets"});
      else
        failing = std::make_unique<FakeSecretService>(std::vector<FakeSecretItem>{
            {"mcp.web.X-Api-Key", "fake-secret-one"}, {"mcp.other.X-Api-Key", "fake-secret-other"}});
      SessionBusSwitch on_bus(silent ? stalled->address() : failing->address());
      if (!silent) db::keystore_force_backend(db::KeystoreBackend::SecretService);  // read, then failing
      ASSERT_TRUE(call(mcp::cmd_mcp_sync_enabled, "mcp_sync_enabled"));
    }
    db::keystore_force_backend(db::KeystoreBackend::Memory);
    EXPECT_EQ(t.app->state<mcp::McpState>().servers.lock()->at("web"), first) << "restarted";
    EXPECT_FALSE(t.app->state<mcp::McpState>().servers.lock()->contains("other")) << "started without its key";
    const auto all = statuses();
    ASSERT_EQ(all.size(), before + 1);
    EXPECT_EQ(all.back()["server_id"], "other");
    EXPECT_EQ(all.back()["status"], silent ? "waiting" : "error");
    EXPECT_TRUE(all.back()["error"].get<std::string>().starts_with(
        silent ? "Waiting for its stored credentials: the credential store has not been read yet"
               : "Could not read the stored credential 'X-Api-Key': "))
        << all.back().dump();
    EXPECT_NE(log.all().find("MCP server 'web' keeps running as it was started"), std::string::npos) << log.all();
    EXPECT_EQ(log.all().find("fake-secret"), std::string::npos) << log.all();
    EXPECT_EQ(key_seen(), "fake-secret-one");
  }

  // The keyring reads again: the same key changes nothing, another restarts the server with it.
  const std::size_t before = statuses().size();
  ASSERT_TRUE(call(mcp::cmd_mcp_sync_enabled, "mcp_sync_enabled"));
  EXPECT_EQ(t.app->state<mcp::McpState>().servers.lock()->at("web"), first);
  EXPECT_EQ(statuses().size(), before + 1) << "only the other server, now started";
  ASSERT_TRUE(db::keystore_set(db::mcp_credential_name("web", "X-Api-Key"), "fake-secret-two"));
  ASSERT_TRUE(call(mcp::cmd_mcp_sync_enabled, "mcp_sync_enabled"));
  EXPECT_EQ(key_seen(), "fake-secret-two");
  for (const char* id : {"web", "other"}) db::keystore_delete(db::mcp_credential_name(id, "X-Api-Key"));
}

// A stop by hand holds through every synchronisation (another server switched on, an
// integration connected): only a start by hand, switching the server off and on, or an edit of
// what it runs with ends it.
TEST_F(McpCommands, AServerStoppedByHandStaysStoppedUntilTheUserStartsIt) {
  json other = server_entry("other", {mcp_fixture("stdio_server.mjs"), "plain"}, false);
  configure({echo_server, other});
  ASSERT_TRUE(call(mcp::cmd_mcp_sync_enabled, "mcp_sync_enabled"));
  ASSERT_TRUE(call(mcp::cmd_mcp_stop_server, "mcp_stop_server", {{"serverId", "echo"}}));
  auto echo_runs = [&] { return t.app->state<mcp::McpState>().servers.lock()->contains("echo"); };
  other["enabled"] = true;
  configure({echo_server, other});
  ASSERT_TRUE(call(mcp::cmd_mcp_sync_enabled, "mcp_sync_enabled"));
  ASSERT_TRUE(call(mcp::cmd_mcp_sync_enabled, "mcp_sync_enabled"));
  EXPECT_FALSE(echo_runs()) << "a synchronisation started a server stopped by hand";
  EXPECT_EQ(statuses().back(), running("other", 2));
  auto status = call(mcp::cmd_mcp_get_status, "mcp_get_status");
  ASSERT_TRUE(status);
  EXPECT_EQ((*status)[0]["status"], "stopped");

  // Started by hand, it runs, and synchronisations keep it.
  ASSERT_TRUE(call(mcp::cmd_mcp_start_server, "mcp_start_server", {{"serverId", "echo"}}));
  ASSERT_TRUE(call(mcp::cmd_mcp_sync_enabled, "mcp_sync_enabled"));
  EXPECT_TRUE(echo_runs());

  // Stopped again, then switched off and on: the switch starts it.
  ASSERT_TRUE(call(mcp::cmd_mcp_stop_server, "mcp_stop_server", {{"serverId", "echo"}}));
  configure({server_entry("echo", {mcp_fixture("stdio_server.mjs"), "plain"}, false), other});
  ASSERT_TRUE(call(mcp::cmd_mcp_sync_enabled, "mcp_sync_enabled"));
  configure({echo_server, other});
  ASSERT_TRUE(call(mcp::cmd_mcp_sync_enabled, "mcp_sync_enabled"));
  EXPECT_TRUE(echo_runs()) << "switched off and on, the server stayed stopped";
  EXPECT_EQ(statuses().back(), running("echo", 2));

  // Stopped again, then edited: what it now runs with is started.
  ASSERT_TRUE(call(mcp::cmd_mcp_stop_server, "mcp_stop_server", {{"serverId", "echo"}}));
  configure({server_entry("echo", {mcp_fixture("stdio_server.mjs"), "plain", "edited"}), other});
  ASSERT_TRUE(call(mcp::cmd_mcp_sync_enabled, "mcp_sync_enabled"));
  EXPECT_TRUE(echo_runs()) << "an edit saved after the stop did not start the server";
}

// A server that does not run when it is stopped by hand (its start failed, or it waits for the
// credential store) is held to its saved settings as a running one is to those it ran from:
// synchronisations leave it stopped, the store's reading too, and a saved edit ends the stop.
TEST_F(McpCommands, AServerStoppedByHandWhileNotRunningStaysStoppedUntilItsSettingsAreEdited) {
  auto runs = [&](const std::string& id) { return t.app->state<mcp::McpState>().servers.lock()->contains(id); };
  auto status_of = [&](const std::string& id) {
    auto rows = call(mcp::cmd_mcp_get_status, "mcp_get_status");
    for (const auto& row : rows ? *rows : json::array())
      if (row["server_id"] == id) return row["status"];
    return json();
  };
  {
    SCOPED_TRACE("its start failed");
    configure(json::array({server_entry("echo", {"-e", "process.exit(3)"})}));
    ASSERT_TRUE(call(mcp::cmd_mcp_sync_enabled, "mcp_sync_enabled"));
    ASSERT_EQ(status_of("echo"), "error");
    ASSERT_TRUE(call(mcp::cmd_mcp_stop_server, "mcp_stop_server", {{"serverId", "echo"}}));
    ASSERT_TRUE(call(mcp::cmd_mcp_sync_enabled, "mcp_sync_enabled"));
    EXPECT_EQ(status_of("echo"), "stopped") << "a synchronisation tried the server stopped by hand again";
    configure(json::array({echo_server}));
    ASSERT_TRUE(call(mcp::cmd_mcp_sync_enabled, "mcp_sync_enabled"));
    EXPECT_TRUE(runs("echo")) << "an edit saved after the stop did not start the server";
  }
  {
    SCOPED_TRACE("it waited for the store");
    json keyed = server_entry("keyed", {mcp_fixture("stdio_server.mjs"), "plain"});
    keyed["envVars"] = {{"TOKEN", ""}};
    keyed["secureKeys"] = {"TOKEN"};
    configure(json::array({keyed}));
    FakeSecretService service(std::vector<FakeSecretItem>{{"mcp.keyed.TOKEN", "fake-stopped-token-0004"}});
    SessionBusSwitch on_bus(service.address());
    ASSERT_TRUE(call(mcp::cmd_mcp_sync_enabled, "mcp_sync_enabled"));
    ASSERT_EQ(status_of("keyed"), "waiting");
    ASSERT_TRUE(call(mcp::cmd_mcp_stop_server, "mcp_stop_server", {{"serverId", "keyed"}}));
    // Read now, the store adds the key to its settings: that is no edit.
    db::start_secret_learning(*t.app);
    ASSERT_TRUE(soon([] { return db::keystore_read_yet(); }));
    ASSERT_TRUE(call(mcp::cmd_mcp_sync_enabled, "mcp_sync_enabled"));
    EXPECT_FALSE(runs("keyed")) << "the store's reading ended the stop";
    EXPECT_EQ(status_of("keyed"), "stopped");
    keyed["args"].push_back("edited");
    configure(json::array({keyed}));
    ASSERT_TRUE(call(mcp::cmd_mcp_sync_enabled, "mcp_sync_enabled"));
    EXPECT_TRUE(runs("keyed")) << "an edit saved after the stop did not start the server";
  }
}

// A shipped server whose script this build has not installed and pins no digest for cannot
// run: it is never started, says so with the reason (in its event, its status and a start by
// hand), and is no error. The same server with a digest pinned is tried as before.
TEST_F(McpCommands, AShippedServerThisBuildCannotRunIsSaidUnavailableAndNotStarted) {
  build_config().mcp_script_release_base = "http://127.0.0.1:1/mcp";
  const std::string reason =
      "Not available in this build: its script 'absent-here.mjs' is not installed, and this build pins no digest to "
      "check a downloaded copy against";
  configure({server_entry("shipped", {"__BUNDLED__/mcp-servers/absent-here.mjs"}), echo_server});
  ASSERT_TRUE(call(mcp::cmd_mcp_sync_enabled, "mcp_sync_enabled"));
  EXPECT_EQ(statuses(), (std::vector<json>{{{"server_id", "shipped"}, {"status", "unavailable"}, {"tool_count", 0}, {"error", reason}},
                                           running("echo", 2)}));
  ASSERT_TRUE(call(mcp::cmd_mcp_sync_enabled, "mcp_sync_enabled"));
  EXPECT_EQ(statuses().size(), 2u) << "said again without a change";
  auto status = call(mcp::cmd_mcp_get_status, "mcp_get_status");
  ASSERT_TRUE(status);
  EXPECT_EQ((*status)[0], (json{{"server_id", "shipped"},
                                {"name", "shipped name"},
                                {"status", "unavailable"},
                                {"tool_count", 0},
                                {"error", reason}}));
  EXPECT_EQ(call(mcp::cmd_mcp_start_server, "mcp_start_server", {{"serverId", "shipped"}}).error(), reason);

  // With a digest pinned it can be fetched: it is tried, and its download's failure is an error.
  build_config().mcp_script_digests = {{"absent-here.mjs", std::string(64, '0')}};
  ASSERT_TRUE(call(mcp::cmd_mcp_sync_enabled, "mcp_sync_enabled"));
  EXPECT_EQ(statuses().back()["status"], "error");
  EXPECT_EQ(statuses().back()["error"].get<std::string>().substr(0, 16), "Download failed:");
  status = call(mcp::cmd_mcp_get_status, "mcp_get_status");
  ASSERT_TRUE(status);
  EXPECT_EQ((*status)[0]["status"], "error");
}

// An event-stream server that dropped its session is announced stopped with the server's words,
// and its status says them until it starts again.
TEST_F(McpCommands, AnSseServerWhoseSessionIsGoneIsShownStoppedWithTheServersWords) {
  build_config().mcp_liveness_interval = std::chrono::milliseconds(100);
  ForgetfulSse peer;
  configure(json::array(
      {{{"id", "remote"}, {"name", "Remote"}, {"enabled", true}, {"transport", "sse"}, {"url", peer.origin()}}}));
  ASSERT_TRUE(call(mcp::cmd_mcp_sync_enabled, "mcp_sync_enabled"));
  ASSERT_EQ(statuses(), std::vector<json>{running("remote", 1)});
  peer.forget();
  ASSERT_TRUE(t.events->wait_for("mcp-server-status", 2, std::chrono::seconds(10)));
  EXPECT_EQ(statuses()[1], (json{{"server_id", "remote"}, {"status", "stopped"}, {"tool_count", 0}, {"error", kSessionEndedText}}));
  auto status = call(mcp::cmd_mcp_get_status, "mcp_get_status");
  ASSERT_TRUE(status);
  EXPECT_EQ((*status)[0]["status"], "stopped");
  EXPECT_EQ((*status)[0]["error"], kSessionEndedText);
}

// Servers whose stored keys cannot be read yet (the store not read: a keyring locked, late or
// silent at start) are not started without them: they wait, say so, and start with their keys as
// soon as the store has been read, with no synchronisation asked. No message of the HTTP server
// went without its key, and the stdio server's environment holds its token.
TEST_F(McpCommands, AServerWhoseStoredKeysAreNotReadYetWaitsAndStartsWithThemOnceTheyAre) {
  NodePeer peer({mcp_fixture("http_server.mjs")});
  json echo = echo_server;
  echo["envVars"] = {{"TOKEN", ""}};
  echo["secureKeys"] = {"TOKEN"};
  configure(json::array({http_entry(peer.origin()), echo}));
  FakeSecretService service(
      {{"mcp.web.X-Api-Key", "fake-waited-key-0001"}, {"mcp.echo.TOKEN", "fake-waited-token-0002"}});
  SessionBusSwitch on_bus(service.address());
  mcp::start_waiting_servers_once_the_store_is_read(*t.app);
  ASSERT_TRUE(call(mcp::cmd_mcp_sync_enabled, "mcp_sync_enabled"));
  EXPECT_TRUE(t.app->state<mcp::McpState>().servers.lock()->empty()) << "started without its key";
  const auto status_of = [&](const std::string& id) {
    auto rows = call(mcp::cmd_mcp_get_status, "mcp_get_status");
    for (const auto& row : rows ? *rows : json::array())
      if (row["server_id"] == id) return row;
    return json();
  };
  for (const char* id : {"web", "echo"}) {
    const json row = status_of(id);
    EXPECT_EQ(row["status"], "waiting") << row.dump();
    EXPECT_TRUE(row["error"].is_string() && row["error"].get<std::string>().starts_with("Waiting for its stored "
                                                                                        "credentials"))
        << row.dump();
  }

  db::start_secret_learning(*t.app);
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(15) * kTimeScale;
  while ((status_of("web")["status"] != "running" || status_of("echo")["status"] != "running") &&
         std::chrono::steady_clock::now() < until)
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  ASSERT_EQ(status_of("web")["status"], "running") << status_of("web").dump();
  ASSERT_EQ(status_of("echo")["status"], "running") << status_of("echo").dump();
  auto seen = call(mcp::cmd_mcp_call_tool, "mcp_call_tool",
                   {{"serverId", "web"}, {"toolName", "seen"}, {"argumentsJson", "{}"}});
  ASSERT_TRUE(seen.ok()) << seen.error();
  for (const auto& message : json::parse((*seen)["content"].back()["text"].get<std::string>()))
    EXPECT_EQ(message["key"], "fake-waited-key-0001") << message.dump();
  auto token = call(mcp::cmd_mcp_call_tool, "mcp_call_tool",
                    {{"serverId", "echo"}, {"toolName", "env"}, {"argumentsJson", json{{"name", "TOKEN"}}.dump()}});
  ASSERT_TRUE(token.ok()) << token.error();
  EXPECT_EQ((*token)["content"].back()["text"], "fake-waited-token-0002");
}

// A start that read its settings before the store's reading completed, and records its wait
// after, is not left waiting. The look that a completed reading makes for waiting servers may
// come in between and find nothing (here none is made at all): the wait, recorded once the
// store has been read, makes that look itself. The list's lock, held here, keeps the start
// between the two.
TEST_F(McpCommands, AWaitRecordedAfterTheStoreWasReadIsStartedAllTheSame) {
  json echo = echo_server;
  echo["envVars"] = {{"TOKEN", ""}};
  echo["secureKeys"] = {"TOKEN"};
  configure(json::array({echo}));
  FakeSecretService service(std::vector<FakeSecretItem>{{"mcp.echo.TOKEN", "fake-late-token-0003"}});
  SessionBusSwitch on_bus(service.address());
  auto& state = t.app->state<mcp::McpState>();
  std::future<Result<json>> start;
  {
    auto held = state.servers.lock();
    start = std::async(std::launch::async, [&] {
      return call(mcp::cmd_mcp_start_server, "mcp_start_server", {{"serverId", "echo"}});
    });
    // Its settings read without the key, the start is under way and waits for the list.
    ASSERT_TRUE(soon([&] { return state.pending.has("echo"); }));
    db::start_secret_learning(*t.app);
    ASSERT_TRUE(soon([] { return db::keystore_read_yet(); }));
  }
  const auto answered = start.get();
  ASSERT_FALSE(answered);
  EXPECT_TRUE(answered.error().starts_with("Waiting for its stored credentials")) << answered.error();
  ASSERT_TRUE(soon([&] { return state.servers.lock()->contains("echo"); })) << "left waiting";
  auto token = call(mcp::cmd_mcp_call_tool, "mcp_call_tool",
                    {{"serverId", "echo"}, {"toolName", "env"}, {"argumentsJson", json{{"name", "TOKEN"}}.dump()}});
  ASSERT_TRUE(token.ok()) << token.error();
  EXPECT_EQ((*token)["content"].back()["text"], "fake-late-token-0003");
}

}  // namespace
}  // namespace orlo::testing
