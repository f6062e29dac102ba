// Tool servers run as child processes: the real MCP servers from npm, and a node fixture
// that misbehaves in the ways real servers do.
#include <gtest/gtest.h>

#include <fstream>

#include "mcp/start.hpp"
#include "mcp/stdio_transport.hpp"
#include "mcp_fixture.hpp"
#include "support/temp_dir.hpp"
#include "util/build_config.hpp"

namespace orlo::testing {
namespace {

using json = nlohmann::json;

// Starts tool servers as child processes through start_mcp_server and checks what a client sees of
// them: the tool list, call results, error texts and the end of the process. The start includes
// the handshake, which uses up two request ids, so the first tool call on a fresh server carries
// id 3 and several tests count from there. Tests that need the process itself work on the concrete
// StdioServer, and those that expect a failed start call start_mcp_server directly. The response
// timeout lives in a shared build configuration, which the fixture saves before each test and puts
// back afterwards.
class McpStdio : public ::testing::Test {
 protected:
  void SetUp() override { saved_ = build_config(); }
  // Runs even when a failed ASSERT has left the test body early, so a shortened timeout cannot
  // reach the next test in the same process.
  void TearDown() override { build_config() = saved_; }

  // Uses EXPECT because ASSERT macros only work in functions returning void. A failed start is
  // recorded here and yields null, as does a server of another transport, so callers assert the
  // pointer before using it.
  static std::shared_ptr<mcp::StdioServer> start(const mcp::McpServerConfig& c) {
    auto s = mcp::start_mcp_server(c, {});
    EXPECT_TRUE(s) << s.error();
    return s ? std::dynamic_pointer_cast<mcp::StdioServer>(*s) : nullptr;
  }

