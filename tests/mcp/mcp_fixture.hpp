#pragma once
// What the tool-server tests share: the paths of the node fixture servers and of the real
// MCP servers installed from npm, a configuration record for each, a tool server as a shell
// script, the HTTP fixture servers run as child processes for one test, and the checks of a
// Stop and of the server's own requests that every transport passes.
#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <future>
#include <string>
#include <thread>

#include "mcp/config.hpp"
#include "mcp/process.hpp"
#include "mcp/running_server.hpp"
#include "support/http_server.hpp"
#include "support/shell_tool_server.hpp"
#include "support/temp_dir.hpp"

namespace orlo::testing {

inline std::string mcp_fixture(const std::string& name) {
  std::string path = ORLO_SOURCE_DIR "/tests/mcp/fixtures/";
  path += name;
  return path;
}

// dist/index.js of an installed npm server ("server-memory", "server-filesystem").
inline std::string npm_server(const std::string& package) {
  return std::string(ORLO_SOURCE_DIR) + "/tests/mcp/servers/node_modules/@modelcontextprotocol/" + package +
         "/dist/index.js";
}

inline mcp::McpServerConfig node_server(const std::string& id, std::vector<std::string> args) {
  mcp::McpServerConfig c;
  c.id = id;
  c.name = id + " server";
  c.transport = "stdio";
  c.command = "node";
  c.args = std::move(args);
  return c;
}

// A tool server reached over SSE at `url`.
inline mcp::McpServerConfig sse_config(const std::string& url) {
  mcp::McpServerConfig c;
  c.id = "remote";
  c.name = "Remote";
  c.transport = "sse";
  c.url = url;
  return c;
}

// The stdio fixture in one of its modes.
inline mcp::McpServerConfig fixture_server(const std::string& mode) {
  return node_server(mode, {mcp_fixture("stdio_server.mjs"), mode});
}

inline bool process_gone(pid_t pid) { return ::kill(pid, 0) != 0 && errno == ESRCH; }

// A tool server as a shell script: it writes its pid to `<name>.pid` in its folder, answers the
// handshake (ids 1 and 2) with one tool, reads the call (unless `read_call` is false) and then
// runs `answer`. Returns the command that starts it (shell_tool_server).
inline std::filesystem::path write_server(const TempDir& dir, const std::string& name, const std::string& answer,
                                          const std::string& prelude = "", bool read_call = true) {
  auto path = dir.path() / name;
  std::ofstream(path)
      << "#!/bin/sh\n"
      << prelude << "\n"
      << "echo $$ > '" << (dir.path() / (name + ".pid")).string() << "'\n"
      << R"(read l; printf '%s\n' '{"jsonrpc":"2.0","id":1,"result":{"protocolVersion":"2024-11-05","capabilities":{}}}')"
      << "\nread l\n"
      << R"(read l; printf '%s\n' '{"jsonrpc":"2.0","id":2,"result":{"tools":[{"name":"t","description":"d"}]}}')"
      << (read_call ? "\nread l\n" : "\n") << answer << "\n";
  std::filesystem::permissions(path, std::filesystem::perms::owner_all);
  return shell_tool_server(path);
}

// A node server on a loopback port while the test runs; it prints its port as its first line.
class NodePeer {
 public:
  explicit NodePeer(const std::vector<std::string>& args) : child_(spawn(args)) {
    auto line = child_.read_line(std::chrono::steady_clock::now() + std::chrono::seconds(20));
    port_ = line && *line ? **line : "0";
  }
  std::string origin() const { return "http://127.0.0.1:" + port_; }
  // Ends the server as a crash would, in the middle of whatever it does.
  void kill() { child_.kill_and_reap(); }

 private:
  static mcp::ChildProcess spawn(const std::vector<std::string>& args) {
    auto child = mcp::ChildProcess::spawn("node", args, {});
    if (!child) throw std::runtime_error(child.error());
    return std::move(*child);
  }
  mcp::ChildProcess child_;
  std::string port_;
};

// The event-stream fixture in one mode.
class SseFixture : public NodePeer {
 public:
  explicit SseFixture(const std::string& mode) : NodePeer({mcp_fixture("sse_server.mjs"), mode}) {}
};

// An event-stream server whose stream stays open while it answers in the POST bodies, and which,
// once told to forget(), answers every POST "404 Not Found" with "Session not found", as a server
// that dropped its session while its stream lives on does.
class ForgetfulSse {
 public:
  ForgetfulSse() = default;
  ~ForgetfulSse() {
    {
      std::lock_guard lk(mu_);
      closing_ = true;
    }
    cv_.notify_all();
  }
  std::string origin() const { return server_.origin(); }
  void forget() {
    std::lock_guard lk(mu_);
    forgotten_ = true;
  }
  // The pings it answered while it knew the session.
  int pings() {
    std::lock_guard lk(mu_);
    return pings_;
  }

