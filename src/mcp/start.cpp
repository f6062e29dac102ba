#include "mcp/start.hpp"

#include <sys/stat.h>

#include <algorithm>
#include <array>

#include "mcp/http_transport.hpp"
#include "mcp/process.hpp"
#include "mcp/script_download.hpp"
#include "mcp/sse_transport.hpp"
#include "mcp/stdio_transport.hpp"
#include "util/log.hpp"
#include "util/unicode.hpp"
#include "util/utf8.hpp"

namespace orlo::mcp {

namespace fs = std::filesystem;

namespace {

constexpr std::array<std::string_view, 29> kBlockedCommands = {
    "bash",  "sh",   "zsh",    "fish",    "csh",  "ksh",    "dash",  "rm",   "rmdir", "del",
    "curl",  "wget", "python", "python3", "ruby", "perl",   "sudo",  "su",   "doas",  "chmod",
    "chown", "dd",   "mkfs",   "nc",      "ncat", "netcat", "socat", "eval", "exec"};

bool is_blocked(const std::string& program) {
  const std::string lowered = unicode::to_lower(utf8::lossy(fs::path(program).filename().string()));
  return std::find(kBlockedCommands.begin(), kBlockedCommands.end(), lowered) != kBlockedCommands.end();
}

// A program that runs the command after its own options: its name, the options that take the
// next word as their value, and how many words it reads after its options before the command
// (timeout's duration).
struct Wrapper {
  std::string_view name;
  std::array<std::string_view, 6> valued;
  std::size_t operands;
};

constexpr std::array<Wrapper, 6> kWrappers = {{
    {"env", {"-u", "--unset", "-C", "--chdir", "-S", "--split-string"}, 0},
    {"timeout", {"-s", "--signal", "-k", "--kill-after"}, 1},
    {"nice", {"-n", "--adjustment"}, 0},
    {"nohup", {}, 0},
    {"setsid", {}, 0},
    {"stdbuf", {"-i", "--input", "-o", "--output", "-e", "--error"}, 0},
}};

// `text` split at blanks (env -S's one string of a command and its arguments).
std::vector<std::string> split_blanks(std::string_view text) {
  std::vector<std::string> out;
  std::size_t at = 0;
  while (at < text.size()) {
    const std::size_t begin = text.find_first_not_of(" \t", at);
    if (begin == std::string_view::npos) break;
    const std::size_t end = std::min(text.find_first_of(" \t", begin), text.size());
    out.emplace_back(text.substr(begin, end - begin));
    at = end;
  }
  return out;
}

// The command that `words[0]`, a wrapper, runs, with its arguments; empty when it runs none.
std::vector<std::string> wrapped_command(const Wrapper& w, std::vector<std::string> words) {
  std::size_t i = 1;
  std::size_t operands = w.operands;
  while (i < words.size()) {
    const std::string& a = words[i];
    if (a == "--") {
      ++i;
      break;
    }
    if (w.name == "env" && a == "-") {  // env's -i
      ++i;
      continue;
    }
    if (a.size() > 1 && a[0] == '-') {
      const std::string_view option = std::string_view(a).substr(0, a.find('='));
      const bool takes_next = !option.empty() &&
                              std::find(w.valued.begin(), w.valued.end(), option) != w.valued.end() &&
                              option.size() == a.size();
      // env -S "python3 -c …" holds the command and its arguments in one word.
      const bool split = w.name == "env" && (option == "-S" || option == "--split-string" || a.starts_with("-S"));
      std::string value;
      if (takes_next && i + 1 < words.size()) {
        value = words[i + 1];
        i += 2;
      } else {
        value = option.size() < a.size() ? a.substr(option.size() + 1) : a.size() > 2 ? a.substr(2) : "";
        ++i;
      }
      if (split) {
        std::vector<std::string> rest = split_blanks(value);
        rest.insert(rest.end(), words.begin() + static_cast<std::ptrdiff_t>(i), words.end());
        rest.insert(rest.begin(), std::string(w.name));
        return wrapped_command(w, std::move(rest));
      }
      continue;
    }
    // env's NAME=VALUE settings, and timeout's duration, stand before the command.
    if (w.name == "env" && a.find('=') != std::string::npos) {
      ++i;
      continue;
    }
    if (operands > 0) {
      --operands;
      ++i;
      continue;
    }
    break;
  }
  if (operands > 0 && i < words.size()) i += operands;
  if (i >= words.size()) return {};
  return {words.begin() + static_cast<std::ptrdiff_t>(i), words.end()};
}

// The command, and every command the usual wrappers it starts would run ("timeout 12 python3 …",
// "env -i nice -n 5 perl …"), held against the blocked list: a blocked program started through
// a wrapper is refused like one started directly. sh and bash are blocked themselves, so their
// -c needs no reading.
Status check_command(const std::string& command, const std::vector<std::string>& args) {
  std::vector<std::string> words{command};
  words.insert(words.end(), args.begin(), args.end());
  // A bound on wrappers inside wrappers: no real command nests this deep.
  for (int depth = 0; depth < 16 && !words.empty(); ++depth) {
    if (is_blocked(words[0])) {
      if (depth == 0) return fail("MCP server command '" + command + "' is blocked for security reasons");
      return fail("MCP server command '" + command + "' runs '" + words[0] +
                  "', which is blocked for security reasons");
    }
    const std::string name = unicode::to_lower(utf8::lossy(fs::path(words[0]).filename().string()));
    const auto w = std::find_if(kWrappers.begin(), kWrappers.end(), [&](const Wrapper& x) { return x.name == name; });
    if (w == kWrappers.end()) return {};
    words = wrapped_command(*w, std::move(words));
  }
  return {};
}

Status check_arguments(const std::vector<std::string>& args) {
  for (const auto& a : args) {
    bool bad = a.find("$(") != std::string::npos || a.find('`') != std::string::npos ||
               (a.find('|') != std::string::npos && a.find("sh") != std::string::npos);
    if (bad) return fail("MCP server argument contains shell injection pattern: '" + a + "'");
  }
  return {};
}

}  // namespace

Result<std::shared_ptr<RunningServer>> start_mcp_server(const McpServerConfig& config,
                                                        const std::vector<fs::path>& script_dirs) {
  // Started without its key, a server would run as if it had none.
  if (config.unread_credential) return fail(*config.unread_credential);
  if (config.transport == "http") {
    ORLO_TRY(auto server, StreamableHttpServer::connect(
                              config.url, HttpHeaders(config.headers.begin(), config.headers.end()), config.name));
    logger("mcp")->info("MCP server '{}' started (http, {}) with {} tools", config.name, server->protocol_version(),
                        server->tools().size());
    return std::shared_ptr<RunningServer>(std::move(server));
  }
  if (config.transport == "sse") {
    ORLO_TRY(auto server, SseServer::connect(config.url, config.name));
    logger("mcp")->info("MCP server '{}' started (sse) with {} tools", config.name, server->tools().size());
    return std::shared_ptr<RunningServer>(std::move(server));
  }
  if (Status s = check_command(config.command, config.args); !s) return std::move(s).take_error();
  if (Status s = check_arguments(config.args); !s) return std::move(s).take_error();
  for (const auto& a : config.args) {
    if (a.size() < 4 || !a.ends_with(".mjs")) continue;
    struct stat st;
    if (::stat(a.c_str(), &st) == 0) continue;
    if (Status s = download_missing_script(a, script_dirs); !s) return std::move(s).take_error();
  }
  auto child = ChildProcess::spawn(config.command, config.args, config.env);
  if (!child)
    return fail("MCP server '" + config.name + "' could not be started: its command '" + config.command +
                "' could not be run (details: " + child.error() + ")");
  ORLO_TRY(auto server, StdioServer::connect(std::move(*child), config.name));
  logger("mcp")->info("MCP server '{}' started (stdio) with {} tools", config.name, server->tools().size());
  return std::shared_ptr<RunningServer>(std::move(server));
}

void stop_mcp_server(RunningServer& server) { server.stop(); }

}  // namespace orlo::mcp
