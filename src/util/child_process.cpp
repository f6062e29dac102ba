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
#include "util/write_all.hpp"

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

// Groups of long-lived children, killed at quit.
std::mutex g_groups_mu;
std::vector<pid_t> g_groups;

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

int reap(pid_t pid) {
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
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
// group of its own; a contained command starts under a keeper, whose failed start of the
// command is reported here.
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
  init_group_leader(attr);
  pid_t pid = -1;
  int rc = spawn(pid, program, argv.data(), envp_used, fds.actions(), &attr);
  posix_spawnattr_destroy(&attr);
  if (rc != 0) return fail(std::strerror(rc));
  if (!cmd.contain) return Started{pid};
  status_w.close();
  int word = 0;
  ssize_t n;
  while ((n = ::read(status_r.fd, &word, sizeof word)) < 0 && errno == EINTR) {
  }
  if (n == static_cast<ssize_t>(sizeof word)) {
    if (word == 0) return Started{pid, std::exchange(status_r.fd, -1)};
    reap(pid);
    return fail(std::strerror(word));
  }
  // A keeper killed before its word may have started the command in its group.
  ::kill(-pid, SIGKILL);
  reap(pid);
  return fail("the program's command keeper ended before starting the command");
}

// After the keeper has ended (its zombie still holds the group's id): true when it ended all it
// ran and said so on its status descriptor, false when it was killed.
bool keeper_finished(int status_fd) {
  int word = 0;
  ssize_t n;
  while ((n = ::read(status_fd, &word, sizeof word)) < 0 && errno == EINTR) {
  }
  return n == static_cast<ssize_t>(sizeof word) && word == kKeeperFinished;
}

// Whether the group `pgid` has a member besides its leader that is not a zombie.
bool group_has_members(pid_t pgid) {
  bool found = false;
  for_each_process([&](const ProcStat& p) {
    found = p.pgrp == pgid && p.pid != pgid && p.state != 'Z';
    return !found;
  });
  return found;
}

// A killed keeper left what it ran in its group: the runner ends that group itself (TERM, up to
// the grace time for it to empty, KILL). Only while the keeper is not reaped: its zombie holds
// the group's id, so the group is still the command's.
void end_keeperless_group(pid_t keeper, milliseconds grace) {
  ::kill(-keeper, SIGTERM);
  const auto until = Clock::now() + grace;
  while (group_has_members(keeper) && Clock::now() < until) ::usleep(10'000);
  ::kill(-keeper, SIGKILL);
}

// Stops a child's group (TERM, the grace time, KILL) and reaps the child. A keeper gets the
// grace time for what is below it, and a margin.
void stop_and_reap(pid_t pid, int pidfd, milliseconds grace, bool contained) {
  ::kill(-pid, SIGTERM);
  if (!wait_ended(pid, pidfd, contained ? grace + kKeeperMargin : grace)) ::kill(-pid, SIGKILL);
  // Members that ignored TERM go too, while the leader's id still holds the group.
  ::kill(-pid, SIGKILL);
  reap(pid);
}

// Groups of long-lived children (keepers), told to stop at quit. The owner forgets a group
// before reaping its leader, so no other process's group is ever signalled.
void adopt_group(pid_t leader) {
  std::lock_guard lk(g_groups_mu);
  g_groups.push_back(leader);
  // Adopted after the quit began: it goes at once.
  if (stopping()) ::kill(-leader, SIGTERM);
}

void forget_group(pid_t leader) {
  std::lock_guard lk(g_groups_mu);
  std::erase(g_groups, leader);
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
    std::lock_guard lk(g_groups_mu);
    for (pid_t leader : g_groups) ::kill(-leader, SIGTERM);
  }
  reap_ended_detached();
}

