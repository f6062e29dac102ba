#pragma once
// The checks of a command server's command line before it starts: the blocked programs and
// the arguments' shell patterns. The block guards against a mistaken entry (a shell or an
// interpreter typed where a tool server belongs); it is not a sandbox: a server is any program
// the user names, and a program that is not on the list may run anything.
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "dispatch/command.hpp"
#include "util/result.hpp"

namespace orlo::mcp {

// A blocked program that a command line would run, or a line that starts more commands than
// the check follows (`too_involved`), which is refused as well.
struct BlockedProgram {
  std::string listed;  // its name on the list ("python3"); empty when `too_involved`
  std::string word;    // the word of the command line (or of a script's first line) naming it
  std::string how;     // how `word` comes to be `listed`; empty when its name says it
  bool direct = false;  // the configured command itself
  // `word` stands in the configured command line as written; one that env made (a ${VAR} it
  // expanded may hold a secret) or a script's first line holds is not quoted in the refusal.
  bool written = true;
  bool too_involved = false;
};

// What `command` with `args` would run, seen through links, version suffixes, look-alike
// letters, copies, a script's interpreter and the usual wrappers, held against the list.
// `env` is added to the child's environment (a PATH there is where the command and what the
// wrappers start are looked up).
std::optional<BlockedProgram> blocked_program(const std::string& command, const std::vector<std::string>& args,
                                              const std::map<std::string, std::string>& env = {});

// The refusal of the start: the configured command, what it runs, and that it is blocked.
std::string blocked_text(const std::string& command, const BlockedProgram& blocked);

// The first argument that holds a shell pattern ("$(", a backtick, or "|" with "sh").
std::optional<std::string> shell_pattern_argument(const std::vector<std::string>& args);

// Both checks as the start makes them: the refusal's text, or nothing.
Status check_command_line(const std::string& command, const std::vector<std::string>& args,
                          const std::map<std::string, std::string>& env);

// `command`, `args` and, optionally, `env` (the server's environment variables): null when a
// server with this command line may start; else {"program": the listed name, "error": the
// start's refusal} for a blocked program, {"argument": the argument, "error": …} for a shell
// pattern, or {"error": …} alone for a line too involved to be checked.
Result<core::Answer> cmd_mcp_check_command(shell::Invocation& inv);

}  // namespace orlo::mcp
