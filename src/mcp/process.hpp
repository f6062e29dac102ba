#pragma once
// A tool server's child process spoken to over pipes, started by the one runner
// (util/child_process): an argument list (no shell), a process group of its own under a keeper
// that ends whatever the server started when it stops (the quit too); its standard input and
// output are pipes, its error output goes to the null device.
#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "util/child_process.hpp"
#include "util/json_shape_scan.hpp"
#include "util/result.hpp"

namespace orlo::mcp {

class ChildProcess {
 public:
  // Starts `program` (looked up on PATH when it has no "/") with `args`, the process's own
  // environment plus `env` (which overrides inherited variables of the same name). The error
  // is the operating system's text.
  static Result<ChildProcess> spawn(const std::string& program, const std::vector<std::string>& args,
                                    const std::map<std::string, std::string>& env);

  ChildProcess(ChildProcess&&) noexcept = default;
  ChildProcess& operator=(ChildProcess&&) noexcept = default;
  ChildProcess(const ChildProcess&) = delete;

  pid_t pid() const { return child_.pid(); }
  int stdout_fd() const { return child_.stdout_fd(); }
  // Writes all of `bytes` to the child's standard input, waiting for room until `deadline`
  // (kTimedOut), the quit (kQuitting), the keeper's end (kStopped, after end_if_keeper_lost())
  // or `stop_fd` turning readable (kStopped); other errors are the system's text. Any failure
  // may leave a line cut off, so the stream is given up (usable() is false).
  Status write_all(std::string_view bytes, std::chrono::steady_clock::time_point deadline, int stop_fd = -1);
  // The next line of the child's standard output without its line feed (the last piece
  // when the stream ends without one). Nothing at the end of the stream; "timed out" when
  // `deadline` passes first (a deadline already passed still takes what the pipe holds); "a line exceeds N bytes" past `max_line` (the stream is then
  // given up); kWoken once `wake_fd` is readable (it is not read here); other errors are the
  // system's text.
  Result<std::optional<std::string>> read_line(std::chrono::steady_clock::time_point deadline,
                                               std::size_t max_line = SIZE_MAX, int wake_fd = -1);
  static constexpr const char* kWoken = "woken";
  // From now on each line is held to json_shape_refusal's bounds (`max_values`) as its bytes
  // arrive: read_line fails with the refusal as soon as the byte that breaks them comes
  // (line_refused() is then true, until the next read_line), and the rest of that line is passed
  // over as it arrives, never held.
  void bound_line_values(std::size_t max_values);
  bool line_refused() const { return line_refused_; }
  // Stops the child and all it started (TERM, then KILL after the grace time) and reaps it;
  // never fails.
  void kill_and_reap();
  // Asks the child to stop and returns at once; safe while another thread reads or writes.
  void signal_stop() const;
  // Readable once the child's keeper has ended (-1 once looked at); end_if_keeper_lost() then
  // ends what a killed keeper left running and answers true, as it does on every later call
  // (see proc::Child). read_line() looks too, and then fails with kKeeperLost.
  int keeper_fd() const { return child_.keeper_fd(); }
  bool end_if_keeper_lost();
  bool keeper_lost() const { return keeper_lost_; }
  // False once the child can no longer answer: its output ended or was given up, a write
  // failed, or its keeper was lost.
  bool usable() const { return !eof_ && !write_failed_ && !keeper_lost_; }
  static constexpr const char* kKeeperLost = "its keeper process ended unexpectedly";
  static constexpr const char* kTimedOut = "timed out";
  static constexpr const char* kStopped = "stopped";
  static constexpr const char* kQuitting = "the program is quitting";

 private:
  ChildProcess() = default;

  proc::Child child_;
  std::string pending_;     // bytes read past the last line handed out
  std::size_t scanned_ = 0;  // of pending_, the bytes known to hold no line feed
  bool eof_ = false;
  bool write_failed_ = false;
  bool keeper_lost_ = false;
  std::optional<JsonShapeScan> scan_;  // of the line being read, when lines are bounded
  std::size_t fed_ = 0;                // of pending_, the bytes of that line the scan has seen
  bool skipping_ = false;              // the rest of a refused line is passed over
  bool line_refused_ = false;
};

}  // namespace orlo::mcp
