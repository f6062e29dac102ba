#pragma once
// The real executable started as a child in loopback mode: no display, a fresh data
// directory, standard output read until the address line. Killed and reaped on destruction.
// Header-only so that the benchmarks can use it too.
#include <fcntl.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

extern char** environ;

namespace orlo::testing {

// Starts the executable with `data_home` as the XDG data folder and no display (unless
// `extra_env` gives one); standard input is /dev/null, `captured` (standard output or error;
// with `with_stderr`, standard error too) goes to the returned pipe, and no other descriptor of
// the test reaches it. The program is killed when the thread that started it ends, so that a
// test killed at its time-out leaves no program running; tests start it from their own thread.
inline std::pair<pid_t, int> spawn_orlo(const std::string& executable, const std::vector<std::string>& args,
                                        const std::filesystem::path& data_home, int captured,
                                        const std::vector<std::string>& extra_env = {}, bool with_stderr = false) {
  std::vector<std::string> env;
  for (char** e = environ; *e; ++e) {
    std::string_view kv(*e);
    if (kv.starts_with("DISPLAY=") || kv.starts_with("WAYLAND_DISPLAY=") || kv.starts_with("XDG_DATA_HOME=")) continue;
    env.emplace_back(kv);
  }
  env.push_back("XDG_DATA_HOME=" + data_home.string());
  env.insert(env.end(), extra_env.begin(), extra_env.end());
  std::vector<std::string> argv_text{executable};
  argv_text.insert(argv_text.end(), args.begin(), args.end());
  std::vector<char*> argv, envp;
  for (auto& a : argv_text) argv.push_back(a.data());
  argv.push_back(nullptr);
  for (auto& e : env) envp.push_back(e.data());
  envp.push_back(nullptr);
  int out[2];
  if (::pipe2(out, O_CLOEXEC) != 0) throw std::runtime_error("pipe failed");
  const pid_t parent = ::getpid();
  const pid_t pid = ::fork();
  if (pid == 0) {
    // Only calls that are safe between fork and exec in a process with threads.
    if (::prctl(PR_SET_PDEATHSIG, SIGKILL) != 0 || ::getppid() != parent) ::_exit(127);
    const int in = ::open("/dev/null", O_RDONLY);
    if (in < 0 || ::dup2(in, STDIN_FILENO) < 0 || ::dup2(out[1], captured) < 0) ::_exit(127);
    if (with_stderr && ::dup2(out[1], STDERR_FILENO) < 0) ::_exit(127);
    if (captured != STDOUT_FILENO) {
      const int null_out = ::open("/dev/null", O_WRONLY);
      if (null_out < 0 || ::dup2(null_out, STDOUT_FILENO) < 0) ::_exit(127);
    }
    ::close_range(3, ~0U, 0);
    ::execve(executable.c_str(), argv.data(), envp.data());
    ::_exit(127);
  }
  const int err = errno;
  ::close(out[1]);
  if (pid < 0) {
    ::close(out[0]);
    throw std::runtime_error(std::string("fork failed: ") + std::strerror(err));
  }
  return {pid, out[0]};
}

class OrloProcess {
 public:
  // `data_home`: the XDG data folder to run with, kept afterwards; empty: a fresh temporary one,
  // removed when the process is stopped. `with_stderr`: standard error is read with standard
  // output, for `output()`.
  explicit OrloProcess(const std::string& executable, std::vector<std::string> args = {"--serve"},
                       std::chrono::milliseconds wait = std::chrono::seconds(20),
                       std::filesystem::path data_home = {}, bool with_stderr = false) {
    if (data_home.empty()) {
      char tmpl[] = "/tmp/orlo-loopback-XXXXXX";
      if (!::mkdtemp(tmpl)) throw std::runtime_error("mkdtemp failed");
      data_dir_ = tmpl;
      owns_data_dir_ = true;
    } else {
      data_dir_ = std::move(data_home);
    }

    auto [pid, fd] = spawn_orlo(executable, args, data_dir_, STDOUT_FILENO, {}, with_stderr);
    pid_ = pid;
    // Drain standard output for the whole life of the child, so it never blocks on a full pipe.
    reader_ = std::thread([this, fd = fd] {
      char buf[4096];
      for (;;) {
        ssize_t n = ::read(fd, buf, sizeof buf);
        if (n <= 0) break;
        std::lock_guard lk(mu_);
        output_.append(buf, static_cast<size_t>(n));
        cv_.notify_all();
      }
      ::close(fd);
      std::lock_guard lk(mu_);
      eof_ = true;
      cv_.notify_all();
    });

    std::unique_lock lk(mu_);
    const std::string lead = "ORLO Desktop: ";
    cv_.wait_for(lk, wait, [&] { return eof_ || output_.find('\n', output_.find(lead)) != std::string::npos; });
    auto at = output_.find(lead);
    auto nl = at == std::string::npos ? std::string::npos : output_.find('\n', at);
    if (nl == std::string::npos) {
      lk.unlock();
      stop();
      throw std::runtime_error("the program printed no address");
    }
    url_ = output_.substr(at + lead.size(), nl - at - lead.size());
    auto colon = url_.rfind(':');
    port_ = std::atoi(url_.c_str() + colon + 1);
    token_ = url_.substr(url_.find("token=") + 6);
  }

