#pragma once
// What the tool-server tests share: the paths of the node fixture servers and of the real
// MCP servers installed from npm, a configuration record for each, and an event-stream
// fixture server run as a child process for one test.
#include <gtest/gtest.h>

#include <cerrno>
#include <csignal>
#include <string>

#include "mcp/config.hpp"
#include "mcp/process.hpp"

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

// The event-stream fixture in one mode, listening on a loopback port while the test runs.
class SseFixture {
 public:
  explicit SseFixture(const std::string& mode) : child_(spawn(mode)) {
    auto line = child_.read_line(std::chrono::steady_clock::now() + std::chrono::seconds(10));
    port_ = line && *line ? **line : "0";
  }
  std::string origin() const { return "http://127.0.0.1:" + port_; }

 private:
  static mcp::ChildProcess spawn(const std::string& mode) {
    auto child = mcp::ChildProcess::spawn("node", {mcp_fixture("sse_server.mjs"), mode}, {});
    if (!child) throw std::runtime_error(child.error());
    return std::move(*child);
  }
  mcp::ChildProcess child_;
  std::string port_;
};

}  // namespace orlo::testing
