#pragma once
// The one way the program runs a child process: an argument list (a shell only when the
// caller runs `sh -c` itself), an optional working folder and environment changes, standard
// input from /dev/null, a process group of its own, both outputs read together with a cap
// each, and a deadline and a cancel that bound every step, the final wait included. A run that
// ends early stops the whole group (TERM, then KILL) and the child is always reaped; what is
// left of the group when the child ends by itself goes with it.
//
// Every child gets its standard streams and nothing else of this process: whatever else is
// open here, close-on-exec or not, is closed in the child. A contained child's keeper also
// watches a pipe whose write end only this process holds; when this process ends in any way
// (a SIGKILL, a crash, or the exec of a restart, which drops the close-on-exec write end), the
// pipe closes and each keeper ends all it runs (TERM, the grace time, KILL), as when asked to
// stop. A contained command runs in the process group whose id is its keeper's pid, the keeper
// in a group of its own, so that what the command does to its group never reaches the keeper;
// a keeper that is itself killed leaves the command there, and the runner ends that group
// (TERM, the grace time, KILL) while the keeper's unreaped zombie still holds its id. Every wait
// on a keeper, its start included, is bounded by the run's deadline, its cancel and the quit.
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
  std::string program;                                       // a path, or a bare name looked up on PATH
  std::vector<std::string> args;                             // after the program name
  std::string cwd;                                           // empty: the caller's working folder
  int cwd_fd = -1;                                           // not -1: the folder open on it, in place of `cwd`
  std::vector<std::pair<std::string, std::string>> env_set;  // added or replaced
  std::vector<std::string> env_unset;                        // removed
  // The whole run, from the start to the reaped child.
  std::chrono::milliseconds timeout{60'000};
  // When set: the run also ends when neither output has brought anything for this long.
  std::chrono::milliseconds idle_timeout{0};
  std::shared_ptr<http::CancelToken> cancel;
  // The child runs under a keeper of its own (orlo-keeper, a subreaper), so that what it
  // starts ends with it even after leaving its process group (setsid, a double fork).
  bool contain = false;
  // Bytes kept of each output; what comes beyond is read and counted, or, with
  // `stop_at_cap`, ends the run.
  std::size_t out_cap = 16ull * 1024 * 1024;
  std::size_t err_cap = 1024ull * 1024;
  bool stop_at_cap = false;
  // Standard output handed over as it arrives (each piece at most `read_size` bytes) instead
  // of being kept; false ends the run as OutputCap.
  std::function<bool(std::string_view)> on_stdout;
  std::size_t read_size = 64 * 1024;
  // Between TERM and KILL when the run is stopped.
  std::chrono::milliseconds term_grace{300};
};

enum class Ending {
  Exited,     // the child ended (exit code, or -1 and the signal) and both outputs closed
  TimedOut,   // the deadline or the idle time passed
  Cancelled,  // the cancel token, or the program is quitting
  OutputCap,  // an output passed its cap with `stop_at_cap`, or `on_stdout` refused it
  ReadFailed  // reading the outputs failed (`failure` says why)
};

struct Output {
  Ending ending = Ending::Exited;
  int exit_code = -1;  // -1 when the child ended by a signal or was stopped
  int signal = 0;      // Exited: the signal that ended the child, if one did
  // Exited, contained: every process of the command's group had been stopped by this signal
  // (`kill -STOP 0`), so nothing could run it again, and the keeper ended them all.
  int stop_signal = 0;
  std::string out;  // raw bytes, at most out_cap
  std::string err;  // raw bytes, at most err_cap
  std::size_t out_total = 0;
  std::size_t err_total = 0;
  std::string failure;
  bool went_idle = false;  // TimedOut by the idle time rather than the deadline
  // A contained run whose keeper was killed: the runner ended the command's group itself and
  // read the outputs for the grace time more (what left the group is out of its reach), and the
  // ending is Exited (exit code -1) or what ended the wait for the outputs before that.
  bool keeper_lost = false;

  bool succeeded() const { return ending == Ending::Exited && exit_code == 0; }
};

// Error: the system's text when the child cannot be started (missing program, missing or
// unusable working folder). Every other outcome is an Output. Whatever a callback throws
// passes through after the child's group is stopped and reaped.
Result<Output> run(const Command& cmd);

// A long-lived contained child spoken to over pipes (a tool server): its standard input and
// output are ours, its error output the null device. Uses `program`, `args`, `cwd`, the
// environment changes and `term_grace` of the command, and `timeout` and `cancel` for its start
// only. Stopped (TERM, then KILL, of all it started) and reaped by stop() or the destructor; the
// quit stops it too.
class Child {
 public:
  Child() = default;  // no child
  static Result<Child> start(const Command& cmd);
  Child(Child&& o) noexcept;
  Child& operator=(Child&& o) noexcept;
  Child(const Child&) = delete;
  ~Child();

  pid_t pid() const { return pid_; }
  int stdout_fd() const { return out_fd_; }
  // Writes all of `bytes` to the child's standard input, waiting for room in the pipe until
  // `deadline` (ETIMEDOUT), `cancel` or the quit (ECANCELED), the keeper's end (ESRCH), or
  // `stop_fd` turning readable (ECANCELED; -1 for none). A child gone is an error (EPIPE), never
  // a signal to this process. Answers 0 or the error number; what was written before a
  // failure stays written.
  int write(std::string_view bytes, std::chrono::steady_clock::time_point deadline,
            const http::CancelToken* cancel = nullptr, int stop_fd = -1);
  // Asks the child to end (TERM to its keeper, which stops all it started); returns at once and
  // is safe while another thread reads or writes.
  void signal_stop() const;
  // Readable once the keeper has ended (or is about to, having ended all it ran); -1 for none,
  // and once end_if_keeper_lost() has looked.
  int keeper_fd() const { return keeper_checked_ ? -1 : status_fd_; }
  // Once keeper_fd() is readable: true when the keeper was killed, after the child's group,
  // which it left running, has been ended here (TERM, the grace time, KILL); false when the
  // keeper ended all it ran, and on every later call. One thread at a time, before stop().
  bool end_if_keeper_lost();
  // Closes the pipes, stops the child (KILL after the grace time) and reaps it; never fails.
  void stop();

 private:
  pid_t pid_ = -1;
  int pidfd_ = -1;
  int in_fd_ = -1;
  int out_fd_ = -1;
  int status_fd_ = -1;
  bool keeper_checked_ = false;
  std::chrono::milliseconds grace_{300};
};

// Starts a program in a session of its own with no standard streams of ours, for the user to
// keep (an opened file's application, a local server). Ended children are reaped at the next
// start and at quit. Error: the system's text.
Status start_detached(const std::string& program, const std::vector<std::string>& args);

// The program is quitting: every run in progress is stopped (as if cancelled), long-lived
// children are told to stop (their keepers end all they started), runs started from now on are
// refused, and detached children that have ended are reaped.
void stop_all();
// After stop_all(), before this image is replaced (a restart): waits until `deadline` for the
// long-lived children to end all they started, kills what is left (what a killed keeper left of
// its command's group gets TERM and the grace time first, within the deadline) and reaps them.
// Their owners must not stop them afterwards.
void reap_long_lived(std::chrono::steady_clock::time_point deadline);
bool stopping();
// Readable once stop_all() has been called: other waits on descriptors poll it too.
int quit_fd();

}  // namespace orlo::proc
