#pragma once
// Starting, watching and ending one child: what the runner's entry points (run(), Child,
// start_detached, the quit) share. Only util/child_*.cpp include it; the rest of the program
// uses util/child_process.hpp.
#include <fcntl.h>
#include <spawn.h>
#include <sys/types.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <initializer_list>
#include <string>
#include <vector>

#include "util/child_process.hpp"
#include "util/fd.hpp"
#include "util/spawn_attrs.hpp"

namespace orlo::proc::detail {

using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

// While a cancel token is set, the wait looks at it this often (the token has no wake-up).
constexpr milliseconds kCancelTick{50};
// A keeper asked to stop takes the grace time and then kills what is left: this much more is
// allowed before the keeper itself is killed.
constexpr milliseconds kKeeperMargin{2000};

// The quit signal's event counter, readable once stop_all() has run; raise_quit() sets it, and
// answers true the first time.
int stop_fd();
bool raise_quit();

int pidfd_of(pid_t pid);
// True once the child has ended; it stays a zombie (not reaped) so that its id, and with it
// the group's, cannot be taken by another process while the group may still be signalled.
bool has_ended(pid_t pid);
// Reaps the child: its wait status.
int reap(pid_t pid);
// Waits up to `d` for the child to end.
bool wait_ended(pid_t pid, int pidfd, milliseconds d);
std::vector<char*> argv_of(const std::string& program, const std::vector<std::string>& args);

// The descriptors a child starts with: `fds[n]` becomes its descriptor n (-1 for a standard
// stream: the null device), and everything else open in this process, close-on-exec or not,
// is closed in the child, so that a socket or pipe another part of the program left
// inheritable never reaches what it starts.
class ChildFds {
 public:
  ChildFds() { posix_spawn_file_actions_init(&actions_); }
  ~ChildFds() { posix_spawn_file_actions_destroy(&actions_); }
  ChildFds(const ChildFds&) = delete;
  ChildFds& operator=(const ChildFds&) = delete;

  Status give(std::initializer_list<int> fds) {
    const int highest = static_cast<int>(fds.size()) - 1;
    int n = 0;
    for (int from : fds) {
      if (from < 0) {
        posix_spawn_file_actions_addopen(&actions_, n, "/dev/null", n ? O_WRONLY : O_RDONLY, 0);
      } else {
        // Each copy is made from above the child's numbers, so that none overwrites a source
        // still to be copied and none is a copy onto itself.
        if (from <= highest) {
          lifted_[n].fd = ::fcntl(from, F_DUPFD_CLOEXEC, highest + 1);
          if (lifted_[n].fd < 0) return fail(std::strerror(errno));
          from = lifted_[n].fd;
        }
        posix_spawn_file_actions_adddup2(&actions_, from, n);
      }
      ++n;
    }
    if (int rc = posix_spawn_file_actions_addclosefrom_np(&actions_, highest + 1); rc != 0)
      return fail(std::strerror(rc));
    return {};
  }
  posix_spawn_file_actions_t* actions() { return &actions_; }

 private:
  posix_spawn_file_actions_t actions_;
  Fd lifted_[kKeeperWatchFd + 1];
};

// A child started: its id, and for a contained one the keeper's status descriptor.
struct Started {
  pid_t pid = -1;
  int status_fd = -1;
};

// Starts `cmd` with `in`, `out` and `err` for its standard streams (-1: the null device), in a
// group of its own; a contained command starts under a keeper, whose start word is still to
// be read (await_start).
Result<Started> start_child(const Command& cmd, int in, int out, int err);

// What the keeper's first word said, or what ended the wait for it.
struct StartWord {
  enum What { Running, Failed, KeeperEnded, TimedOut, Cancelled } what;
  int err = 0;  // for Failed: why the command could not start
};

// Waits for a keeper's start word until `deadline`, the cancel or the quit.
StartWord await_start(int status_fd, Clock::time_point deadline, const http::CancelToken* cancel);

// Whether the group `pgid` has a member that is not a zombie.
bool group_has_members(pid_t pgid);
// A stop request to a keeper, which ends all it runs; one stopped from outside runs again.
void ask_keeper_to_stop(pid_t keeper);

// A child the runner started and has not reaped: a plain one leading its own group, or a keeper,
// whose id is that of its command's group. The descriptors belong to the caller.
struct Lead {
  pid_t pid = -1;
  int pidfd = -1;
  int status_fd = -1;  // a keeper's; -1 for a plain child
  milliseconds grace{300};
  bool keeper_checked = false;  // the keeper's last word has been read
  int stopped_by = 0;           // from that word: the signal that had stopped the whole group
  bool contained() const { return status_fd >= 0; }
};

// Once a keeper has ended (or is about to, having said so): true, the first time only, when it
// was killed; what it left of its command's group has then been ended here.
bool end_if_lost(Lead& lead);
// Stops a child's group (TERM, the grace time, KILL) and reaps the child. A keeper is asked to
// stop and gets the grace time for what is below it, and a margin; what it leaves of the
// command's group, killed or not, goes before it is reaped.
void stop_and_reap(Lead& lead);

}  // namespace orlo::proc::detail
