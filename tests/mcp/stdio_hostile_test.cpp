// Hostile tool servers over standard input/output: answers that are cut, malformed, endless,
// nested too deep, too large, not UTF-8 or never sent each end the call with a short error text
// within the time-out while other servers keep answering; and everything a server started (a
// grandchild holding its pipes, members ignoring TERM, a grandchild in a session of its own)
// ends with a stop, with `mcp_stop_server` and with the quit.
#include <gtest/gtest.h>
#include <signal.h>

#include <fstream>
#include <future>

#include "mcp/start.hpp"
#include "mcp/stdio_transport.hpp"
#include "mcp_fixture.hpp"
#include "support/ipc_call.hpp"
#include "support/orlo_process.hpp"
#include "support/processes.hpp"
#include "support/temp_dir.hpp"
#include "support/time_scale.hpp"
#include "util/build_config.hpp"
#include "util/utf8.hpp"

namespace orlo::testing {
namespace {

using json = nlohmann::json;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

mcp::McpServerConfig script_config(const std::filesystem::path& script) {
  mcp::McpServerConfig c;
  c.id = script.filename().string();
  c.name = script.stem().string();  // the script's own name, without its launcher's suffix
  c.transport = "stdio";
  c.command = script.string();
  return c;
}

pid_t read_pid(const std::filesystem::path& file) {
  pid_t pid = 0;
  const auto end = Clock::now() + 10s * kTimeScale;
  while (pid <= 0 && Clock::now() < end) {
    std::ifstream(file) >> pid;
    if (pid <= 0) std::this_thread::sleep_for(10ms);
  }
  return pid;
}

// Gone, or a zombie left to whoever adopted it: no longer running either way.
bool ended(pid_t pid) { return !orlo::testing::running(pid); }

bool ends_within(pid_t pid, std::chrono::milliseconds limit) {
  const auto end = Clock::now() + limit;
  while (!ended(pid)) {
    if (Clock::now() > end) return false;
    std::this_thread::sleep_for(10ms);
  }
  return true;
}

class McpStdioHostile : public ::testing::Test {
 protected:
  void SetUp() override {
    saved_ = build_config();
    // A sanitized build needs longer to move the megabyte answers.
    build_config().mcp_response_timeout = 300ms * kTimeScale;
    build_config().http_max_body = 1 << 20;
  }
  void TearDown() override { build_config() = saved_; }

  std::shared_ptr<mcp::StdioServer> start(const std::string& name, const std::string& answer,
                                          const std::string& prelude = "") {
    auto s = mcp::start_mcp_server(script_config(write_server(dir_, name, answer, prelude)), {});
    EXPECT_TRUE(s) << name << ": " << s.error();
    return s ? std::dynamic_pointer_cast<mcp::StdioServer>(*s) : nullptr;
  }

