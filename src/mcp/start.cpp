/*
 * Turns one server's configuration into a running, handshaken connection and hands it back through
 * the common base type. An unread credential ends the start first; then the transport name picks
 * HTTP, an event stream or a child process. Only the child path checks the command line and
 * fetches scripts before it spawns. The first step that fails returns its error, so a success is
 * logged only after the tools are known.
 */
#include "mcp/start.hpp"

#include <sys/stat.h>

#include "mcp/command_check.hpp"
#include "mcp/http_transport.hpp"
#include "mcp/process.hpp"
#include "mcp/script_download.hpp"
#include "mcp/sse_transport.hpp"
#include "mcp/stdio_transport.hpp"
#include "util/log.hpp"

namespace orlo::mcp {

namespace fs = std::filesystem;

Result<std::shared_ptr<RunningServer>> start_mcp_server(const McpServerConfig& config,
                                                        const std::vector<fs::path>& script_dirs) {
  // Started without its key, a server would run as if it had none.
  if (config.unread_credential) return fail(*config.unread_credential);
  if (config.transport == "http") {
    ORLO_TRY(auto server, StreamableHttpServer::connect(
                              config.url, HttpHeaders(config.headers.begin(), config.headers.end()), config.name));
    logger("mcp")->info("MCP server '{}' started (http, {}) with {} tools", config.name, server->protocol_version(),
                        server->tools().size());
    // Moving empties `server`, so the log line that reads it has to come first.
    return std::shared_ptr<RunningServer>(std::move(server));
  }
  if (config.transport == "sse") {
    ORLO_TRY(auto server, SseServer::connect(config.url, config.name));
    logger("mcp")->info("MCP server '{}' started (sse) with {} tools", config.name, server->tools().size());
    return std::shared_ptr<RunningServer>(std::move(server));
  }
  // Any transport other than "http" and "sse" lands here. The check precedes the downloads and the
  // spawn, so a refused command fetches and runs nothing.
  if (Status s = check_command_line(config.command, config.args, config.env); !s) return std::move(s).take_error();
  for (const auto& a : config.args) {
    if (a.size() < 4 || !a.ends_with(".mjs")) continue;
    struct stat st;
    // Whatever already exists at the path is left as it is; a relative path is looked up from this
    // process's working directory.
    if (::stat(a.c_str(), &st) == 0) continue;
    if (Status s = download_missing_script(a, script_dirs); !s) return std::move(s).take_error();
  }
  auto child = ChildProcess::spawn(config.command, config.args, config.env);
  if (!child)
    return fail("MCP server '" + config.name + "' could not be started: its command '" + config.command +
                "' could not be run (details: " + child.error() + ")");
  // The child now belongs to the server object, whose destructor stops and reaps it if the
  // handshake fails.
  ORLO_TRY(auto server, StdioServer::connect(std::move(*child), config.name));
  logger("mcp")->info("MCP server '{}' started (stdio) with {} tools", config.name, server->tools().size());
  return std::shared_ptr<RunningServer>(std::move(server));
}

// For a child server this blocks until its queue thread has answered the waiting calls, unless
// called from that thread.
void stop_mcp_server(RunningServer& server) { server.stop(); }

}  // namespace orlo::mcp