  BuildConfig saved_;
};

// Keeps the order of the tools, so comparing the whole result with a list checks the order too.
std::vector<std::string> names(const std::vector<mcp::McpTool>& tools) {
  std::vector<std::string> out;
  for (const auto& t : tools) out.push_back(t.name);
  return out;
}

TEST_F(McpStdio, RealMemoryServerListsAndRunsItsTools) {
  auto server = start(node_server("memory", {npm_server("server-memory")}));
  ASSERT_TRUE(server);
  auto listed = names(server->tools());
  // Looked up by name instead of comparing the whole list, so further tools in the real server do
  // not matter.
  ASSERT_NE(std::find(listed.begin(), listed.end(), "create_entities"), listed.end());
  ASSERT_NE(std::find(listed.begin(), listed.end(), "read_graph"), listed.end());

  // The braces become {"entities":[{...}]}: a list made only of pairs that start with a string
  // turns into an object, any other list into an array. So the observations are an array holding
  // one text.
  json entity = {{"entities", {{{"name", "Ada"}, {"entityType", "person"}, {"observations", {"writes programs"}}}}}};
  auto created = server->call_tool("create_entities", entity);
  // Two levels of failure are kept apart: a false result means the exchange itself failed, while
  // is_error means the server answered and reported a failure.
  ASSERT_TRUE(created) << created.error();
  EXPECT_FALSE(created->is_error);
  auto graph = server->call_tool("read_graph", json::object());
  ASSERT_TRUE(graph) << graph.error();
  ASSERT_FALSE(graph->content.empty());
  EXPECT_NE(graph->content[0].text.value_or("").find("writes programs"), std::string::npos);

  // Taken while the server still runs, so the check after stop() has a process to look for.
  pid_t pid = server->pid();
  server->stop();
  EXPECT_TRUE(process_gone(pid));
}

TEST_F(McpStdio, RealFilesystemServerReadsAFileInItsFolder) {
  // Declared before the server, so the local server handle is released first and the folder is
  // removed after it.
  TempDir dir;
  // The temporary stream closes at the end of this statement, so the text is on disk before the
  // server is asked for it.
  std::ofstream(dir.path() / "note.txt") << "hello from the disk";
  auto server = start(node_server("files", {npm_server("server-filesystem"), dir.path().string()}));
  ASSERT_TRUE(server);
  auto read = server->call_tool("read_text_file", {{"path", (dir.path() / "note.txt").string()}});
  ASSERT_TRUE(read) << read.error();
  EXPECT_FALSE(read->is_error);
  ASSERT_FALSE(read->content.empty());
  EXPECT_EQ(read->content[0].text, "hello from the disk");
  // A path outside the allowed folder is the server's refusal, flagged as an error.
  auto outside = server->call_tool("read_text_file", {{"path", "/etc/hostname"}});
  // The refusal still counts as a completed exchange; only the flag inside the result tells it
  // from a successful read.
  ASSERT_TRUE(outside) << outside.error();
  EXPECT_TRUE(outside->is_error);
}

TEST_F(McpStdio, AnswersAreMatchedByIdPastNoiseNotificationsAndServerRequests) {
  // Each mode writes something before its answer: blank lines and non-messages during the
  // handshake, a notification, or a request of the server carrying the same id.
  for (std::string mode : {"plain", "notify-first", "server-request"}) {
    SCOPED_TRACE(mode);
    // Each mode gets a new process, so the ids start over and the calls below are 3 and 4 in every
    // round.
    auto server = start(fixture_server(mode));
    ASSERT_TRUE(server);
    EXPECT_EQ(names(server->tools()), (std::vector<std::string>{"echo", "env"}));
    EXPECT_EQ(server->tools()[0].input_schema, json::parse(R"({"type":"object","required":["text"]})"));
    // The second tool's schema stays null and is not replaced by an empty object.
    EXPECT_TRUE(server->tools()[1].input_schema.is_null());
    for (std::uint64_t id : {3, 4}) {
      // The arguments here are the array [1,2], not an object, and must reach the server
      // unchanged.
      auto r = server->call_tool("echo", {1, 2});
      ASSERT_TRUE(r) << r.error();
      ASSERT_EQ(r->content.size(), 2u);
      // The image block keeps its place in the content without a text, which is why the echoed
      // text is read from index 1.
      EXPECT_EQ(r->content[0].type, "image");
      EXPECT_FALSE(r->content[0].text);
      EXPECT_EQ(json::parse(*r->content[1].text), (json{{"id", id}, {"args", {1, 2}}}));
    }
  }
}

TEST_F(McpStdio, HandshakeIsCompleteAndInOrderBeforeTheFirstCall) {
  auto server = start(fixture_server("plain"));
  ASSERT_TRUE(server);
  auto seen = server->call_tool("handshake", json::object());
  ASSERT_TRUE(seen) << seen.error();
  // The tool reports the methods the server has received, its own call included. Arrays compare in
  // order, so a missing, extra or swapped message fails. A block without text becomes JSON null
  // and shows up as a mismatch.
  EXPECT_EQ(json::parse(seen->content.at(0).text.value_or("null")),
            json::parse(R"(["initialize","notifications/initialized","tools/list","tools/call"])"));
}

TEST_F(McpStdio, ServerRequestsBetweenCallsAreAnsweredAtOnce) {
  // One ping comes with the tool list's answer, one later; no call follows either.
  TempDir dir;
  const auto pongs = dir.path() / "pongs";
  // Built with node_server directly because this mode takes one more argument, the file in which
  // the replies are looked for.
  auto server = start(node_server("idle", {mcp_fixture("stdio_server.mjs"), "idle-ping", pongs.string()}));
  ASSERT_TRUE(server);
  // No call has been made yet, so the replies cannot depend on a call that happens to be waiting
  // for its own answer.
  ASSERT_TRUE(appears(pongs)) << "the pings of an idle server were not answered";
  std::ifstream in(pongs);
  // The request ids are texts and must come back as the same texts, each with an empty object as
  // the result.
  EXPECT_EQ(json::parse(in), json::parse(R"([{"jsonrpc":"2.0","id":"idle-1","result":{}},
                                             {"jsonrpc":"2.0","id":"idle-2","result":{}}])"));
  auto echoed = server->call_tool("echo", {{"text", "after"}});
  ASSERT_TRUE(echoed) << echoed.error();
  // Id 3 shows that answering the pings used up none of the client's own request ids.
  EXPECT_EQ(json::parse(echoed->content.at(1).text.value_or("null"))["id"], 3) << "the calls go on as before";
}

TEST_F(McpStdio, ToolResultsErrorsAndEnvironment) {
  auto c = fixture_server("plain");
  // Must be set before the start, since a child gets its environment when it is created.
  c.env["MCP_TEST_SECRET"] = "from the configuration";
  auto server = start(c);
  ASSERT_TRUE(server);
  auto flagged = server->call_tool("flagged", json::object());
  ASSERT_TRUE(flagged);
  EXPECT_TRUE(flagged->is_error);
  auto failed = server->call_tool("fail", json::object());
  ASSERT_TRUE(failed);
  // This failure also arrives as a result with the error flag, its message in a single text block
  // that begins with "Error: ", and not as a failed exchange.
  EXPECT_TRUE(failed->is_error);
  ASSERT_EQ(failed->content.size(), 1u);
  EXPECT_EQ(failed->content[0].text, "Error: no such tool");
  auto env = server->call_tool("env", {{"name", "MCP_TEST_SECRET"}});
  ASSERT_TRUE(env);
  EXPECT_EQ(env->content[0].text, "from the configuration");
}

TEST_F(McpStdio, MisbehavingServersFailTheExchangeWithTheirTexts) {
  {
    auto server = start(fixture_server("log-first"));
    ASSERT_TRUE(server);
    // The start got through, so the unreadable line meets the call. It fails the call, whereas
    // non-messages during the handshake are passed over. Byte positions count from 1, and the
    // quoted line already breaks at its first letter.
    auto r = server->call_tool("echo", json::object());
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), "MCP server 'log-first server' sent a message that could not be read (details: not valid "
                         "JSON (at byte 1): `server ready`)");
  }
  {
    auto server = start(fixture_server("exit-on-call"));
    ASSERT_TRUE(server);
    auto r = server->call_tool("echo", json::object());
    ASSERT_FALSE(r);
    // The end of the child's output ends the wait at once with its own error, not with the timeout
    // text.
    EXPECT_EQ(r.error(), "MCP server closed stdout");
  }
  {
    // Called directly, because the start helper would record this expected failure as a test
    // failure.
    auto r = mcp::start_mcp_server(fixture_server("init-error"), {});
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), "MCP server 'init-error server' init failed: Unknown initialization error");
  }
}

