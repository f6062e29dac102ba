#pragma once
// What the tool-server tests share: the paths of the node fixture servers and of the real
// MCP servers installed from npm, a configuration record for each, a tool server as a shell
// script, and an event-stream fixture server run as a child process for one test.
#include <gtest/gtest.h>

#include <cerrno>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <string>

#include "mcp/config.hpp"
#include "mcp/process.hpp"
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
// runs `answer`.
inline std::filesystem::path write_server(const TempDir& dir, const std::string& name, const std::string& answer,
                                          const std::string& prelude = "", bool read_call = true) {
  auto path = dir.path() / name;
  std::ofstream(path) << "#!/bin/sh\n"
                      << prelude << "\n"
                      << "echo $$ > '" << (dir.path() / (name + ".pid")).string() << "'\n"
                      << R"(read l; printf '%s\n' '{"jsonrpc":"2.0","id":1,"result":{"protocolVersion":"2024-11-05","capabilities":{}}}')"
                      << "\nread l\n"
                      << R"(read l; printf '%s\n' '{"jsonrpc":"2.0","id":2,"result":{"tools":[{"name":"t","description":"d"}]}}')"
                      << (read_call ? "\nread l\n" : "\n") << answer << "\n";
  std::filesystem::permissions(path, std::filesystem::perms::owner_all);
  return path;
}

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