  BuildConfig saved_;
  TempDir dir_;
};

const std::string kAnswerHead = R"({"jsonrpc":"2.0","id":3,"result":{"content":[{"type":"text","text":")";

TEST_F(McpStdioHostile, EveryHostileAnswerEndsTheCallWithAShortErrorWithinTheTimeOut) {
  struct Case {
    std::string name;
    std::string answer;  // shell commands run after the call arrives
    std::string error;   // how the error text begins
  };
  const std::string timed_out = kTimeScale == 1 ? "MCP server response timed out (0.3s)" : "MCP server response timed out (1.5s)";
  const std::string too_long = "Failed to read from MCP server stdout: a line exceeds 1048576 bytes";
  // Every transport's sentence for a message that cannot be read; "{server}" is the case's name.
  const std::string unreadable = "MCP server '{server}' sent a message that could not be read (details: ";
  const std::vector<Case> cases = {
      {"truncated-then-exit", "printf '%s' '" + kAnswerHead + "cut'", unreadable},
      {"truncated-then-silent", "printf '%s' '" + kAnswerHead + "cut'; exec sleep 60", timed_out},
      {"malformed", "printf '%s\\n' '{id:3,}'; exec sleep 60",
       unreadable + "not valid JSON (at byte 2): `{id:3,}`)"},
      // In our words, not the parser's ("[json.exception…] number overflow").
      {"number-overflow", "printf '%s\\n' '{\"jsonrpc\":\"2.0\",\"id\":3,\"result\":1e999999}'; exec sleep 60",
       unreadable + "not valid JSON (a number out of range))"},
      {"malformed-huge-line", "head -c 500000 /dev/zero | tr '\\0' '{'; echo; exec sleep 60",
       unreadable + "nested deeper than 127 levels (at byte 128))"},
      {"endless-notifications",
       // Faster than any reader: the pipe never runs dry.
       "exec yes '{\"jsonrpc\":\"2.0\",\"method\":\"notifications/progress\"}'",
       timed_out},
      {"endless-line", "exec tr '\\0' x < /dev/zero", too_long},
      {"deeply-nested", "head -c 100000 /dev/zero | tr '\\0' '['; echo; exec sleep 60",
       unreadable + "nested deeper than 127 levels (at byte 128))"},
      {"huge-answer", "printf '%s' '" + kAnswerHead + "'; head -c 2000000 /dev/zero | tr '\\0' a; printf '\"}]}}\\n'",
       too_long},
      {"invalid-utf8", "printf '" + kAnswerHead + "\\377\\376\"}]}}\\n'; exec sleep 60",
       unreadable + "not valid UTF-8: `{\"jsonrpc\""},
      {"silent", "exec sleep 60", timed_out},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto server = start(c.name, c.answer);
    ASSERT_TRUE(server);
    const auto t0 = Clock::now();
    auto r = server->call_tool("t", json::object());
    const auto took = Clock::now() - t0;
    ASSERT_FALSE(r) << "a hostile answer taken as a result";
    std::string error = c.error;
    if (auto at = error.find("{server}"); at != std::string::npos) error.replace(at, 8, c.name);
    EXPECT_EQ(r.error().substr(0, error.size()), error) << r.error().substr(0, 300);
    EXPECT_LT(r.error().size(), 1000u) << "the error quotes the peer at length";
    EXPECT_TRUE(utf8::valid(r.error()));
    EXPECT_EQ(r.error().find("json.exception"), std::string::npos) << r.error().substr(0, 300);
    EXPECT_LT(took, 300ms * kTimeScale + 2s * kTimeScale);
    const pid_t pid = server->pid();
    server->stop();
    EXPECT_TRUE(ends_within(pid, 5s * kTimeScale));
  }
}

// A line of a million tiny values is refused at the byte that passes the bound, while it is
// still arriving (the server finishes it only after the refusal), not once it is held whole;
// the rest of it is passed over and the server answers the next call.
TEST_F(McpStdioHostile, ALineOfTinyValuesIsRefusedAsItArrivesAndTheServerGoesOn) {
  build_config().http_max_body = 32 << 20;
  const auto go = dir_.path() / "go";
  auto server = start("tiny-values",
                      "printf '['; yes '[],' | head -n 700000 | tr -d '\\n'; "
                      "until [ -e '" + go.string() + "' ]; do sleep 0.01; done; printf '[]]\\n'; read l; "
                      R"(printf '%s\n' '{"jsonrpc":"2.0","id":4,"result":{"content":[{"type":"text","text":"after"}]}}'; )"
                      "exec sleep 60");
  ASSERT_TRUE(server);
  auto refused = server->call_tool("t", json::object());
  ASSERT_FALSE(refused);
  // "[" then "[]," each: the 1,000,001st value is the '[' at byte 1,499,999.
  EXPECT_EQ(refused.error(), "MCP server 'tiny-values' sent a message that could not be read (details: more than "
                             "1000000 values (at byte 1499999))");
  std::ofstream(go.string()).put('\n');
  auto after = server->call_tool("t", json::object());
  ASSERT_TRUE(after) << after.error();
  EXPECT_EQ(after->content.at(0).text, "after");
  server->stop();
}

TEST_F(McpStdioHostile, ASilentServerHoldsUpNoOtherServer) {
  build_config().mcp_response_timeout = 20s;
  auto silent = start("silent", "exec sleep 60");
  auto fast = start("fast", "n=3; while :; do printf '%s\\n' \"{\\\"jsonrpc\\\":\\\"2.0\\\",\\\"id\\\":$n,"
                            "\\\"result\\\":{\\\"content\\\":[{\\\"type\\\":\\\"text\\\",\\\"text\\\":\\\"ok\\\"}]}}\"; "
                            "n=$((n+1)); read l || exit; done");
  ASSERT_TRUE(silent && fast);
  std::promise<std::string> stuck;
  silent->call_tool_async("t", json::object(), [&](Result<mcp::McpToolResult> r) {
    stuck.set_value(r ? std::string("answered") : r.error());
  });
  for (int i = 0; i < 3; ++i) {
    const auto t0 = Clock::now();
    auto r = fast->call_tool("t", json::object());
    ASSERT_TRUE(r) << r.error();
    EXPECT_EQ(r->content.at(0).text, "ok");
    EXPECT_LT(Clock::now() - t0, 2s * kTimeScale);
  }
  // The stop ends the waiting call at once, with an error.
  silent->stop();
  auto f = stuck.get_future();
  ASSERT_EQ(f.wait_for(2s * kTimeScale), std::future_status::ready);
  EXPECT_NE(f.get(), "answered");
}

// A server that stops reading its input, sent a call far larger than the pipe holds: the write
// waits no longer than the call's time-out, and a stop or its keeper's end cuts it off at once.
TEST_F(McpStdioHostile, AWriteToAServerThatStopsReadingIsBounded) {
  struct Case {
    std::string name;
    std::chrono::milliseconds timeout;
    std::string error;
  };
  const std::vector<Case> cases = {
      {"time-out", 300ms * kTimeScale,
       kTimeScale == 1 ? "MCP server response timed out (0.3s)" : "MCP server response timed out (1.5s)"},
      {"stop", 60s, ""},
      {"keeper-killed", 60s, "MCP server stopped"},
  };
  const json big = {{"text", std::string(512 * 1024, 'a')}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    build_config().mcp_response_timeout = c.timeout;
    auto s =
        mcp::start_mcp_server(script_config(write_server(dir_, c.name, "exec sleep 9251", "trap '' TERM", false)), {});
    ASSERT_TRUE(s) << s.error();
    auto server = std::dynamic_pointer_cast<mcp::StdioServer>(*s);
    const pid_t keeper = server->pid();
    std::promise<std::string> answered;
    const auto t0 = Clock::now();
    server->call_tool_async(
        "t", big, [&](Result<mcp::McpToolResult> r) { answered.set_value(r ? std::string("answered") : r.error()); });
    auto f = answered.get_future();
    std::future<void> stopping;
    if (c.name != "time-out") {
      // The write is under way and waiting for room in the pipe.
      EXPECT_EQ(f.wait_for(300ms), std::future_status::timeout);
      if (c.name == "stop") stopping = std::async(std::launch::async, [&] { server->stop(); });
      if (c.name == "keeper-killed") ::kill(keeper, SIGKILL);
    }
    const auto limit = (c.name == "time-out" ? c.timeout : 300ms) + 2s * kTimeScale;
    ASSERT_EQ(f.wait_until(t0 + limit), std::future_status::ready);
    const std::string error = f.get();
    EXPECT_NE(error, "answered");
    if (!c.error.empty()) {
      EXPECT_EQ(error, c.error);
    }
    if (stopping.valid()) stopping.get();
    server->stop();
    EXPECT_TRUE(ends_within(keeper, 5s * kTimeScale));
    EXPECT_TRUE(sleepers("9251").empty() || ends_within(sleepers("9251").front(), 5s * kTimeScale));
  }
}

// The server ignores TERM and leaves a grandchild (ignoring TERM too) that holds its pipes, and
// one in a session of its own.
const std::string kStubbornPrelude =
    "trap '' TERM\nsleep 60 &\necho $! > \"$0.grandchild\"\n"
    "setsid sleep 61 >/dev/null 2>&1 </dev/null &\necho $! > \"$0.escaped\"";

TEST_F(McpStdioHostile, AStopEndsTheServersWholeGroupAndAWaitingCallAtOnce) {
  build_config().mcp_response_timeout = 20s;
  auto server = start("stubborn", "exec sleep 60", kStubbornPrelude);
  ASSERT_TRUE(server);
  const pid_t pid = server->pid();
  const pid_t script = read_pid(dir_.path() / "stubborn.pid");
  const pid_t grandchild = read_pid(dir_.path() / "stubborn.grandchild");
  const pid_t escaped = read_pid(dir_.path() / "stubborn.escaped");
  ASSERT_GT(grandchild, 0);
  ASSERT_GT(escaped, 0);
  std::promise<std::string> waiting;
  server->call_tool_async("t", json::object(), [&](Result<mcp::McpToolResult> r) {
    waiting.set_value(r ? std::string("answered") : r.error());
  });
  const auto t0 = Clock::now();
  server->stop();
  EXPECT_LT(Clock::now() - t0, 2s * kTimeScale) << "the stop waited for the grandchild's pipe";
  // Ignoring TERM, the server is killed after the grace time, before the stop returns.
  EXPECT_TRUE(ended(script)) << "the stop returned with the server running";
  // Taken, still queued, or still being written at the stop (the killed server's pipe is gone).
  const std::string ended = waiting.get_future().get();
  EXPECT_TRUE(ended == "MCP server closed stdout" || ended == "MCP server stopped" ||
              ended.starts_with("Failed to write to MCP server stdin: Broken pipe"))
      << ended;
  EXPECT_TRUE(ends_within(pid, 5s * kTimeScale));
  EXPECT_TRUE(ends_within(grandchild, 5s * kTimeScale)) << "the grandchild outlived its server";
  EXPECT_TRUE(ends_within(escaped, 5s * kTimeScale)) << "the grandchild in a session of its own outlived its server";
}

// Through the program's own commands: `mcp_stop_server`, then the quit, each end the server's
// whole group and its grandchild in a session of its own.
TEST(McpStdioQuit, TheStopCommandAndTheProgramsQuitEndEverythingAServerStarted) {
  ::setenv("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/orlo-test-bus", 1);
  TempDir home, dir;
  auto script = write_server(dir, "stubborn", "exec sleep 60", kStubbornPrelude);
  // The start-up's own start of the enabled servers stays out of the way: the test starts and
  // stops the server itself, and a second copy would write the same process files.
  const auto overrides = home.path() / "overrides.json";
  std::ofstream(overrides) << json{{"mcp_launch_delay", 600'000}}.dump();
  OrloProcess program(ORLO_TESTHOST, {"--serve", "--overrides", overrides.string()}, 20s, home.path());
  json servers = json::array({{{"id", "stubborn"}, {"name", "Stubborn"}, {"enabled", true},
                               {"command", script.string()}, {"args", json::array()}}});
  ASSERT_TRUE(ipc_call(program, "save_orlo_settings", {{"settingsJson", json{{"mcpServers", servers}}.dump()}}).first);
  // The processes of one start of the server, once it has written them all.
  auto start = [&] {
    for (const char* f : {"stubborn.pid", "stubborn.grandchild", "stubborn.escaped"})
      std::filesystem::remove(dir.path() / f);
    auto [started, tools] = ipc_call(program, "mcp_start_server", {{"serverId", "stubborn"}}, 20s);
    EXPECT_TRUE(started) << tools;
    std::vector<pid_t> pids;
    for (const char* f : {"stubborn.pid", "stubborn.grandchild", "stubborn.escaped"}) {
      pids.push_back(read_pid(dir.path() / f));
      EXPECT_GT(pids.back(), 0) << f;
    }
    return pids;
  };

  auto first = start();
  const auto t0 = Clock::now();
  ASSERT_TRUE(ipc_call(program, "mcp_stop_server", {{"serverId", "stubborn"}}).first);
  EXPECT_LT(Clock::now() - t0, 2s * kTimeScale);
  for (pid_t pid : first) EXPECT_TRUE(ends_within(pid, 5s * kTimeScale)) << pid << " outlived mcp_stop_server";

  auto second = start();
  ::kill(program.pid(), SIGTERM);
  const auto end = Clock::now() + 10s * kTimeScale;
  while (program.running() && Clock::now() < end) std::this_thread::sleep_for(10ms);
  EXPECT_FALSE(program.running());
  for (pid_t pid : second) EXPECT_TRUE(ends_within(pid, 5s * kTimeScale)) << pid << " outlived the program";
}

}  // namespace
}  // namespace orlo::testing