TEST_F(McpStdio, StopEndsARunningCallAndServerRequestsAreAnswered) {
  TempDir dir;
  auto server = start(fixture_server("plain"));
  ASSERT_TRUE(server);
  // Asked while the server works on the call with id 3; its roots/list carries that id too.
  expect_server_requests_answered(*server);
  // The held call is expected to have id 4 because the helper before it has used id 3, so the
  // order of the two matters.
  expect_cancel_ends_held_call(*server, dir, 4);
}

TEST_F(McpStdio, LateAnswerTimesOutAndIsNotTakenForTheNextCall) {
  auto server = start(fixture_server("late"));
  ASSERT_TRUE(server);
  // Shortened only after the start, so the handshake had the usual time and just the next call
  // meets the 150 ms limit.
  build_config().mcp_response_timeout = std::chrono::milliseconds(150);
  auto slow = server->call_tool("echo", {{"slow", true}});
  ASSERT_FALSE(slow);
  EXPECT_EQ(slow.error(), "MCP server response timed out (0.15s)");
  // The next call is answered late as well, so the late answer to the first (id 3) arrives
  // while it waits.
  build_config().mcp_response_timeout = std::chrono::seconds(10);
  auto next = server->call_tool("echo", {{"slow", true}, {"n", 2}});
  ASSERT_TRUE(next) << next.error();
  const json answered = json::parse(*next->content[1].text);
  // Taking whatever answer comes first would give id 3 and arguments without n. The answer to the
  // abandoned call must be dropped and the wait must go on until id 4 arrives.
  EXPECT_EQ(answered["id"], 4);
  EXPECT_EQ(answered["args"]["n"], 2);
  // The server was told that nobody waits for the first any more.
  auto told = server->call_tool("cancelled", json::object());
  ASSERT_TRUE(told) << told.error();
  // Exactly one cancellation was sent, for id 3, and its reason is the same text the caller got as
  // the error.
  EXPECT_EQ(json::parse(*told->content[0].text),
            json::array({{{"requestId", 3}, {"reason", "MCP server response timed out (0.15s)"}}}));
}

