#include "util/child_process.hpp"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/eventfd.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <mutex>

extern char** environ;

namespace orlo::proc {

namespace {

using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

// While a cancel token is set, the wait looks at it this often (the token has no wake-up).
constexpr milliseconds kCancelTick{50};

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

}  // namespace

void reset_signals(posix_spawnattr_t& attr) {
  sigset_t none, defaults;
  sigemptyset(&none);
  sigemptyset(&defaults);
  for (int s : {SIGPIPE, SIGTERM, SIGINT, SIGHUP, SIGQUIT, SIGCHLD}) sigaddset(&defaults, s);
  posix_spawnattr_setsigmask(&attr, &none);
  posix_spawnattr_setsigdefault(&attr, &defaults);
}

namespace {

int spawn(pid_t& pid, const std::string& program, char* const* argv, char* const* envp,
          posix_spawn_file_actions_t* actions, posix_spawnattr_t* attr) {
  // A name holding "/" is used as it is; a bare one is looked up on PATH.
  return program.find('/') == std::string::npos
             ? ::posix_spawnp(&pid, program.c_str(), actions, attr, argv, envp)
             : ::posix_spawn(&pid, program.c_str(), actions, attr, argv, envp);
}

}  // namespace

bool stopping() { return g_stopping.load(); }

int quit_fd() { return stop_fd(); }

void adopt_group(pid_t leader) {
  std::lock_guard lk(g_groups_mu);
  g_groups.push_back(leader);
  // Adopted after the quit began: it goes at once.
  if (stopping()) ::kill(-leader, SIGKILL);
}

void forget_group(pid_t leader) {
  std::lock_guard lk(g_groups_mu);
  std::erase(g_groups, leader);
}

void stop_all() {
  if (!g_stopping.exchange(true)) {
    std::uint64_t one = 1;
    if (stop_fd() >= 0) (void)!::write(stop_fd(), &one, sizeof one);
  }
  {
    std::lock_guard lk(g_groups_mu);
    for (pid_t leader : g_groups) ::kill(-leader, SIGKILL);
  }
  reap_ended_detached();
}

Result<Output> run(const Command& cmd) {
  if (stopping()) return fail("the program is quitting");
  int p[2];
  if (::pipe2(p, O_CLOEXEC) != 0) return fail(std::strerror(errno));
  Fd out_r(p[0]), out_w(p[1]);
  if (::pipe2(p, O_CLOEXEC) != 0) return fail(std::strerror(errno));
  Fd err_r(p[0]), err_w(p[1]);

  std::vector<std::string> env;
  std::vector<char*> envp;
  char* const* envp_used = environ;
  if (!cmd.env_set.empty() || !cmd.env_unset.empty()) {
    env = environment_for(cmd);
    for (auto& e : env) envp.push_back(e.data());
    envp.push_back(nullptr);
    envp_used = envp.data();
  }
  auto argv = argv_of(cmd.program, cmd.args);

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_adddup2(&actions, out_w.fd, 1);
  posix_spawn_file_actions_adddup2(&actions, err_w.fd, 2);
  if (!cmd.cwd.empty()) posix_spawn_file_actions_addchdir_np(&actions, cmd.cwd.c_str());
  posix_spawnattr_t attr;
  posix_spawnattr_init(&attr);
  reset_signals(attr);
  posix_spawnattr_setpgroup(&attr, 0);
  posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETPGROUP | POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
  pid_t pid = -1;
  int rc = spawn(pid, cmd.program, argv.data(), envp_used, &actions, &attr);
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attr);
  if (rc != 0) return fail(std::strerror(rc));
  out_w.close();
  err_w.close();
  Fd pidfd(pidfd_of(pid));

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

    pollfd fds[4] = {{out_r.fd, POLLIN, 0}, {err_r.fd, POLLIN, 0}, {ended ? -1 : pidfd.fd, POLLIN, 0},
                     {stop_fd(), POLLIN, 0}};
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
        cmd.on_stdout(piece);
        continue;
      }
      std::string& kept = i == 0 ? result.out : result.err;
      std::size_t& total = i == 0 ? result.out_total : result.err_total;
      const std::size_t cap = i == 0 ? cmd.out_cap : cmd.err_cap;
      total += piece.size();
      if (kept.size() < cap) kept.append(piece.substr(0, cap - kept.size()));
      if (total > cap && cmd.stop_at_cap) finish_early(Ending::OutputCap);
    }
    if (!ended && (fds[2].revents || pidfd.fd < 0)) ended = has_ended(pid);
  }

  if (stop) {
    // The whole group: a child's own children must not outlive the run, nor hold its pipes.
    ::kill(-pid, SIGTERM);
    if (!wait_ended(pid, pidfd.fd, cmd.term_grace)) ::kill(-pid, SIGKILL);
    // Members that ignored TERM go too, while the leader's id still holds the group.
    ::kill(-pid, SIGKILL);
    reap(pid);
    result.exit_code = -1;
    return result;
  }
  result.exit_code = reap(pid);
  result.ending = Ending::Exited;
  return result;
}

Status start_detached(const std::string& program, const std::vector<std::string>& args) {
  reap_ended_detached();
  if (stopping()) return fail("the program is quitting");
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  for (int fd = 0; fd <= 2; ++fd)
    posix_spawn_file_actions_addopen(&actions, fd, "/dev/null", fd ? O_WRONLY : O_RDONLY, 0);
  posix_spawnattr_t attr;
  posix_spawnattr_init(&attr);
  reset_signals(attr);
  posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSID | POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
  auto argv = argv_of(program, args);
  pid_t pid = -1;
  int rc = spawn(pid, program, argv.data(), environ, &actions, &attr);
  posix_spawnattr_destroy(&attr);
  posix_spawn_file_actions_destroy(&actions);
  if (rc != 0) return fail(std::strerror(rc));
  std::lock_guard lk(g_detached_mu);
  g_detached.push_back(pid);
  return {};
}

}  // namespace orlo::proc
