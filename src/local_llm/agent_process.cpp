#include "local_llm/agent_process.hpp"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <thread>

#include "util/unicode.hpp"

extern char** environ;

namespace orlo::local_llm {

namespace {

constexpr std::size_t kStderrKept = 4096;

struct Fd {
  int fd = -1;
  Fd() = default;
  explicit Fd(int f) : fd(f) {}
  Fd(const Fd&) = delete;
  ~Fd() { close(); }
  void close() {
    if (fd >= 0) ::close(fd);
    fd = -1;
  }
};

std::vector<char*> argv_of(const std::string& program, const std::vector<std::string>& args) {
  std::vector<char*> argv;
  argv.push_back(const_cast<char*>(program.c_str()));
  for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  return argv;
}

int spawn(pid_t& pid, const std::string& program, const std::vector<std::string>& args,
          posix_spawn_file_actions_t* actions, posix_spawnattr_t* attr) {
  auto argv = argv_of(program, args);
  bool bare = program.find('/') == std::string::npos;
  return bare ? ::posix_spawnp(&pid, program.c_str(), actions, attr, argv.data(), environ)
              : ::posix_spawn(&pid, program.c_str(), actions, attr, argv.data(), environ);
}

int reap(pid_t pid) {
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

void kill_and_reap(pid_t pid) {
  ::kill(pid, SIGKILL);
  reap(pid);
}

}  // namespace

Result<ProcessExit> run_process(const ProcessRun& run) {
  int out[2], err[2];
  if (::pipe2(out, O_CLOEXEC) != 0) return fail(std::strerror(errno));
  Fd out_r(out[0]), out_w(out[1]);
  if (::pipe2(err, O_CLOEXEC) != 0) return fail(std::strerror(errno));
  Fd err_r(err[0]), err_w(err[1]);

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_adddup2(&actions, out_w.fd, 1);
  posix_spawn_file_actions_adddup2(&actions, err_w.fd, 2);
  pid_t pid = -1;
  int rc = spawn(pid, run.program, run.args, &actions, nullptr);
  posix_spawn_file_actions_destroy(&actions);
  if (rc != 0) return fail(std::strerror(rc));
  out_w.close();
  err_w.close();

  ProcessExit result;
  std::vector<char> buf(std::max<std::size_t>(run.read_size, 1));
  pollfd fds[2] = {{out_r.fd, POLLIN, 0}, {err_r.fd, POLLIN, 0}};
  while (fds[0].fd >= 0 || fds[1].fd >= 0) {
    if (run.cancel && run.cancel->cancelled()) {
      kill_and_reap(pid);
      return fail("Cancelled");
    }
    int n = ::poll(fds, 2, 100);
    if (n < 0 && errno != EINTR) {
      std::string why = std::strerror(errno);
      kill_and_reap(pid);
      return fail(why);
    }
    for (int i = 0; i < 2 && n > 0; ++i) {
      if (fds[i].fd < 0 || fds[i].revents == 0) continue;
      ssize_t got = ::read(fds[i].fd, buf.data(), i == 0 ? buf.size() : buf.size());
      if (got < 0 && (errno == EINTR || errno == EAGAIN)) continue;
      if (got < 0) {
        std::string why = std::strerror(errno);
        kill_and_reap(pid);
        return fail(why);
      }
      if (got == 0) {
        fds[i].fd = -1;
        continue;
      }
      std::string_view piece(buf.data(), static_cast<std::size_t>(got));
      if (i == 0) {
        if (run.on_stdout) run.on_stdout(piece);
      } else if (result.stderr_head.size() < kStderrKept) {
        result.stderr_head.append(piece.substr(0, kStderrKept - result.stderr_head.size()));
      }
    }
  }
  result.exit_code = reap(pid);
  return result;
}

Status start_detached(const std::string& program, const std::vector<std::string>& args) {
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  for (int fd = 0; fd <= 2; ++fd)
    posix_spawn_file_actions_addopen(&actions, fd, "/dev/null", fd ? O_WRONLY : O_RDONLY, 0);
  posix_spawnattr_t attr;
  posix_spawnattr_init(&attr);
  posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSID);
  pid_t pid = -1;
  int rc = spawn(pid, program, args, &actions, &attr);
  posix_spawnattr_destroy(&attr);
  posix_spawn_file_actions_destroy(&actions);
  if (rc != 0) return fail(std::strerror(rc));
  std::thread([pid] { reap(pid); }).detach();
  return {};
}

std::string Utf8Pieces::take(std::string_view bytes) {
  carry_.append(bytes);
  // Look back over at most three bytes for the lead byte of an unfinished character.
  std::size_t keep = 0;
  for (std::size_t back = 1; back <= 3 && back <= carry_.size(); ++back) {
    auto c = static_cast<unsigned char>(carry_[carry_.size() - back]);
    if ((c & 0xC0) == 0x80) continue;  // a continuation byte: look further back
    std::size_t need = c >= 0xF0 ? 4 : c >= 0xE0 ? 3 : c >= 0xC0 ? 2 : 1;
    if (need > back) keep = back;
    break;
  }
  std::string ready = unicode::to_valid_utf8(std::string_view(carry_).substr(0, carry_.size() - keep));
  carry_.erase(0, carry_.size() - keep);
  return ready;
}

std::string Utf8Pieces::flush() {
  std::string rest = unicode::to_valid_utf8(carry_);
  carry_.clear();
  return rest;
}

std::string find_cli_executable(std::string_view name) {
  const char* home_env = std::getenv("HOME");
  std::string home = home_env && unicode::is_valid_utf8(home_env) ? home_env : "";
  std::string n(name);
  const std::string candidates[] = {"/opt/homebrew/bin/" + n, "/usr/local/bin/" + n, home + "/.local/bin/" + n,
                                    home + "/.npm-global/bin/" + n};
  for (const auto& c : candidates) {
    std::error_code ec;
    if (std::filesystem::exists(c, ec)) return c;
  }
  return n;
}

}  // namespace orlo::local_llm
