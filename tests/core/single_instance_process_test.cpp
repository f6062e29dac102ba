// The real executable, twice on one data folder: a later start hands over to the running one
// and ends, and a lock left by a killed instance does not block the next start.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>

#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>

#include <atomic>
#include <cstring>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <thread>

#include "support/orlo_process.hpp"
#include "support/temp_dir.hpp"

namespace {

using namespace std::chrono_literals;
using orlo::testing::OrloProcess;
namespace fs = std::filesystem;

TEST(SingleInstanceProcess, ALaterStartHandsOverAndAKilledInstanceBlocksNothing) {
  orlo::testing::TempDir dir;
  auto first = std::make_unique<OrloProcess>(ORLO_EXECUTABLE, std::vector<std::string>{"--serve"}, 20s, dir.path());
  const std::string data = (dir.path() / "ca.vantel.orlo-desktop").string();
  struct Case {
    const char* name;
    std::vector<std::string> args, env;
  };
  // The first serves without a window: a start that wants one is told where it is, too.
  const Case cases[] = {{"--serve", {"--serve"}, {}}, {"with a window", {}, {"DISPLAY=:65000"}}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto done = orlo::testing::run_to_exit(ORLO_EXECUTABLE, c.args, dir.path(), c.env);
    EXPECT_EQ(done.status, 1);
    EXPECT_NE(done.stderr_text.find("ORLO Desktop is already running for " + data + " at " + first->origin()),
              std::string::npos)
        << done.stderr_text;
    EXPECT_EQ(done.stderr_text.find(first->token()), std::string::npos) << "the token left the first instance";
    EXPECT_TRUE(first->running());
  }
  // The starts that handed over say so in the log they share with the first, which still runs.
  std::ifstream log_file(fs::path(data) / "logs" / "ORLO Desktop.log");
  const std::string log{std::istreambuf_iterator<char>(log_file), {}};
  EXPECT_NE(log.find("Handed over to the instance already running on this data folder"), std::string::npos) << log;
  EXPECT_EQ(log.find("Quitting"), std::string::npos) << log;

  // Killed: its lock and socket are left behind, and the next start takes them over.
  ASSERT_EQ(::kill(first->pid(), SIGKILL), 0);
  int status = 0;
  ASSERT_EQ(::waitpid(first->pid(), &status, 0), first->pid());
  EXPECT_FALSE(first->running());
  first.reset();
  OrloProcess next(ORLO_EXECUTABLE, {"--serve"}, 20s, dir.path());
  auto done = orlo::testing::run_to_exit(ORLO_EXECUTABLE, {"--serve"}, dir.path());
  EXPECT_EQ(done.status, 1);
  EXPECT_NE(done.stderr_text.find("already running for " + data + " at " + next.origin()), std::string::npos)
      << done.stderr_text;
}

// How often a thread of `pid` named `name` has been woken so far (its context switches).
long wake_ups(pid_t pid, const std::string& name) {
  for (const auto& task : fs::directory_iterator("/proc/" + std::to_string(pid) + "/task")) {
    std::ifstream comm(task.path() / "comm");
    std::string line;
    if (!std::getline(comm, line) || line != name) continue;
    std::ifstream status(task.path() / "status");
    long total = 0;
    for (std::string l; std::getline(status, l);)
      if (l.find("ctxt_switches:") != std::string::npos) total += std::stol(l.substr(l.find(':') + 1));
    return total;
  }
  return -1;
}

TEST(SingleInstanceProcess, AnIdleListenerSleepsUntilAStartOrTheQuit) {
  orlo::testing::TempDir dir;
  OrloProcess first(ORLO_EXECUTABLE, {"--serve"}, 20s, dir.path());
  const long before = wake_ups(first.pid(), "instance");
  ASSERT_GE(before, 0) << "no listener thread";
  // Idleness can only be seen over a while: a listener that looked every 100 ms would have
  // woken about ten times in it.
  std::this_thread::sleep_for(1s);
  EXPECT_LE(wake_ups(first.pid(), "instance") - before, 2);
  // A start still wakes it at once, and so does the quit.
  auto done = orlo::testing::run_to_exit(ORLO_EXECUTABLE, {"--serve"}, dir.path());
  EXPECT_NE(done.stderr_text.find("already running for"), std::string::npos) << done.stderr_text;
  ASSERT_EQ(::kill(first.pid(), SIGTERM), 0);
  const auto until = std::chrono::steady_clock::now() + 10s;
  while (first.running() && std::chrono::steady_clock::now() < until) std::this_thread::sleep_for(10ms);
  EXPECT_FALSE(first.running());
}

TEST(SingleInstanceProcess, AFolderThatHoldsNoSocketStillStartsOneInstance) {
  // Where the socket cannot be made (here a folder stands in its place, as on file systems
  // without sockets), the first start runs on its lock alone and a later one is refused.
  orlo::testing::TempDir dir;
  const auto data = dir.path() / "ca.vantel.orlo-desktop";
  std::filesystem::create_directories(data / "orlo-desktop.sock");
  { std::ofstream(data / "orlo-desktop.sock" / "kept"); }
  OrloProcess first(ORLO_EXECUTABLE, {"--serve"}, 20s, dir.path());
  ASSERT_TRUE(first.running());
  auto done = orlo::testing::run_to_exit(ORLO_EXECUTABLE, {"--serve"}, dir.path());
  EXPECT_EQ(done.status, 1);
  EXPECT_NE(done.stderr_text.find("ORLO Desktop is already running for " + data.string() + ", but it does not answer"),
            std::string::npos)
      << done.stderr_text;
  EXPECT_TRUE(first.running());
}

TEST(SingleInstanceProcess, AStartDuringTheQuitOfTheFirstTakesOver) {
  // Started just after the first was told to stop: it waits for the quit to end and serves,
  // rather than being told the first runs and then finding nothing running.
  orlo::testing::TempDir dir;
  for (int attempt = 0; attempt < 5; ++attempt) {
    SCOPED_TRACE(attempt);
    auto first = std::make_unique<OrloProcess>(ORLO_EXECUTABLE, std::vector<std::string>{"--serve"}, 20s, dir.path());
    ASSERT_EQ(::kill(first->pid(), SIGTERM), 0);
    OrloProcess next(ORLO_EXECUTABLE, {"--serve"}, 20s, dir.path());
    EXPECT_TRUE(next.running());
    const auto until = std::chrono::steady_clock::now() + 10s;
    while (first->running() && std::chrono::steady_clock::now() < until) std::this_thread::sleep_for(10ms);
    EXPECT_FALSE(first->running());
    auto done = orlo::testing::run_to_exit(ORLO_EXECUTABLE, {"--serve"}, dir.path());
    EXPECT_NE(done.stderr_text.find(" at " + next.origin()), std::string::npos) << done.stderr_text;
  }
}

TEST(SingleInstanceProcess, AStoppedFirstInstanceHoldsNoStartForLong) {
  // Takes about ten seconds: every start waits out its bounded hand-over. More starts than the
  // listener's backlog holds: the later ones would otherwise wait in connect() for good.
  orlo::testing::TempDir dir;
  OrloProcess first(ORLO_EXECUTABLE, {"--serve"}, 20s, dir.path());
  const std::string data = (dir.path() / "ca.vantel.orlo-desktop").string();
  ASSERT_EQ(::kill(first.pid(), SIGSTOP), 0);
  const auto started = std::chrono::steady_clock::now();
  std::vector<orlo::testing::Finished> done(14);
  {
    std::vector<std::jthread> starts;
    for (auto& d : done)
      starts.emplace_back([&d, &dir] { d = orlo::testing::run_to_exit(ORLO_EXECUTABLE, {"--serve"}, dir.path()); });
  }
  EXPECT_LT(std::chrono::steady_clock::now() - started, 25s);
  for (const auto& d : done) {
    EXPECT_EQ(d.status, 1);
    EXPECT_NE(d.stderr_text.find("ORLO Desktop is already running for " + data + ", but it does not answer"),
              std::string::npos)
        << d.stderr_text;
  }
  // Said in our words, in the answer and in the log the starts share with the first.
  for (const auto& d : done) EXPECT_EQ(d.stderr_text.find("os error"), std::string::npos) << d.stderr_text;
  {
    std::ifstream log_file(fs::path(data) / "logs" / "ORLO Desktop.log");
    const std::string log{std::istreambuf_iterator<char>(log_file), {}};
    EXPECT_NE(log.find("The instance already running on this data folder did not answer"), std::string::npos) << log;
    EXPECT_EQ(log.find("Quitting"), std::string::npos) << log;
  }
  // Going on, it answers the next start again.
  ASSERT_EQ(::kill(first.pid(), SIGCONT), 0);
  auto after = orlo::testing::run_to_exit(ORLO_EXECUTABLE, {"--serve"}, dir.path());
  EXPECT_NE(after.stderr_text.find("already running for " + data + " at " + first.origin()), std::string::npos)
      << after.stderr_text;
}

TEST(SingleInstanceProcess, ASlowPeerHoldsNoStart) {
  // A peer on the socket that sends a byte every 1.5 s, never a whole line: the starts beside it
  // are answered, and the peer is let go once its line's time is up, whatever it still sends.
  orlo::testing::TempDir dir;
  OrloProcess first(ORLO_EXECUTABLE, {"--serve"}, 20s, dir.path());
  const fs::path data = dir.path() / "ca.vantel.orlo-desktop";
  const std::string path = (data / "orlo-desktop.sock").string();
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  ASSERT_LT(path.size(), sizeof addr.sun_path);
  std::memcpy(addr.sun_path, path.c_str(), path.size() + 1);
  const int slow = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  ASSERT_EQ(::connect(slow, reinterpret_cast<const sockaddr*>(&addr), sizeof addr), 0);
  std::atomic<int> sent{0};
  std::atomic<bool> closed{false};
  std::jthread dribble([&](std::stop_token stop) {
    while (!stop.stop_requested() && !closed) {
      if (::send(slow, "a", 1, MSG_NOSIGNAL) != 1) break;
      ++sent;
      pollfd p{slow, POLLIN, 0};
      char c;
      if (::poll(&p, 1, 1500) == 1 && ::recv(slow, &c, 1, 0) <= 0) closed = true;
    }
  });
  for (int i = 0; i < 2; ++i) {
    auto done = orlo::testing::run_to_exit(ORLO_EXECUTABLE, {"--serve"}, dir.path());
    EXPECT_NE(done.stderr_text.find("already running for " + data.string() + " at " + first.origin()),
              std::string::npos)
        << "start " << i << ": " << done.stderr_text;
  }
  // Let go after its two seconds: at most two bytes sent by then, three with a late wake-up.
  const auto until = std::chrono::steady_clock::now() + 20s;
  while (!closed && std::chrono::steady_clock::now() < until) std::this_thread::sleep_for(10ms);
  EXPECT_TRUE(closed) << "the slow peer is still held after " << sent << " bytes";
  EXPECT_LE(sent, 3);
  dribble.request_stop();
  dribble.join();
  ::close(slow);
}

TEST(SingleInstanceProcess, StartsAtOnceAgreeOnOneThatServes) {
  // Twenty at once: one serves; the others are told where, even while its host is still
  // starting, and never that it runs in a window.
  orlo::testing::TempDir dir;
  const std::string data = (dir.path() / "ca.vantel.orlo-desktop").string();
  struct Start {
    pid_t pid = -1;
    int fd = -1;
    std::string output;
    bool serves = false;
  };
  std::vector<Start> starts(20);
  for (auto& s : starts)
    std::tie(s.pid, s.fd) = orlo::testing::spawn_orlo(ORLO_EXECUTABLE, {"--serve"}, dir.path(), STDOUT_FILENO, {}, true);
  const std::string lead = "ORLO Desktop: http";
  for (auto& s : starts) {
    // Until it ends, or prints its address.
    const auto until = std::chrono::steady_clock::now() + 30s;
    char buf[4096];
    while (std::chrono::steady_clock::now() < until) {
      pollfd p{s.fd, POLLIN, 0};
      if (::poll(&p, 1, 100) <= 0) continue;
      const ssize_t n = ::read(s.fd, buf, sizeof buf);
      if (n <= 0) break;
      s.output.append(buf, static_cast<std::size_t>(n));
      if (s.output.find(lead) != std::string::npos && s.output.find('\n', s.output.find(lead)) != std::string::npos) {
        s.serves = true;
        break;
      }
    }
  }
  std::string origin;
  int serving = 0;
  for (auto& s : starts)
    if (s.serves) {
      ++serving;
      const auto at = s.output.find(lead) + 14;
      origin = s.output.substr(at, s.output.find('/', s.output.find("://", at) + 3) - at);
    }
  EXPECT_EQ(serving, 1);
  for (auto& s : starts) {
    if (s.serves) ::kill(s.pid, SIGTERM);
    int status = 0;
    ::waitpid(s.pid, &status, 0);
    ::close(s.fd);
    if (s.serves) continue;
    EXPECT_EQ(WIFEXITED(status) ? WEXITSTATUS(status) : -1, 1) << s.output;
    EXPECT_NE(s.output.find("ORLO Desktop is already running for " + data + " at " + origin), std::string::npos)
        << s.output;
    EXPECT_EQ(s.output.find("in a window"), std::string::npos) << s.output;
  }
}

}  // namespace