TEST_F(McpStdio, RefusedCommandsAndArgumentsSpawnNothing) {
  // The error holds the start of the expected message; some rows stop before its end.
  struct Case {
    std::string command;
    std::vector<std::string> args;
    std::string error;
  };
  // A command is judged by its file name without regard to case, but quoted as given, and before
  // its arguments: sh with $(reboot) is refused for sh. A pipe alone passes, so a|b gets as far as
  // the failed start, while a|bash does not. Behind wrappers the search skips options, their
  // values and assignments: in timeout -s KILL -k 1 5 env sh it passes KILL, 1, the duration 5 and
  // env, then finds sh. The text after env -S is split into words and searched likewise.
  const std::vector<Case> cases = {
      {"bash", {}, "MCP server command 'bash' is blocked for security reasons"},
      {"/usr/bin/BASH", {}, "MCP server command '/usr/bin/BASH' is blocked for security reasons"},
      {"sh", {"$(reboot)"}, "MCP server command 'sh' is blocked for security reasons"},
      {"node", {"ok", "$(reboot)"}, "MCP server argument contains shell injection pattern: '$(reboot)'"},
      {"node", {"`id`"}, "MCP server argument contains shell injection pattern: '`id`'"},
      {"node", {"a|bash"}, "MCP server argument contains shell injection pattern: 'a|bash'"},
      {"definitely-not-a-program-here", {"a|b", "--shell"}, "MCP server 'x' could not be started: its command 'definitely-not-a-program-here' could not be run (details: No such file or directory (os error 2))"},
      // A blocked program behind the usual wrappers, their options and their own wrappers.
      {"timeout", {"12", "python3", "-c", "1"}, "MCP server command 'timeout' runs 'python3', which is blocked"},
      {"/usr/bin/env",
       {"-i", "-u", "HOME", "--", "A=1", "perl", "-e", "1"},
       "MCP server command '/usr/bin/env' runs 'perl'"},
      {"env", {"-S", "nice -n 5 python3 -c 1"}, "MCP server command 'env' runs 'python3'"},
      {"nohup",
       {"setsid", "-f", "stdbuf", "-o", "L", "/bin/BASH", "-c", "id"},
       "MCP server command 'nohup' runs '/bin/BASH'"},
      {"timeout", {"-s", "KILL", "-k", "1", "5", "env", "sh", "-c", "id"}, "MCP server command 'timeout' runs 'sh'"},
      {"nice", {"-10", "curl", "x"}, "MCP server command 'nice' runs 'curl'"},
      {"timeout", {"-k", "1", "--", "5", "env", "-S", "ruby -e 1"}, "MCP server command 'timeout' runs 'ruby'"},
  };
  for (const auto& c : cases) {
    mcp::McpServerConfig config = node_server("x", c.args);
    config.name = "x";
    // Replaces the command that node_server put in, while the row's arguments stay as they are.
    config.command = c.command;
    auto r = mcp::start_mcp_server(config, {});
    ASSERT_FALSE(r) << c.command;
    EXPECT_EQ(r.error().substr(0, c.error.size()), c.error);
  }
}

TEST_F(McpStdio, AWrappedAllowedCommandStarts) {
  // The wrappers are read through, not refused: what they run is checked, and node is allowed.
  const std::vector<std::pair<std::string, std::vector<std::string>>> wrapped = {
      {"timeout", {"30", "node"}}, {"env", {"A=1", "nice", "-n", "1", "node"}}, {"env", {"-S", "nohup node"}}};
  for (const auto& [command, before] : wrapped) {
    mcp::McpServerConfig config = fixture_server("plain");
    // The wrapper's words go before the fixture's own arguments and end in node, so the first row
    // runs as timeout 30 node followed by the fixture's arguments.
    config.args.insert(config.args.begin(), before.begin(), before.end());
    config.command = command;
    auto server = start(config);
    ASSERT_TRUE(server) << command;
    // A filled tool list shows that the handshake passed through the wrapper to node.
    EXPECT_FALSE(server->tools().empty()) << command;
    mcp::stop_mcp_server(*server);
  }
}

TEST_F(McpStdio, FailedHandshakeKillsAndReapsTheChild) {
  // A server that never answers: the start fails at the deadline and leaves no process.
  // The deadline leaves node time to start and write its pid even on a loaded machine.
  build_config().mcp_response_timeout = std::chrono::milliseconds(5000);
  TempDir dir;
  auto pid_file = dir.path() / "pid";
  // The inline script writes its own process id to the file, then keeps itself alive with a timer
  // and never answers.
  auto config = node_server("mute", {"-e", "require('fs').writeFileSync('" + pid_file.string() +
                                               "', String(process.pid)); setInterval(() => {}, 1000)"});
  auto r = mcp::start_mcp_server(config, {});
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "MCP server response timed out (5s)");
  // Stays 0 if the file is missing or holds no number. The check below then stops the test, since
  // 0 does not name a single process.
  pid_t pid = 0;
  std::ifstream(pid_file) >> pid;
  ASSERT_GT(pid, 0);
  EXPECT_TRUE(process_gone(pid));
}

}  // namespace
}  // namespace orlo::testing
