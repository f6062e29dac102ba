#pragma once
// A child process spoken to over pipes: started from an argument list (no shell) in a process
// group of its own, which every kill ends whole (the quit too); its standard input and output
// are pipes, its error output goes to the null device. Every descriptor of ours is
// close-on-exec, so a child inherits only its own three.
#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "util/result.hpp"

namespace orlo::mcp {

class ChildProcess {
 public:
  // Starts `program` (looked up on PATH when it has no "/") with `args`, the process's own
  // environment plus `env` (which overrides inherited variables of the same name). The error
  // is the operating system's text.
  static Result<ChildProcess> spawn(const std::string& program, const std::vector<std::string>& args,
                                    const std::map<std::string, std::string>& env);

  ChildProcess(ChildProcess&& o) noexcept;
  ChildProcess& operator=(ChildProcess&& o) noexcept;
  ChildProcess(const ChildProcess&) = delete;
  // Kills and reaps a child still running.
  ~ChildProcess();

  pid_t pid() const { return pid_; }
  // Writes all of `bytes` to the child's standard input; the error is the system's text.
  Status write_all(std::string_view bytes);
  // The next line of the child's standard output without its line feed (the last piece
  // when the stream ends without one). Nothing at the end of the stream; "timed out" when
  // `deadline` passes first; "a line exceeds N bytes" past `max_line` (the stream is then
  // given up); other errors are the system's text.
  Result<std::optional<std::string>> read_line(std::chrono::steady_clock::time_point deadline,
                                               std::size_t max_line = SIZE_MAX);
  // Kills the child's process group (when not yet collected) and waits for the child; never
  // fails.
  void kill_and_reap();
  // Sends the kill signal to the child's group only; safe while another thread reads or writes.
  void signal_kill() const;

 private:
  ChildProcess() = default;
  void close_fds();

  pid_t pid_ = -1;
  int in_fd_ = -1;
  int out_fd_ = -1;
  std::string pending_;  // bytes read past the last line handed out
  bool eof_ = false;
};

}  // namespace orlo::mcp
