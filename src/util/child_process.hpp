#pragma once
// Running a program to its end and keeping both of its output streams: an argument list
// (never a shell), an optional working folder and environment changes, standard input from
// /dev/null, both pipes drained together so that neither can fill and stall the child, and
// the child always reaped.
#include <cstddef>
#include <string>
#include <utility>
#include <vector>

#include "util/result.hpp"

namespace orlo::proc {

struct Command {
  std::string program;            // a path, or a bare name looked up on PATH
  std::vector<std::string> args;  // after the program name
  std::string cwd;                // empty: the caller's working folder
  std::vector<std::pair<std::string, std::string>> env_set;  // added or replaced
  std::vector<std::string> env_unset;                         // removed
  // Both streams together may hold this many bytes; more kills the child.
  std::size_t output_limit = 256ull * 1024 * 1024;
};

struct Output {
  int exit_code = -1;  // -1 when the child ended by a signal
  std::string out;     // raw bytes
  std::string err;     // raw bytes
};

// Error: the system's text when the child cannot be started (missing program, missing or
// unusable working folder), a read error, or "output exceeds {n} bytes".
Result<Output> run_to_end(const Command& cmd);

}  // namespace orlo::proc
