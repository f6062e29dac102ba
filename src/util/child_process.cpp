#include "util/child_process.hpp"

#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <spawn.h>
#include <sys/eventfd.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <initializer_list>
#include <mutex>

#include "util/install_paths.hpp"
#include "util/proc_stat.hpp"
#include "util/spawn_attrs.hpp"

extern char** environ;

namespace orlo::proc {

namespace {

using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

// While a cancel token is set, the wait looks at it this often (the token has no wake-up).
constexpr milliseconds kCancelTick{50};
// A keeper asked to stop takes the grace time and then kills what is left: this much more is
// allowed before the keeper itself is killed.
constexpr milliseconds kKeeperMargin{2000};

struct Fd {
  int fd = -1;
  Fd() = default;
  explicit Fd(int f) : fd(f) {}
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  ~Fd() { close(); }
  void close() {
    if (fd >= 0) ::close(fd);
    fd = -1;
  }
};

// The quit signal: one event counter that every run polls, set once and never cleared.
std::atomic<bool> g_stopping{false};
int stop_fd() {
  static int fd = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  return fd;
}

// Detached children not yet reaped.
std::mutex g_detached_mu;
std::vector<pid_t> g_detached;

void reap_ended_detached() {
  std::lock_guard lk(g_detached_mu);
  std::erase_if(g_detached, [](pid_t pid) {
    int status = 0;
    pid_t r = ::waitpid(pid, &status, WNOHANG);
    return r == pid || (r < 0 && errno == ECHILD);
  });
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

std::vector<char*> argv_of(const std::string& program, const std::vector<std::string>& args) {
  std::vector<char*> argv;
  argv.push_back(const_cast<char*>(program.c_str()));
  for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  return argv;
}

// --- Starting a child.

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

// What the keeper's first word said, or what ended the wait for it.
struct StartWord {
  enum What { Running, Failed, KeeperEnded, TimedOut, Cancelled } what;
  int err = 0;  // for Failed: why the command could not start
};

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

// Whether the group `pgid` has a member that is not a zombie.
bool group_has_members(pid_t pgid) {
  bool found = false;
  for_each_process([&](const ProcStat& p) {
    found = p.pgrp == pgid && p.state != 'Z';
    return !found;
  });
  return found;
}

// Ends what is left of a contained command's group (its id is the keeper's, whose unreaped
// zombie holds it): TERM and CONT, until `until` for the group to empty, then KILL.
void end_group(pid_t pgid, Clock::time_point until) {
  ::kill(-pgid, SIGTERM);
  ::kill(-pgid, SIGCONT);
  while (group_has_members(pgid) && Clock::now() < until) ::usleep(10'000);
  ::kill(-pgid, SIGKILL);
}

// A stop request to a keeper, which ends all it runs; one stopped from outside runs again.
void ask_keeper_to_stop(pid_t keeper) {
  ::kill(keeper, SIGTERM);
  ::kill(keeper, SIGCONT);
}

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

// Keepers of long-lived children, told to stop at quit. The owner forgets a keeper before
// reaping it, so no other process (or its group) is ever signalled.
struct LongLived {
  pid_t keeper;
  milliseconds grace;
};
std::mutex g_long_lived_mu;
std::vector<LongLived> g_long_lived;

void adopt_keeper(pid_t keeper, milliseconds grace) {
  std::lock_guard lk(g_long_lived_mu);
  g_long_lived.push_back({keeper, grace});
  // Adopted after the quit began: it goes at once.
  if (stopping()) ask_keeper_to_stop(keeper);
}

void forget_keeper(pid_t keeper) {
  std::lock_guard lk(g_long_lived_mu);
  std::erase_if(g_long_lived, [&](const LongLived& l) { return l.keeper == keeper; });
}

}  // namespace

bool stopping() { return g_stopping.load(); }

int quit_fd() { return stop_fd(); }

void stop_all() {
  if (!g_stopping.exchange(true)) {
    std::uint64_t one = 1;
    if (stop_fd() >= 0) (void)!::write(stop_fd(), &one, sizeof one);
  }
  {
    // A keeper ends all its command started, on its own, even after this program has ended.
    std::lock_guard lk(g_long_lived_mu);
    for (const auto& l : g_long_lived) ask_keeper_to_stop(l.keeper);
  }
  reap_ended_detached();
}

void reap_long_lived(Clock::time_point deadline) {
  std::vector<LongLived> keepers;
  {
    std::lock_guard lk(g_long_lived_mu);
    keepers.swap(g_long_lived);
  }
  milliseconds grace{0};
  for (const auto& l : keepers) {
    auto left = std::max(milliseconds(0), std::chrono::duration_cast<milliseconds>(deadline - Clock::now()));
    Fd pidfd(pidfd_of(l.keeper));
    if (!wait_ended(l.keeper, pidfd.fd, left)) ::kill(l.keeper, SIGKILL);
    grace = std::max(grace, l.grace);
  }
  // What a killed keeper left of its command's group gets TERM and the grace time too, within
  // the deadline; then every group is killed before its keeper is reaped.
  for (const auto& l : keepers) {
    ::kill(-l.keeper, SIGTERM);
    ::kill(-l.keeper, SIGCONT);
  }
  const auto until = std::min(deadline, Clock::now() + grace);
  auto any_left = [&] {
    return std::any_of(keepers.begin(), keepers.end(), [](const LongLived& l) { return group_has_members(l.keeper); });
  };
  while (Clock::now() < until && any_left()) ::usleep(10'000);
  for (const auto& l : keepers) {
    ::kill(-l.keeper, SIGKILL);
    reap(l.keeper);
  }
}

Result<Output> run(const Command& cmd) {
  if (stopping()) return fail("the program is quitting");
  int p[2];
  if (::pipe2(p, O_CLOEXEC) != 0) return fail(std::strerror(errno));
  Fd out_r(p[0]), out_w(p[1]);
  if (::pipe2(p, O_CLOEXEC) != 0) return fail(std::strerror(errno));
  Fd err_r(p[0]), err_w(p[1]);

  auto started = start_child(cmd, -1, out_w.fd, err_w.fd);
  if (!started) return std::move(started).take_error();
  Fd keeper_status(started->status_fd);
  out_w.close();
  err_w.close();
  Fd pidfd(pidfd_of(started->pid));
  Lead lead{started->pid, pidfd.fd, keeper_status.fd, cmd.term_grace};
  const pid_t pid = lead.pid;

  // Whatever ends this function, a throwing callback included, stops and reaps the child.
  struct Guard {
    Lead& lead;
    bool reaped = false;
    ~Guard() {
      if (!reaped) stop_and_reap(lead);
    }
  } guard{lead};

  Output result;
  const auto start = Clock::now();
  const auto deadline = start + cmd.timeout;
  auto last_data = start;
  std::vector<char> buf(std::max<std::size_t>(cmd.read_size, 1));
  bool ended = false;
  bool stop = false;
  // Once a killed keeper's group is ended, what still holds the outputs left the group: out of
  // reach, so they are read only for the grace time more.
  auto lost_until = Clock::time_point::max();

  auto finish_early = [&](Ending why) {
    result.ending = why;
    stop = true;
  };

  if (lead.contained()) {
    // A keeper killed before its word is seen ending in the loop below.
    const StartWord word = await_start(lead.status_fd, deadline, cmd.cancel.get());
    if (word.what == StartWord::Failed) {
      guard.reaped = true;
      lead.keeper_checked = true;  // it ends by itself, with nothing started
      stop_and_reap(lead);
      return fail(std::strerror(word.err));
    }
    if (word.what == StartWord::TimedOut) finish_early(Ending::TimedOut);
    if (word.what == StartWord::Cancelled) finish_early(Ending::Cancelled);
  }

  while (!stop && !(ended && out_r.fd < 0 && err_r.fd < 0)) {
    if (cmd.cancel && cmd.cancel->cancelled()) {
      finish_early(Ending::Cancelled);
      break;
    }
    auto now = Clock::now();
    auto until = std::min(deadline, lost_until);
    if (cmd.idle_timeout.count() > 0) until = std::min(until, last_data + cmd.idle_timeout);
    auto left = std::chrono::duration_cast<milliseconds>(until - now);
    if (left.count() <= 0) {
      if (until == lost_until) break;
      result.went_idle = until < deadline;
      finish_early(Ending::TimedOut);
      break;
    }
    if (cmd.cancel) left = std::min(left, kCancelTick);
    if (pidfd.fd < 0 && !ended) left = std::min(left, milliseconds(20));

    pollfd fds[4] = {
        {out_r.fd, POLLIN, 0}, {err_r.fd, POLLIN, 0}, {ended ? -1 : pidfd.fd, POLLIN, 0}, {stop_fd(), POLLIN, 0}};
    int n = ::poll(fds, 4, static_cast<int>(std::max<long long>(left.count(), 1)));
    if (n < 0) {
      if (errno == EINTR) continue;
      result.failure = std::strerror(errno);
      finish_early(Ending::ReadFailed);
      break;
    }
    if (fds[3].revents || stopping()) {
      finish_early(Ending::Cancelled);
      break;
    }
    for (int i = 0; i < 2 && !stop; ++i) {
      Fd& fd = i == 0 ? out_r : err_r;
      if (fd.fd < 0 || fds[i].revents == 0) continue;
      ssize_t got = ::read(fd.fd, buf.data(), buf.size());
      if (got < 0 && (errno == EINTR || errno == EAGAIN)) continue;
      if (got < 0) {
        result.failure = std::strerror(errno);
        finish_early(Ending::ReadFailed);
        break;
      }
      if (got == 0) {
        fd.close();
        continue;
      }
      last_data = Clock::now();
      std::string_view piece(buf.data(), static_cast<std::size_t>(got));
      if (i == 0 && cmd.on_stdout) {
        result.out_total += piece.size();
        if (!cmd.on_stdout(piece)) finish_early(Ending::OutputCap);
        continue;
      }
      std::string& kept = i == 0 ? result.out : result.err;
      std::size_t& total = i == 0 ? result.out_total : result.err_total;
      const std::size_t cap = i == 0 ? cmd.out_cap : cmd.err_cap;
      total += piece.size();
      if (kept.size() < cap) kept.append(piece.substr(0, cap - kept.size()));
      if (total > cap && cmd.stop_at_cap) finish_early(Ending::OutputCap);
    }
    if (!ended && (fds[2].revents || pidfd.fd < 0)) {
      ended = has_ended(pid);
      if (ended && end_if_lost(lead)) {
        result.keeper_lost = true;
        lost_until = Clock::now() + cmd.term_grace;
      }
    }
  }

  guard.reaped = true;
  if (stop) {
    // The whole group: a child's own children must not outlive the run, nor hold its pipes.
    stop_and_reap(lead);
    result.exit_code = -1;
    return result;
  }
  // What the child left running in its group ends with it, while its id still holds the group.
  ::kill(-pid, SIGKILL);
  const int status = reap(pid);
  result.ending = Ending::Exited;
  result.stop_signal = lead.stopped_by;
  // A keeper ends as its command did; one that was killed tells nothing of the command.
  if (WIFEXITED(status)) result.exit_code = WEXITSTATUS(status);
  else if (WIFSIGNALED(status) && !result.keeper_lost) result.signal = WTERMSIG(status);
  return result;
}

// --- Long-lived children.

namespace {

Lead lead_of(pid_t pid, int pidfd, int status_fd, milliseconds grace, bool checked) {
  Lead lead{pid, pidfd, status_fd, grace};
  lead.keeper_checked = checked;
  return lead;
}

}  // namespace

Result<Child> Child::start(const Command& cmd) {
  if (stopping()) return fail("the program is quitting");
  int p[2];
  if (::pipe2(p, O_CLOEXEC) != 0) return fail(std::strerror(errno));
  Fd in_r(p[0]), in_w(p[1]);
  if (::pipe2(p, O_CLOEXEC) != 0) return fail(std::strerror(errno));
  Fd out_r(p[0]), out_w(p[1]);
  Command contained = cmd;
  contained.contain = true;
  auto started = start_child(contained, in_r.fd, out_w.fd, -1);
  if (!started) return std::move(started).take_error();
  // Until it is adopted below, a child that fails is stopped and reaped here.
  Child child;
  child.pid_ = started->pid;
  child.status_fd_ = started->status_fd;
  child.pidfd_ = pidfd_of(child.pid_);
  child.in_fd_ = std::exchange(in_w.fd, -1);
  // Only our end: the child's reads still block.
  ::fcntl(child.in_fd_, F_SETFL, ::fcntl(child.in_fd_, F_GETFL) | O_NONBLOCK);
  child.out_fd_ = std::exchange(out_r.fd, -1);
  child.grace_ = cmd.term_grace;
  const StartWord word = await_start(child.status_fd_, Clock::now() + cmd.timeout, cmd.cancel.get());
  switch (word.what) {
    case StartWord::Running: break;
    case StartWord::Failed:
      child.keeper_checked_ = true;  // it ends by itself, with nothing started
      return fail(std::strerror(word.err));
    case StartWord::KeeperEnded: return fail("the program's command keeper ended before starting the command");
    case StartWord::TimedOut: return fail("the program's command keeper did not start the command in time");
    case StartWord::Cancelled: return fail(stopping() ? "the program is quitting" : "Cancelled");
  }
  adopt_keeper(child.pid_, child.grace_);
  return child;
}

Child::Child(Child&& o) noexcept
    : pid_(std::exchange(o.pid_, -1)),
      pidfd_(std::exchange(o.pidfd_, -1)),
      in_fd_(std::exchange(o.in_fd_, -1)),
      out_fd_(std::exchange(o.out_fd_, -1)),
      status_fd_(std::exchange(o.status_fd_, -1)),
      keeper_checked_(o.keeper_checked_),
      grace_(o.grace_) {}

Child& Child::operator=(Child&& o) noexcept {
  if (this != &o) {
    stop();
    pid_ = std::exchange(o.pid_, -1);
    pidfd_ = std::exchange(o.pidfd_, -1);
    in_fd_ = std::exchange(o.in_fd_, -1);
    out_fd_ = std::exchange(o.out_fd_, -1);
    status_fd_ = std::exchange(o.status_fd_, -1);
    keeper_checked_ = o.keeper_checked_;
    grace_ = o.grace_;
  }
  return *this;
}

Child::~Child() { stop(); }

int Child::write(std::string_view bytes, Clock::time_point deadline, const http::CancelToken* cancel, int stop_fd) {
  if (in_fd_ < 0) return EBADF;
  // SIGPIPE is held back on this thread only; one raised by this write is taken off again.
  sigset_t pipe_only, old, pending;
  sigemptyset(&pipe_only);
  sigaddset(&pipe_only, SIGPIPE);
  ::pthread_sigmask(SIG_BLOCK, &pipe_only, &old);
  sigpending(&pending);
  const bool was_pending = sigismember(&pending, SIGPIPE);
  int err = 0;
  // Our end of the pipe does not block: a child that stops reading is waited for only as long
  // as the caller allows.
  while (!bytes.empty() && err == 0) {
    ssize_t n = ::write(in_fd_, bytes.data(), bytes.size());
    if (n > 0) {
      bytes.remove_prefix(static_cast<std::size_t>(n));
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && errno != EAGAIN) {
      err = errno;
      break;
    }
    auto left = std::chrono::duration_cast<milliseconds>(deadline - Clock::now());
    if (cancel && cancel->cancelled()) err = ECANCELED;
    else if (left.count() <= 0) err = ETIMEDOUT;
    if (err != 0) break;
    if (cancel) left = std::min(left, kCancelTick);
    pollfd p[4] = {{in_fd_, POLLOUT, 0}, {quit_fd(), POLLIN, 0}, {keeper_fd(), POLLIN, 0}, {stop_fd, POLLIN, 0}};
    if (::poll(p, 4, static_cast<int>(std::max<long long>(left.count(), 1))) < 0 && errno != EINTR) {
      err = errno;
    } else if (p[1].revents || p[3].revents || stopping()) {
      err = ECANCELED;
    } else if (p[2].revents) {
      // The keeper has ended: what runs below it, if anything, is left to end_if_keeper_lost().
      err = ESRCH;
    }
  }
  if (err == EPIPE && !was_pending) {
    timespec zero{};
    while (::sigtimedwait(&pipe_only, nullptr, &zero) < 0 && errno == EINTR) {
    }
  }
  ::pthread_sigmask(SIG_SETMASK, &old, nullptr);
  return err;
}

void Child::signal_stop() const {
  if (pid_ > 0) ask_keeper_to_stop(pid_);
}

bool Child::end_if_keeper_lost() {
  if (pid_ <= 0) return false;
  Lead lead = lead_of(pid_, pidfd_, status_fd_, grace_, keeper_checked_);
  const bool lost = end_if_lost(lead);
  keeper_checked_ = lead.keeper_checked;
  return lost;
}

void Child::stop() {
  for (int* fd : {&in_fd_, &out_fd_})
    if (*fd >= 0) ::close(std::exchange(*fd, -1));
  if (pid_ > 0) {
    forget_keeper(pid_);
    Lead lead = lead_of(pid_, pidfd_, status_fd_, grace_, keeper_checked_);
    stop_and_reap(lead);
    pid_ = -1;
  }
  for (int* fd : {&pidfd_, &status_fd_})
    if (*fd >= 0) ::close(std::exchange(*fd, -1));
}

Status start_detached(const std::string& program, const std::vector<std::string>& args) {
  reap_ended_detached();
  if (stopping()) return fail("the program is quitting");
  ChildFds fds;
  if (Status s = fds.give({-1, -1, -1}); !s) return s;
  posix_spawnattr_t attr;
  posix_spawnattr_init(&attr);
  reset_signals(attr);
  posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSID | POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
  auto argv = argv_of(program, args);
  pid_t pid = -1;
  int rc = spawn(pid, program, argv.data(), environ, fds.actions(), &attr);
  posix_spawnattr_destroy(&attr);
  if (rc != 0) return fail(std::strerror(rc));
  std::lock_guard lk(g_detached_mu);
  g_detached.push_back(pid);
  return {};
}

}  // namespace orlo::proc
