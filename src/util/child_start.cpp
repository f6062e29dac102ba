#include "util/child_start.hpp"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/eventfd.h>
#include <sys/syscall.h>
#include <sys/wait.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>

#include "util/install_paths.hpp"
#include "util/proc_stat.hpp"

extern char** environ;

namespace orlo::proc {

namespace detail {

namespace {

// The quit signal: one event counter that every run polls, set once and never cleared.
std::atomic<bool> g_stopping{false};

std::vector<std::string> environment_for(const Command& cmd) {
  auto replaced = [&](std::string_view entry) {
    std::string_view name = entry.substr(0, entry.find('='));
    for (const auto& u : cmd.env_unset)
      if (name == u) return true;
    for (const auto& [k, v] : cmd.env_set)
      if (name == k) return true;
    return false;
  };
  std::vector<std::string> env;
  for (char** e = environ; e && *e; ++e)
    if (!replaced(*e)) env.emplace_back(*e);
  for (const auto& [k, v] : cmd.env_set) env.push_back(k + "=" + v);
  return env;
}

// The keeper program (util/keeper_main.cpp), installed beside the program's private libraries
// (the executable's own folder in a build tree).
const std::string& keeper_path() {
  static const std::string path = (util::private_library_dir() / "orlo-keeper").string();
  return path;
}

// The read end of the pipe every keeper watches. The write end stays in this process alone
// (close-on-exec, and no child is given it), so the pipe closes when this process ends in any
// way, a SIGKILL or the exec of a restart included, and each keeper then ends all it runs. A
// thread's fork holds a copy only until its exec. -1 when the pipe could not be made.
int watch_fd() {
  static const int fd = [] {
    int p[2];
    if (::pipe2(p, O_CLOEXEC) != 0) return -1;
    // Both ends above the numbers a child gets: the write end is never a standard stream
    // (which the exec of a restart keeps), and the read end is always copied onto the keeper's
    // number, never handed over where it is (it would stay close-on-exec).
    for (int& end : p) {
      if (end > kKeeperWatchFd) continue;
      int high = ::fcntl(end, F_DUPFD_CLOEXEC, kKeeperWatchFd + 1);
      ::close(end);
      end = high;
    }
    if (p[1] < 0 && p[0] >= 0) ::close(std::exchange(p[0], -1));
    return p[0];  // the write end stays open, unused, for the life of the process
  }();
  return fd;
}

// After the keeper has ended (its zombie still holds the group's id): true when it ended all it
// ran and said so on its status descriptor, false when it was killed. `stopped_by` is the
// signal that had stopped the command's whole group when that is why it ended it, else 0.
bool keeper_finished(int status_fd, int& stopped_by) {
  int word = 0;
  ssize_t n;
  while ((n = ::read(status_fd, &word, sizeof word)) < 0 && errno == EINTR) {
  }
  stopped_by = 0;
  if (n != static_cast<ssize_t>(sizeof word)) return false;
  if (word < kKeeperStoppedItself && word > kKeeperStoppedItself - 256) stopped_by = kKeeperStoppedItself - word;
  return word == kKeeperFinished || stopped_by != 0;
}

// Ends what is left of a contained command's group (its id is the keeper's, whose unreaped
// zombie holds it): TERM and CONT, until `until` for the group to empty, then KILL.
void end_group(pid_t pgid, Clock::time_point until) {
  ::kill(-pgid, SIGTERM);
  ::kill(-pgid, SIGCONT);
  while (group_has_members(pgid) && Clock::now() < until) ::usleep(10'000);
  ::kill(-pgid, SIGKILL);
}

}  // namespace

int stop_fd() {
  static int fd = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  return fd;
}

bool raise_quit() {
  if (g_stopping.exchange(true)) return false;
  std::uint64_t one = 1;
  if (stop_fd() >= 0) (void)!::write(stop_fd(), &one, sizeof one);
  return true;
}

int pidfd_of(pid_t pid) {
#ifdef SYS_pidfd_open
  return static_cast<int>(::syscall(SYS_pidfd_open, pid, 0));
#else
  (void)pid;
  return -1;
#endif
}

// True once the child has ended; it stays a zombie (not reaped) so that its id, and with it
// the group's, cannot be taken by another process while the group may still be signalled.
bool has_ended(pid_t pid) {
  siginfo_t info{};
  if (::waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOHANG | WNOWAIT) != 0) return errno == ECHILD;
  return info.si_pid == pid;
}

// The child's wait status.
int reap(pid_t pid) {
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  return status;
}

// Waits up to `d` for the child to end.
bool wait_ended(pid_t pid, int pidfd, milliseconds d) {
  const auto until = Clock::now() + d;
  for (;;) {
    if (has_ended(pid)) return true;
    auto left = std::chrono::duration_cast<milliseconds>(until - Clock::now()).count();
    if (left <= 0) return false;
    if (pidfd >= 0) {
      pollfd p{pidfd, POLLIN, 0};
      ::poll(&p, 1, static_cast<int>(left));
    } else {
      ::usleep(static_cast<useconds_t>(std::min<long long>(left, 10) * 1000));
    }
  }
}

std::vector<char*> argv_of(const std::string& program, const std::vector<std::string>& args) {
  std::vector<char*> argv;
  argv.push_back(const_cast<char*>(program.c_str()));
  for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  return argv;
}

// Starts `cmd` with `in`, `out` and `err` for its standard streams (-1: the null device), in a
// group of its own; a contained command starts under a keeper, whose start word is still to
// be read (await_start).
Result<Started> start_child(const Command& cmd, int in, int out, int err) {
  std::vector<std::string> env;
  std::vector<char*> envp;
  char* const* envp_used = environ;
  if (!cmd.env_set.empty() || !cmd.env_unset.empty()) {
    env = environment_for(cmd);
    for (auto& e : env) envp.push_back(e.data());
    envp.push_back(nullptr);
    envp_used = envp.data();
  }
  ChildFds fds;
  // Before the descriptors are given: the child keeps none of this process's own.
  if (cmd.cwd_fd >= 0) posix_spawn_file_actions_addfchdir_np(fds.actions(), cmd.cwd_fd);
  std::vector<std::string> keeper_args;
  Fd status_r, status_w;
  if (cmd.contain) {
    if (::access(keeper_path().c_str(), X_OK) != 0)
      return fail("the program's command keeper is missing (" + keeper_path() + "): reinstall the program");
    if (watch_fd() < 0) return fail("the program's command keeper cannot watch the program: out of descriptors");
    int p[2];
    if (::pipe2(p, O_CLOEXEC) != 0) return fail(std::strerror(errno));
    status_r.fd = p[0];
    status_w.fd = p[1];
    if (Status s = fds.give({in, out, err, status_w.fd, watch_fd()}); !s) return std::move(s).take_error();
    keeper_args = {kKeeperFlag, std::to_string(cmd.term_grace.count()), cmd.program};
    keeper_args.insert(keeper_args.end(), cmd.args.begin(), cmd.args.end());
  } else {
    if (Status s = fds.give({in, out, err}); !s) return std::move(s).take_error();
  }
  const std::string& program = cmd.contain ? keeper_path() : cmd.program;
  auto argv = cmd.contain ? argv_of(program, keeper_args) : argv_of(cmd.program, cmd.args);
  if (!cmd.cwd.empty()) posix_spawn_file_actions_addchdir_np(fds.actions(), cmd.cwd.c_str());
  posix_spawnattr_t attr;
  init_child(attr, 0);
  pid_t pid = -1;
  int rc = spawn(pid, program, argv.data(), envp_used, fds.actions(), &attr);
  posix_spawnattr_destroy(&attr);
  if (rc != 0) return fail(std::strerror(rc));
  return Started{pid, std::exchange(status_r.fd, -1)};
}

// Waits for a keeper's start word until `deadline`, the cancel or the quit.
StartWord await_start(int status_fd, Clock::time_point deadline, const http::CancelToken* cancel) {
  for (;;) {
    if (cancel && cancel->cancelled()) return {StartWord::Cancelled};
    auto left = std::chrono::duration_cast<milliseconds>(deadline - Clock::now());
    if (left.count() <= 0) return {StartWord::TimedOut};
    if (cancel) left = std::min(left, kCancelTick);
    pollfd p[2] = {{status_fd, POLLIN, 0}, {stop_fd(), POLLIN, 0}};
    if (::poll(p, 2, static_cast<int>(std::max<long long>(left.count(), 1))) < 0) {
      if (errno == EINTR) continue;
      return {StartWord::Failed, errno};
    }
    if (p[1].revents || stopping()) return {StartWord::Cancelled};
    if (!p[0].revents) continue;
    int word = 0;
    ssize_t n;
    while ((n = ::read(status_fd, &word, sizeof word)) < 0 && errno == EINTR) {
    }
    if (n != static_cast<ssize_t>(sizeof word)) return {StartWord::KeeperEnded};
    return word == 0 ? StartWord{StartWord::Running} : StartWord{StartWord::Failed, word};
  }
}

// Whether the group `pgid` has a member that is not a zombie.
bool group_has_members(pid_t pgid) {
  bool found = false;
  for_each_process([&](const ProcStat& p) {
    found = p.pgrp == pgid && p.state != 'Z';
    return !found;
  });
  return found;
}

// A stop request to a keeper, which ends all it runs; one stopped from outside runs again.
void ask_keeper_to_stop(pid_t keeper) {
  ::kill(keeper, SIGTERM);
  ::kill(keeper, SIGCONT);
}

// Once a keeper has ended (or is about to, having said so): true, the first time only, when it
// was killed; what it left of its command's group has then been ended here.
bool end_if_lost(Lead& lead) {
  if (!lead.contained() || lead.keeper_checked) return false;
  lead.keeper_checked = true;
  if (keeper_finished(lead.status_fd, lead.stopped_by)) return false;
  end_group(lead.pid, Clock::now() + lead.grace);
  return true;
}

// Stops a child's group (TERM, the grace time, KILL) and reaps the child. A keeper is asked to
// stop and gets the grace time for what is below it, and a margin; what it leaves of the
// command's group, killed or not, goes before it is reaped.
void stop_and_reap(Lead& lead) {
  if (!lead.contained()) {
    ::kill(-lead.pid, SIGTERM);
    if (!wait_ended(lead.pid, lead.pidfd, lead.grace)) ::kill(-lead.pid, SIGKILL);
  } else {
    ask_keeper_to_stop(lead.pid);
    if (wait_ended(lead.pid, lead.pidfd, lead.grace + kKeeperMargin)) {
      end_if_lost(lead);
    } else {
      ::kill(lead.pid, SIGKILL);
      wait_ended(lead.pid, lead.pidfd, kKeeperMargin);
    }
  }
  // Members that ignored TERM go too, while the leader's id still holds the group.
  ::kill(-lead.pid, SIGKILL);
  reap(lead.pid);
}

}  // namespace detail

bool stopping() { return detail::g_stopping.load(); }

int quit_fd() { return detail::stop_fd(); }

}  // namespace orlo::proc
