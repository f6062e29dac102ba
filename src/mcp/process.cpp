#include "mcp/process.hpp"

#include "util/child_process.hpp"
#include "util/write_all.hpp"

#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstring>

extern char** environ;

namespace orlo::mcp {

namespace {

std::string sys_error(int err) { return std::strerror(err) + std::string(" (os error ") + std::to_string(err) + ")"; }

// The process's environment with `env` laid over it, as NAME=value texts.
std::vector<std::string> merged_environment(const std::map<std::string, std::string>& env) {
  std::vector<std::string> out;
  for (char** e = environ; e && *e; ++e) {
    std::string_view entry(*e);
    auto eq = entry.find('=');
    std::string name(entry.substr(0, eq));
    if (!env.contains(name)) out.emplace_back(entry);
  }
  for (const auto& [k, v] : env) out.push_back(k + "=" + v);
  return out;
}

}  // namespace

Result<ChildProcess> ChildProcess::spawn(const std::string& program, const std::vector<std::string>& args,
                                         const std::map<std::string, std::string>& env) {
  // A child that exits while we write must not end this process.
  std::signal(SIGPIPE, SIG_IGN);
  int in_pipe[2], out_pipe[2];
  if (::pipe2(in_pipe, O_CLOEXEC) != 0) return fail(sys_error(errno));
  if (::pipe2(out_pipe, O_CLOEXEC) != 0) {
    int err = errno;
    ::close(in_pipe[0]);
    ::close(in_pipe[1]);
    return fail(sys_error(err));
  }

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, in_pipe[0], STDIN_FILENO);
  posix_spawn_file_actions_adddup2(&actions, out_pipe[1], STDOUT_FILENO);
  posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);

  std::vector<std::string> env_texts = merged_environment(env);
  std::vector<char*> envp;
  for (auto& e : env_texts) envp.push_back(e.data());
  envp.push_back(nullptr);
  std::vector<std::string> argv_texts;
  argv_texts.push_back(program);
  argv_texts.insert(argv_texts.end(), args.begin(), args.end());
  std::vector<char*> argv;
  for (auto& a : argv_texts) argv.push_back(a.data());
  argv.push_back(nullptr);

  // A group of its own, so that a stop or the quit also ends what the server started (a
  // grandchild would otherwise keep its pipes open); the signals we ignore are reset.
  posix_spawnattr_t attr;
  posix_spawnattr_init(&attr);
  proc::reset_signals(attr);
  posix_spawnattr_setpgroup(&attr, 0);
  posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETPGROUP | POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
  pid_t pid = -1;
  int rc = posix_spawnp(&pid, program.c_str(), &actions, &attr, argv.data(), envp.data());
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attr);
  ::close(in_pipe[0]);
  ::close(out_pipe[1]);
  if (rc != 0) {
    ::close(in_pipe[1]);
    ::close(out_pipe[0]);
    return fail(sys_error(rc));
  }
  proc::adopt_group(pid);
  ChildProcess child;
  child.pid_ = pid;
  child.in_fd_ = in_pipe[1];
  child.out_fd_ = out_pipe[0];
  return child;
}

ChildProcess::ChildProcess(ChildProcess&& o) noexcept
    : pid_(std::exchange(o.pid_, -1)),
      in_fd_(std::exchange(o.in_fd_, -1)),
      out_fd_(std::exchange(o.out_fd_, -1)),
      pending_(std::move(o.pending_)),
      eof_(o.eof_) {}

ChildProcess& ChildProcess::operator=(ChildProcess&& o) noexcept {
  if (this != &o) {
    kill_and_reap();
    pid_ = std::exchange(o.pid_, -1);
    in_fd_ = std::exchange(o.in_fd_, -1);
    out_fd_ = std::exchange(o.out_fd_, -1);
    pending_ = std::move(o.pending_);
    eof_ = o.eof_;
  }
  return *this;
}

ChildProcess::~ChildProcess() { kill_and_reap(); }

void ChildProcess::close_fds() {
  if (in_fd_ >= 0) ::close(in_fd_);
  if (out_fd_ >= 0) ::close(out_fd_);
  in_fd_ = out_fd_ = -1;
}

void ChildProcess::kill_and_reap() {
  close_fds();
  if (pid_ <= 0) return;
  // The group goes while its leader is not yet reaped and still holds the group's id.
  proc::forget_group(pid_);
  ::kill(-pid_, SIGKILL);
  int status = 0;
  while (::waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
  }
  pid_ = -1;
}

void ChildProcess::signal_kill() const {
  if (pid_ > 0) ::kill(-pid_, SIGKILL);
}

Status ChildProcess::write_all(std::string_view bytes) {
  if (in_fd_ < 0) return fail(sys_error(EBADF));
  if (int err = orlo::write_all(in_fd_, bytes); err != 0) return fail(sys_error(err));
  return {};
}

Result<std::optional<std::string>> ChildProcess::read_line(std::chrono::steady_clock::time_point deadline,
                                                          std::size_t max_line) {
  char buf[8192];
  for (;;) {
    if (auto nl = pending_.find('\n'); nl != std::string::npos) {
      std::string line = pending_.substr(0, nl);
      pending_.erase(0, nl + 1);
      return std::optional<std::string>(std::move(line));
    }
    if (eof_ || out_fd_ < 0) {
      if (pending_.empty()) return std::optional<std::string>();
      return std::optional<std::string>(std::exchange(pending_, {}));
    }
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) return fail("timed out");
    // The quit signal ends the wait too: a quitting program does not wait for a slow server.
    pollfd pfd[2] = {{out_fd_, POLLIN, 0}, {proc::quit_fd(), POLLIN, 0}};
    int rc = ::poll(pfd, 2, static_cast<int>(std::min<long long>(left.count(), 1'000'000)));
    if (rc < 0) {
      if (errno == EINTR) continue;
      return fail(sys_error(errno));
    }
    if (pfd[1].revents || proc::stopping()) return fail("the program is quitting");
    if (rc == 0 || !pfd[0].revents) continue;
    ssize_t n = ::read(out_fd_, buf, sizeof buf);
    if (n < 0) {
      if (errno == EINTR || errno == EAGAIN) continue;
      return fail(sys_error(errno));
    }
    if (n == 0) eof_ = true;
    pending_.append(buf, static_cast<std::size_t>(n));
    // A line without an end must not grow without bound.
    if (pending_.find('\n', pending_.size() - static_cast<std::size_t>(n)) == std::string::npos &&
        pending_.size() > max_line) {
      pending_.clear();
      eof_ = true;
      return fail("a line exceeds " + std::to_string(max_line) + " bytes");
    }
  }
}

}  // namespace orlo::mcp