void reap_long_lived(Clock::time_point deadline) {
  std::vector<pid_t> leaders;
  {
    std::lock_guard lk(g_groups_mu);
    leaders.swap(g_groups);
  }
  for (pid_t leader : leaders) {
    auto left = std::max(milliseconds(0), std::chrono::duration_cast<milliseconds>(deadline - Clock::now()));
    Fd pidfd(pidfd_of(leader));
    if (!wait_ended(leader, pidfd.fd, left)) ::kill(-leader, SIGKILL);
    reap(leader);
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
  const pid_t pid = started->pid;
  Fd keeper_status(started->status_fd);
  out_w.close();
  err_w.close();
  Fd pidfd(pidfd_of(pid));

  // Whatever ends this function, a throwing callback included, stops and reaps the child.
  struct Guard {
    pid_t pid;
    int pidfd;
    milliseconds grace;
    bool contained;
    bool reaped = false;
    ~Guard() {
      if (!reaped) stop_and_reap(pid, pidfd, grace, contained);
    }
  } guard{pid, pidfd.fd, cmd.term_grace, cmd.contain};

  Output result;
  const auto start = Clock::now();
  const auto deadline = start + cmd.timeout;
  auto last_data = start;
  std::vector<char> buf(std::max<std::size_t>(cmd.read_size, 1));
  bool ended = false;
  bool stop = false;

  auto finish_early = [&](Ending why) {
    result.ending = why;
    stop = true;
  };

  while (!stop && !(ended && out_r.fd < 0 && err_r.fd < 0)) {
    if (cmd.cancel && cmd.cancel->cancelled()) {
      finish_early(Ending::Cancelled);
      break;
    }
    auto now = Clock::now();
    auto until = deadline;
    if (cmd.idle_timeout.count() > 0) until = std::min(until, last_data + cmd.idle_timeout);
    auto left = std::chrono::duration_cast<milliseconds>(until - now);
    if (left.count() <= 0) {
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
      if (ended && cmd.contain && !keeper_finished(keeper_status.fd)) {
        result.keeper_lost = true;
        end_keeperless_group(pid, cmd.term_grace);
      }
    }
  }

  guard.reaped = true;
  if (stop) {
    // The whole group: a child's own children must not outlive the run, nor hold its pipes.
    stop_and_reap(pid, pidfd.fd, cmd.term_grace, cmd.contain);
    result.exit_code = -1;
    return result;
  }
  // What the child left running in its group ends with it, while its id still holds the group.
  ::kill(-pid, SIGKILL);
  result.exit_code = reap(pid);
  result.ending = Ending::Exited;
  return result;
}

// --- Long-lived children.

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
  adopt_group(started->pid);
  Child child;
  child.pid_ = started->pid;
  child.status_fd_ = started->status_fd;
  child.pidfd_ = pidfd_of(child.pid_);
  child.in_fd_ = std::exchange(in_w.fd, -1);
  child.out_fd_ = std::exchange(out_r.fd, -1);
  child.grace_ = cmd.term_grace;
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

int Child::write(std::string_view bytes) {
  if (in_fd_ < 0) return EBADF;
  // SIGPIPE is held back on this thread only; one raised by this write is taken off again.
  sigset_t pipe_only, old, pending;
  sigemptyset(&pipe_only);
  sigaddset(&pipe_only, SIGPIPE);
  ::pthread_sigmask(SIG_BLOCK, &pipe_only, &old);
  sigpending(&pending);
  const bool was_pending = sigismember(&pending, SIGPIPE);
  int err = write_all(in_fd_, bytes);
  if (err == EPIPE && !was_pending) {
    timespec zero{};
    while (::sigtimedwait(&pipe_only, nullptr, &zero) < 0 && errno == EINTR) {
    }
  }
  ::pthread_sigmask(SIG_SETMASK, &old, nullptr);
  return err;
}

void Child::signal_stop() const {
  if (pid_ > 0) ::kill(-pid_, SIGTERM);
}

bool Child::end_if_keeper_lost() {
  if (pid_ <= 0 || status_fd_ < 0 || keeper_checked_) return false;
  keeper_checked_ = true;
  if (keeper_finished(status_fd_)) return false;
  end_keeperless_group(pid_, grace_);
  return true;
}

void Child::stop() {
  for (int* fd : {&in_fd_, &out_fd_})
    if (*fd >= 0) ::close(std::exchange(*fd, -1));
  if (pid_ > 0) {
    forget_group(pid_);
    stop_and_reap(pid_, pidfd_, grace_, true);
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
