/*
 * Runs a program directly, without a shell, and returns its exit code, its two output streams and
 * whether the time limit ended it. run_captured spawns the child with one pipe per stream, reads
 * both pipes in a single poll loop until both are closed or the deadline passes, and reaps the
 * child after that. Reading them together matters: a child that fills one pipe would block for
 * good if the parent were waiting on the other.
 */
#include "cloud/child_process.hpp"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "util/unicode.hpp"

extern char** environ;

namespace orlo::cloud {

namespace {

using Clock = std::chrono::steady_clock;

struct Pipe {
  int fd[2] = {-1, -1};
  ~Pipe() {
    for (int f : fd)
      if (f >= 0) ::close(f);
  }
  // Resets the slot to -1 so that the destructor does not close the same number again, which may
  // belong to another file by then.
  void close(int i) {
    if (fd[i] >= 0) ::close(fd[i]);
    fd[i] = -1;
  }
};

// The output of one stream: the first `max` bytes kept, the rest read and counted.
struct Sink {
  std::string kept;
  std::size_t total = 0;
  void add(const char* p, std::size_t n, std::size_t max) {
    total += n;
    // With max 10 and 8 bytes kept, a piece of 5 adds 2 bytes to `kept` but 5 to `total`;
    // comparing `total` with max later tells whether anything was cut.
    if (kept.size() < max) kept.append(p, std::min(n, max - kept.size()));
  }
  std::string text(std::size_t max) const {
    // The byte limit can fall inside a character, so the text is repaired here, once the pieces
    // are joined.
    std::string out = unicode::to_valid_utf8(kept);
    if (total > max) out += "\n[output cut after " + std::to_string(max) + " of " + std::to_string(total) + " bytes]";
    return out;
  }
};

// Waits again when a signal interrupts the wait. A child ended by a signal, as after a time-out,
// has no exit status and gives -1.
int wait_child(pid_t pid) {
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

}  // namespace

Result<CapturedRun> run_captured(const std::string& program, const std::vector<std::string>& args,
                                 const std::optional<std::string>& cwd, std::chrono::milliseconds limit,
                                 std::size_t max_bytes) {
  Pipe out, err;
  if (::pipe2(out.fd, O_CLOEXEC) != 0 || ::pipe2(err.fd, O_CLOEXEC) != 0) return fail(std::strerror(errno));

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_adddup2(&actions, out.fd[1], 1);
  posix_spawn_file_actions_adddup2(&actions, err.fd[1], 2);
  if (cwd) posix_spawn_file_actions_addchdir_np(&actions, cwd->c_str());

  posix_spawnattr_t attr;
  posix_spawnattr_init(&attr);
  sigset_t none, defaults;
  sigemptyset(&none);
  sigemptyset(&defaults);
  // An ignored signal stays ignored across exec, so SIGPIPE is set back to its default for the
  // child; the empty mask likewise drops whatever the calling thread has blocked.
  sigaddset(&defaults, SIGPIPE);
  posix_spawnattr_setsigmask(&attr, &none);
  posix_spawnattr_setsigdefault(&attr, &defaults);
  // Group 0 makes the child the leader of a new group whose id is its own pid; kill(-pid) below
  // depends on that.
  posix_spawnattr_setpgroup(&attr, 0);
  posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETPGROUP | POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);

  std::vector<char*> argv;
  argv.push_back(const_cast<char*>(program.c_str()));
  for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);

  pid_t pid = -1;
  const bool bare = program.find('/') == std::string::npos;
  int rc = bare ? ::posix_spawnp(&pid, program.c_str(), &actions, &attr, argv.data(), environ)
                : ::posix_spawn(&pid, program.c_str(), &actions, &attr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attr);
  if (rc != 0) return fail(std::strerror(rc));
  // The parent's copies of the write ends must go, or the reads would never see end of file.
  out.close(1);
  err.close(1);

  CapturedRun run;
  Sink sinks[2];
  const auto deadline = Clock::now() + limit;
  char buf[16384];
  while (out.fd[0] >= 0 || err.fd[0] >= 0) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    if (left <= 0) {
      run.timed_out = true;
      break;
    }
    pollfd fds[2] = {{out.fd[0], POLLIN, 0}, {err.fd[0], POLLIN, 0}};
    // Waiting at most a second at a time keeps the value within an int; the loop then checks the
    // deadline again.
    int n = ::poll(fds, 2, static_cast<int>(std::min<long long>(left, 1000)));
    if (n < 0 && errno != EINTR) break;
    for (int i = 0; i < 2; ++i) {
      // A hang-up can come with data still in the pipe, so it leads to a read, and a read of 0
      // closes the end. After an interrupted poll `revents` is still 0 and both streams are
      // skipped.
      if (fds[i].fd < 0 || !(fds[i].revents & (POLLIN | POLLHUP | POLLERR))) continue;
      ssize_t got = ::read(fds[i].fd, buf, sizeof buf);
      if (got > 0) {
        sinks[i].add(buf, static_cast<std::size_t>(got), max_bytes);
      } else if (got == 0 || errno != EINTR) {
        (i == 0 ? out : err).close(0);
      }
    }
  }
  // The whole group: a command's own children must not outlive the limit either.
  if (run.timed_out) ::kill(-pid, SIGKILL);
  run.exit_code = wait_child(pid);
  run.out = sinks[0].text(max_bytes);
  run.err = sinks[1].text(max_bytes);
  return run;
}

}  // namespace orlo::cloud
