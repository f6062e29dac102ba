#pragma once
// The one way the program runs a child process: an argument list (a shell only when the
// caller runs `sh -c` itself), an optional working folder and environment changes, standard
// input from /dev/null, a process group of its own, both outputs read together with a cap
// each, and a deadline and a cancel that bound every step, the final wait included. A run that
// ends early stops the whole group (TERM, then KILL) and the child is always reaped.
#include <spawn.h>
#include <sys/types.h>

#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "util/http.hpp"
#include "util/result.hpp"

namespace orlo::proc {

struct Command {
  std::string program;            // a path, or a bare name looked up on PATH
  std::vector<std::string> args;  // after the program name
  std::string cwd;                // empty: the caller's working folder
  std::vector<std::pair<std::string, std::string>> env_set;  // added or replaced
  std::vector<std::string> env_unset;                         // removed
  // The whole run, from the start to the reaped child.
  std::chrono::milliseconds timeout{60'000};
  // When set: the run also ends when neither output has brought anything for this long.
  std::chrono::milliseconds idle_timeout{0};
  std::shared_ptr<http::CancelToken> cancel;
  // Bytes kept of each output; what comes beyond is read and counted, or, with
  // `stop_at_cap`, ends the run.
  std::size_t out_cap = 16ull * 1024 * 1024;
  std::size_t err_cap = 1024ull * 1024;
  bool stop_at_cap = false;
  // Standard output handed over as it arrives (each piece at most `read_size` bytes) instead
  // of being kept.
  std::function<void(std::string_view)> on_stdout;
  std::size_t read_size = 64 * 1024;
  // Between TERM and KILL when the run is stopped.
  std::chrono::milliseconds term_grace{300};
};

enum class Ending {
  Exited,     // the child ended by itself (exit code, or -1 for a signal) and both outputs closed
  TimedOut,   // the deadline or the idle time passed
  Cancelled,  // the cancel token, or the program is quitting
  OutputCap,  // an output passed its cap with `stop_at_cap`
  ReadFailed  // reading the outputs failed (`failure` says why)
};

struct Output {
  Ending ending = Ending::Exited;
  int exit_code = -1;  // -1 when the child ended by a signal or was stopped
  std::string out;     // raw bytes, at most out_cap
  std::string err;     // raw bytes, at most err_cap
  std::size_t out_total = 0;
  std::size_t err_total = 0;
  std::string failure;
  bool went_idle = false;  // TimedOut by the idle time rather than the deadline

  bool succeeded() const { return ending == Ending::Exited && exit_code == 0; }
};

// Error: the system's text when the child cannot be started (missing program, missing or
// unusable working folder). Every other outcome is an Output.
Result<Output> run(const Command& cmd);

// Starts a program in a session of its own with no standard streams of ours, for the user to
// keep (an opened file's application, a local server). Ended children are reaped at the next
// start and at quit. Error: the system's text.
Status start_detached(const std::string& program, const std::vector<std::string>& args);

// Makes a spawned child start with the signals we ignore or block (SIGPIPE among them) back at
// their defaults and none blocked; for children started outside run() (tool servers).
void reset_signals(posix_spawnattr_t& attr);

// A long-lived child in a process group of its own that run() does not own (a tool server):
// the whole group is killed by stop_all(). The owner forgets the group before reaping its
// leader, so no other process's group is ever signalled.
void adopt_group(pid_t leader);
void forget_group(pid_t leader);

// The program is quitting: every run in progress is stopped (as if cancelled), adopted groups
// are killed, runs started from now on are refused, and detached children that have ended are
// reaped.
void stop_all();
bool stopping();
// Readable once stop_all() has been called: other waits on descriptors poll it too.
int quit_fd();

}  // namespace orlo::proc