 private:
  HttpResponse respond(const HttpRequest& req) {
    if (req.method == "GET") {
      HttpResponse r;
      r.content_type = "text/event-stream";
      r.stream = [this](const std::function<bool(std::string_view)>& write) {
        if (!write("event: endpoint\ndata: /messages?sessionId=s1\n\n")) return;
        std::unique_lock lk(mu_);
        cv_.wait(lk, [&] { return closing_; });
      };
      return r;
    }
    {
      std::lock_guard lk(mu_);
      if (forgotten_) return {404, "Session not found", "text/plain"};
    }
    const nlohmann::json msg = nlohmann::json::parse(req.body, nullptr, false);
    if (!msg.is_object() || !msg.contains("id")) return {202, ""};
    if (msg["method"] == "ping") {
      std::lock_guard lk(mu_);
      ++pings_;
    }
    nlohmann::json result = nlohmann::json::object();
    if (msg["method"] == "initialize") result = {{"protocolVersion", "2024-11-05"}, {"capabilities", nlohmann::json::object()}};
    if (msg["method"] == "tools/list") result = {{"tools", {{{"name", "t"}}}}};
    if (msg["method"] == "tools/call") result = {{"content", {{{"type", "text"}, {"text", "ok"}}}}};
    return {200, nlohmann::json{{"jsonrpc", "2.0"}, {"id", msg["id"]}, {"result", result}}.dump()};
  }

  std::mutex mu_;
  std::condition_variable cv_;
  bool forgotten_ = false;
  bool closing_ = false;
  int pings_ = 0;
  HttpServer server_{[this](const HttpRequest& r) { return respond(r); }};
};

// What an event-stream server named "Remote" that dropped its session is said to have done.
inline const std::string kSessionEndedText =
    "MCP server 'Remote' has ended its session (details: 404 Not Found: Session not found)";

// A tool server reached over streamable HTTP at `url`.
inline mcp::McpServerConfig http_config(const std::string& url) {
  mcp::McpServerConfig c = sse_config(url);
  c.transport = "http";
  return c;
}

// Waits (bounded) until `path` exists: the fixture servers make a file when a call reached them.
inline bool appears(const std::filesystem::path& path, std::chrono::seconds bound = std::chrono::seconds(20)) {
  const auto until = std::chrono::steady_clock::now() + bound;
  while (!std::filesystem::exists(path)) {
    if (std::chrono::steady_clock::now() > until) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return true;
}

// The fixture servers' tool "hold" never answers: a cancel of the call answers "Cancelled" at
// once, and the server has been sent `notifications/cancelled` for the request `held_id` by the
// time it answers the next call ("cancelled" tells what it received).
inline void expect_cancel_ends_held_call(mcp::RunningServer& server, const TempDir& dir, std::uint64_t held_id) {
  auto cancel = std::make_shared<http::CancelToken>();
  std::promise<Result<mcp::McpToolResult>> answered;
  auto answer = answered.get_future();
  const auto mark = dir.path() / ("held-" + std::to_string(held_id));
  server.call_tool_async(
      "hold", {{"mark", mark.string()}},
      [&answered](Result<mcp::McpToolResult> r) { answered.set_value(std::move(r)); }, cancel);
  ASSERT_TRUE(appears(mark));
  const auto stopped = std::chrono::steady_clock::now();
  cancel->cancel();
  ASSERT_EQ(answer.wait_for(std::chrono::seconds(5)), std::future_status::ready);
  EXPECT_LT(std::chrono::steady_clock::now() - stopped, std::chrono::milliseconds(500));
  auto r = answer.get();
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "Cancelled");
  auto told = server.call_tool("cancelled", nlohmann::json::object());
  ASSERT_TRUE(told) << told.error();
  ASSERT_FALSE(told->content.empty());
  EXPECT_EQ(nlohmann::json::parse(told->content.back().text.value_or("null")),
            nlohmann::json::array({{{"requestId", held_id}, {"reason", "Cancelled by the user"}}}));
}

// The fixture servers' tool "asks" sends ping, roots/list (with the id of the call itself),
// sampling/createMessage, elicitation/create and an unknown method, and answers with what the
// client answered, by request id.
inline void expect_server_requests_answered(mcp::RunningServer& server) {
  auto r = server.call_tool("asks", nlohmann::json::object());
  ASSERT_TRUE(r) << r.error();
  ASSERT_FALSE(r->content.empty());
  const auto not_found = [](nlohmann::json id) {
    return nlohmann::json{
        {"jsonrpc", "2.0"}, {"id", id}, {"error", {{"code", -32601}, {"message", "Method not found"}}}};
  };
  EXPECT_EQ(nlohmann::json::parse(r->content.back().text.value_or("null")),
            (nlohmann::json{{"s-ping", {{"jsonrpc", "2.0"}, {"id", "s-ping"}, {"result", nlohmann::json::object()}}},
                            {"3", not_found(3)},
                            {"100", not_found(100)},
                            {"101", not_found(101)},
                            {"102", not_found(102)}}));
}

}  // namespace orlo::testing