  ~OrloProcess() { stop(); }
  OrloProcess(const OrloProcess&) = delete;
  OrloProcess& operator=(const OrloProcess&) = delete;

  pid_t pid() const { return pid_; }
  const std::string& url() const { return url_; }
  const std::string& token() const { return token_; }
  int port() const { return port_; }
  std::string origin() const { return "http://127.0.0.1:" + std::to_string(port_); }

  // What the child has written so far.
  std::string output() {
    std::lock_guard lk(mu_);
    return output_;
  }

  // Resident memory of the child in KiB (VmRSS), or -1.
  long rss_kib() const {
    std::ifstream in("/proc/" + std::to_string(pid_) + "/status");
    std::string line;
    while (std::getline(in, line))
      if (line.rfind("VmRSS:", 0) == 0) return std::atol(line.c_str() + 6);
    return -1;
  }

  // False once the child has ended (it is then reaped here).
  bool running() {
    if (pid_ <= 0) return false;
    int status = 0;
    if (::waitpid(pid_, &status, WNOHANG) == 0) return true;
    pid_ = -1;
    return false;
  }

 private:
  void stop() {
    if (pid_ > 0) {
      ::kill(pid_, SIGTERM);
      int status = 0;
      auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
      while (::waitpid(pid_, &status, WNOHANG) == 0) {
        if (std::chrono::steady_clock::now() > deadline) {
          ::kill(pid_, SIGKILL);
          ::waitpid(pid_, &status, 0);
          break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
      }
      pid_ = -1;
    }
    if (reader_.joinable()) reader_.join();
    std::error_code ec;
    if (owns_data_dir_ && !data_dir_.empty()) std::filesystem::remove_all(data_dir_, ec);
  }

  pid_t pid_ = -1;
  std::filesystem::path data_dir_;
  bool owns_data_dir_ = false;
  std::string url_, token_;
  int port_ = 0;
  std::thread reader_;
  std::mutex mu_;
  std::condition_variable cv_;
  std::string output_;
  bool eof_ = false;
};

// Runs the executable to its end with `data_home` as the XDG data folder and no display;
// gives its exit status and what it wrote to standard error.
struct Finished {
  int status = -1;
  std::string stderr_text;
};

inline Finished run_to_exit(const std::string& executable, std::vector<std::string> args,
                            const std::filesystem::path& data_home, const std::vector<std::string>& extra_env = {}) {
  auto [pid, fd] = spawn_orlo(executable, args, data_home, STDERR_FILENO, extra_env);
  Finished out;
  char buf[4096];
  for (ssize_t n; (n = ::read(fd, buf, sizeof buf)) > 0;) out.stderr_text.append(buf, static_cast<size_t>(n));
  ::close(fd);
  int status = 0;
  ::waitpid(pid, &status, 0);
  out.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return out;
}

}  // namespace orlo::testing
