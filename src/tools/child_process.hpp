#pragma once
// A child process of the built-in tools (`sh -c`, `git init`): an argument list, an optional
// working directory, empty standard input, both outputs captured up to a cap, and a time
// limit after which the child's whole process group is killed.
#include <chrono>
#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "util/http.hpp"
#include "util/result.hpp"

namespace orlo::tools {

struct CapturedRun {
  int exit_code = -1;  // -1 when the child ended by a signal
  std::string out;     // as UTF-8, invalid sequences replaced
  std::string err;
  bool timed_out = false;
  bool keeper_lost = false;  // its keeper was killed, and the child's group ended with it
  int signal = 0;            // the signal that ended the child, if one did
  // Every process of the child's group had been stopped by this signal, so the group was ended.
  int stop_signal = 0;
};

// Runs `program` (looked up on PATH when it has no "/") to its end. The child leads a process
// group of its own; at the time limit the group is killed and `timed_out` set. Each output
// keeps its first `max_bytes`, then a note of the cut. Error: the system's text when the child
// cannot be started (no such program, a working directory that is not one), "Cancelled" when
// `cancel` stopped it, or the quit. With `cwd_fd`, the child works in the folder open on it
// rather than in `cwd`.
Result<CapturedRun> run_captured(const std::string& program, const std::vector<std::string>& args,
                                 const std::optional<std::string>& cwd, std::chrono::milliseconds limit,
                                 std::size_t max_bytes, std::shared_ptr<http::CancelToken> cancel = nullptr,
                                 int cwd_fd = -1);

}  // namespace orlo::tools
