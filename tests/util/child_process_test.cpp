#include "util/child_process.hpp"

#include <gtest/gtest.h>
#include <signal.h>

#include <sys/wait.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <future>
#include <iterator>
#include <stdexcept>
#include <thread>

#include "local_llm/agent_process.hpp"
#include "local_llm/scripts.hpp"
#include "shell/window/opener.hpp"
#include "support/ipc_call.hpp"
#include "support/orlo_process.hpp"
#include "support/processes.hpp"
#include "support/temp_dir.hpp"
#include "support/time_scale.hpp"
#include "tools/child_process.hpp"
#include "util/spawn_attrs.hpp"

namespace orlo {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
using testing::running;
using testing::sleepers;
namespace fs = std::filesystem;

// Each hostile child against the runner with a 500 ms deadline: it ends within the deadline
// plus a margin, its whole group is gone, and only the child that exits by itself is an exit.
struct Hostile {
  const char* name;
  std::string script;  // `$PIDS` is a file each process of the group appends its id to
  proc::Ending ending;
  int exit_code;
};

// A killed process whose parent has gone may stay a zombie for a moment (or, in a container
// whose first process reaps nothing, for good): it counts as ended.
// A signal is delivered after kill() returns: members of the group get a moment to end.
bool any_alive(const fs::path& pids) {
  const auto end = Clock::now() + 1s;
  for (;;) {
    bool alive = false;
    std::ifstream in(pids);
    for (pid_t pid; in >> pid;) alive = alive || running(pid);
    if (!alive || Clock::now() > end) return alive;
    std::this_thread::sleep_for(10ms);
  }
}

TEST(ChildProcess, HostileChildrenEndWithinTheirDeadline) {
  const Hostile cases[] = {
      {"closes its pipes and sleeps", "echo $$ >> \"$PIDS\"; exec >/dev/null 2>&1; sleep 4", proc::Ending::TimedOut,
       -1},
      {"leaves a grandchild holding the pipes", "sh -c 'echo $$ >> \"$PIDS\"; exec sleep 4' & exit 0",
       proc::Ending::TimedOut, -1},
      {"floods both outputs", "echo $$ >> \"$PIDS\"; yes out & yes err >&2; wait", proc::Ending::TimedOut, -1},
      {"ignores SIGTERM", "trap '' TERM; echo $$ >> \"$PIDS\"; exec >/dev/null 2>&1; sleep 4", proc::Ending::TimedOut,
       -1},
      {"exits at once", "exit 3", proc::Ending::Exited, 3},
      {"writes invalid UTF-8", "printf 'a\\377\\376b'", proc::Ending::Exited, 0},
  };
  const auto deadline = 500ms;
  const auto margin = 500ms * testing::kTimeScale;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    testing::TempDir dir;
    const fs::path pids = dir.path() / "pids";
    const auto start = Clock::now();
    auto ran = proc::run({.program = "sh",
                          .args = {"-c", c.script},
                          .env_set = {{"PIDS", pids.string()}},
                          .timeout = deadline,
                          .out_cap = 4096,
                          .err_cap = 4096});
    const auto took = Clock::now() - start;
    ASSERT_TRUE(ran.ok()) << ran.error();
    EXPECT_LT(took, deadline + margin);
    EXPECT_EQ(ran->ending, c.ending);
    EXPECT_EQ(ran->exit_code, c.exit_code);
    EXPECT_FALSE(ran->succeeded() && c.ending != proc::Ending::Exited);
    EXPECT_LE(ran->out.size(), 4096u);
    EXPECT_LE(ran->err.size(), 4096u);
    EXPECT_FALSE(any_alive(pids)) << "a process of the group outlived the run";
  }
}

TEST(ChildProcess, CancelIdleAndCapEndTheRunAndBytesArriveUnchanged) {
  // Cancel bounds the final wait too: the child closed its pipes and would sleep on.
  auto cancel = std::make_shared<http::CancelToken>();
  std::thread stopper([cancel] {
    std::this_thread::sleep_for(200ms);
    cancel->cancel();
  });
  auto start = Clock::now();
  auto cancelled =
      proc::run({.program = "sh", .args = {"-c", "exec >/dev/null 2>&1; sleep 10"}, .timeout = 10s, .cancel = cancel});
  stopper.join();
  ASSERT_TRUE(cancelled.ok());
  EXPECT_EQ(cancelled->ending, proc::Ending::Cancelled);
  EXPECT_LT(Clock::now() - start, 2s * testing::kTimeScale);

  auto idle = proc::run({.program = "sh", .args = {"-c", "echo hi; sleep 10"}, .timeout = 10s, .idle_timeout = 300ms});
  ASSERT_TRUE(idle.ok());
  EXPECT_EQ(idle->ending, proc::Ending::TimedOut);
  EXPECT_TRUE(idle->went_idle);
  EXPECT_EQ(idle->out, "hi\n");

  auto capped = proc::run({.program = "yes", .timeout = 10s, .out_cap = 1000, .stop_at_cap = true});
  ASSERT_TRUE(capped.ok());
  EXPECT_EQ(capped->ending, proc::Ending::OutputCap);
  EXPECT_EQ(capped->out.size(), 1000u);

  auto raw = proc::run({.program = "printf", .args = {"a\\377\\376b"}});
  ASSERT_TRUE(raw.ok());
  EXPECT_EQ(raw->out, std::string("a\xff\xfe"
                                  "b"));
  EXPECT_TRUE(raw->succeeded());

  auto missing = proc::run({.program = "/nonexistent/program"});
  ASSERT_FALSE(missing.ok());
  EXPECT_EQ(missing.error(), "No such file or directory");
}

// The three users keep their own answers: the tool runner reports a time-out, never success,
// and replaces invalid UTF-8; the agent runner ends at its idle time.
TEST(ChildProcess, UsersReportHostileEndings) {
  auto tool = tools::run_captured("sh", {"-c", "exec >/dev/null 2>&1; sleep 4"}, std::nullopt, 500ms, 1024);
  ASSERT_TRUE(tool.ok());
  EXPECT_TRUE(tool->timed_out);
  auto text = tools::run_captured("sh", {"-c", "printf 'a\\377b'"}, std::nullopt, 5s, 1024);
  ASSERT_TRUE(text.ok());
  EXPECT_EQ(text->out,
            "a\xEF\xBF\xBD"
            "b");

  auto agent = local_llm::run_process(
      {.program = "sh", .args = {"-c", "exec >/dev/null 2>&1; sleep 4"}, .timeout = 10s, .idle_timeout = 300ms});
  ASSERT_TRUE(agent.ok());
  ASSERT_TRUE(agent->stopped.has_value());
  EXPECT_EQ(*agent->stopped, "nothing written for 0.3 s");
}

// What is still running a moment after the end (a signal lands after kill() returns); killed
// here so that a failure does not leave it behind.
std::size_t survivors(const std::string& seconds) {
  const auto end = Clock::now() + 1s;
  auto left = sleepers(seconds);
  while (!left.empty() && Clock::now() < end) {
    std::this_thread::sleep_for(10ms);
    left = sleepers(seconds);
  }
  for (pid_t pid : left) ::kill(pid, SIGKILL);
  return left.size();
}

// The usual ways of putting a command in the background, two of them outside the group and
// the session: none of them outlives the shell command, however it ends. When the keeper itself
// is killed, the runner ends the command's group and answers soon after, saying the keeper was
// lost: all but what left the group end, and what left it holding the output does not hold up
// the answer.
TEST(ChildProcess, WhatACommandPutInTheBackgroundEndsWithTheCommand) {
  struct Form {
    const char* name;
    std::string command;
    std::string seconds;
    bool in_group = true;
  };
  const Form forms[] = {
      {"subshell", "(sleep 9004 >/dev/null 2>&1 &); echo ok", "9004"},
      {"nohup", "nohup sh -c 'sleep 9011' >/dev/null 2>&1 & echo ok", "9011"},
      {"setsid", "setsid sleep 9005 >/dev/null 2>&1 </dev/null & echo ok", "9005", false},
      {"setsid holding the output", "setsid sleep 9006 </dev/null & echo ok", "9006", false},
  };
  for (const auto& f : forms) {
    SCOPED_TRACE(f.name);
    auto answered = tools::run_captured("sh", {"-c", f.command}, std::nullopt, 10s, 1024);
    ASSERT_TRUE(answered.ok()) << answered.error();
    EXPECT_EQ(answered->out, "ok\n");
    EXPECT_EQ(answered->exit_code, 0);
    EXPECT_EQ(survivors(f.seconds), 0u) << "answered";

    auto timed_out = tools::run_captured("sh", {"-c", f.command + "; sleep 30"}, std::nullopt, 500ms, 1024);
    ASSERT_TRUE(timed_out.ok()) << timed_out.error();
    EXPECT_TRUE(timed_out->timed_out);
    EXPECT_EQ(survivors(f.seconds), 0u) << "timed out";

    // Cancelled once the background sleep is seen running.
    auto cancel = std::make_shared<http::CancelToken>();
    std::thread stopper([&] {
      const auto end = Clock::now() + 5s;
      while (sleepers(f.seconds, true).empty() && Clock::now() < end) std::this_thread::sleep_for(10ms);
      cancel->cancel();
    });
    auto cancelled = proc::run(
        {.program = "sh", .args = {"-c", f.command + "; sleep 30"}, .timeout = 20s, .cancel = cancel, .contain = true});
    stopper.join();
    ASSERT_TRUE(cancelled.ok()) << cancelled.error();
    EXPECT_EQ(cancelled->ending, proc::Ending::Cancelled);
    EXPECT_EQ(survivors(f.seconds), 0u) << "cancelled";

    // Its keeper (the shell's parent) killed once the background sleep runs.
    testing::TempDir dir;
    const fs::path keeper_file = dir.path() / "keeper";
    std::thread killer([&] {
      const auto end = Clock::now() + 5s;
      while ((sleepers(f.seconds, true).empty() || !fs::exists(keeper_file)) && Clock::now() < end)
        std::this_thread::sleep_for(10ms);
      pid_t keeper = 0;
      std::ifstream(keeper_file) >> keeper;
      if (keeper > 0) ::kill(keeper, SIGKILL);
    });
    const auto start = Clock::now();
    auto lost = tools::run_captured(
        "sh", {"-c", "echo $PPID > \"$0.part\" && mv \"$0.part\" \"$0\"; " + f.command + "; sleep 9012", keeper_file.string()},
        std::nullopt,
        20s, 1024);
    killer.join();
    ASSERT_TRUE(lost.ok()) << lost.error();
    EXPECT_TRUE(lost->keeper_lost);
    EXPECT_FALSE(lost->timed_out);
    EXPECT_EQ(lost->out, "ok\n");
    EXPECT_LT(Clock::now() - start, 5s * testing::kTimeScale);
    EXPECT_EQ(survivors("9012"), 0u) << "keeper killed";
    // What left the group is out of reach once its keeper is gone (survivors() kills it).
    const std::size_t left = survivors(f.seconds);
    if (f.in_group) {
      EXPECT_EQ(left, 0u) << "keeper killed";
    }
  }
}

// A shell command that signals or stops its own process group gets what a plain shell would:
// its own processes take the signal, and its keeper never does, nor holds the run. A group that
// is all stopped, which nothing could run again, is ended at once and the signal told. Each case
// runs 20 times at once, so that a signal landing before the keeper's start word, or a sender
// gone by the time the signal is read, shows.
TEST(ChildProcess, ACommandThatSignalsOrStopsItsOwnGroupAffectsOnlyItsOwnProcesses) {
  struct Case {
    const char* name;
    std::string script;
    std::chrono::milliseconds limit;
    bool timed_out;
    int exit_code;
    std::string out;
    int signal = 0;
    int stop_signal = 0;
  };
  // Longer than the keeper's grace time: a keeper that took the signal as a stop would end it.
  const std::string outlast = "; sleep 0.5; echo survived";
  const Case cases[] = {
      {"TERM, ignored, from a child gone at once", "trap '' TERM; sh -c 'kill -TERM 0'" + outlast, 10s, false, 0,
       "survived\n"},
      {"INT, ignored, from a child gone at once", "trap '' INT; sh -c 'kill -INT 0'" + outlast, 10s, false, 0,
       "survived\n"},
      {"HUP, ignored, from a child gone at once", "trap '' HUP; sh -c 'kill -HUP 0'" + outlast, 10s, false, 0,
       "survived\n"},
      {"STOP", "kill -STOP 0; echo resumed", 10s, false, -1, "", SIGKILL, SIGSTOP},
      {"TSTP, a child in the background stopped too", "sleep 9061 & kill -TSTP 0; echo resumed", 10s, false, -1, "",
       SIGKILL, SIGTSTP},
      {"TTIN", "echo before; kill -TTIN 0; echo resumed", 10s, false, -1, "before\n", SIGKILL, SIGTTIN},
      {"TTOU, TERM ignored", "trap '' TERM; kill -TTOU 0; echo resumed", 10s, false, -1, "", SIGKILL, SIGTTOU},
      // One member left running can take the stopped one back: nothing is ended.
      {"STOP of the shell alone, continued by its child", "(sleep 0.5; kill -CONT $$) & kill -STOP $$; echo resumed",
       10s, false, 0, "resumed\n"},
      {"KILL after some output", "echo before; kill -KILL 0", 10s, false, -1, "before\n", SIGKILL},
      {"TERM", "kill -TERM $$", 10s, false, -1, "", SIGTERM},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<std::future<std::pair<Result<tools::CapturedRun>, Clock::duration>>> runs;
    for (int i = 0; i < 20; ++i)
      runs.push_back(std::async(std::launch::async, [&] {
        const auto start = Clock::now();
        auto ran = tools::run_captured("sh", {"-c", c.script}, std::nullopt, c.limit, 1024);
        return std::make_pair(std::move(ran), Clock::now() - start);
      }));
    for (auto& run : runs) {
      auto [ran, took] = run.get();
      ASSERT_TRUE(ran.ok()) << ran.error();
      EXPECT_EQ(ran->out, c.out);
      EXPECT_EQ(ran->exit_code, c.exit_code);
      EXPECT_EQ(ran->timed_out, c.timed_out);
      EXPECT_EQ(ran->signal, c.signal);
      EXPECT_EQ(ran->stop_signal, c.stop_signal);
      EXPECT_FALSE(ran->keeper_lost);
      EXPECT_LT(took, (c.timed_out ? c.limit : 0s) + 2s * testing::kTimeScale);
    }
  }
}

// The quit before a restart ends what a killed keeper left of its long-lived child, TERM
// ignored, before it reaps the keeper. In a process of its own: the quit there is for good.
TEST(ChildProcessQuit, TheRestartsQuitEndsWhatAKilledKeeperLeftBeforeReapingIt) {
  auto quit_with_a_lost_keeper = [] {
    auto child = proc::Child::start({.program = "sh", .args = {"-c", "trap '' TERM; exec sleep 9051"}});
    if (!child) std::_Exit(2);
    const auto end = Clock::now() + 5s * testing::kTimeScale;
    while (sleepers("9051", true).empty() && Clock::now() < end) std::this_thread::sleep_for(10ms);
    ::kill(child->pid(), SIGKILL);
    while (running(child->pid()) && Clock::now() < end) std::this_thread::sleep_for(10ms);
    proc::stop_all();
    proc::reap_long_lived(Clock::now() + 2s);
    // The keeper is reaped: its owner must not stop it now, so nothing here returns.
    std::_Exit(survivors("9051") == 0 ? 0 : 1);
  };
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(quit_with_a_lost_keeper(), ::testing::ExitedWithCode(0), "");
  survivors("9051");
}

// A callback that throws leaves no process of the run behind and nothing unreaped, with or
// without a keeper between the run and the command.
TEST(ChildProcess, ACallbackThatThrowsStillStopsAndReapsTheChild) {
  for (bool contain : {false, true}) {
    SCOPED_TRACE(contain ? "contained" : "plain");
    testing::TempDir dir;
    const fs::path pids = dir.path() / "pids";
    const fs::path parent = dir.path() / "parent";
    EXPECT_THROW(proc::run({.program = "sh",
                            .args = {"-c",
                                     "echo $$ >> \"$PIDS\"; echo $PPID > \"$PARENT\"; sleep 30 & "
                                     "echo $! >> \"$PIDS\"; echo go; exec sleep 30"},
                            .env_set = {{"PIDS", pids.string()}, {"PARENT", parent.string()}},
                            .timeout = 20s,
                            .contain = contain,
                            .on_stdout = [](std::string_view) -> bool { throw std::runtime_error("reader failed"); }}),
                 std::runtime_error);
    EXPECT_FALSE(any_alive(pids)) << "a process of the run outlived it";
    // The run's own child (the command, or its keeper) is reaped: no longer a child of ours.
    pid_t leader = 0;
    if (contain) std::ifstream(parent) >> leader;
    if (!contain) std::ifstream(pids) >> leader;
    ASSERT_GT(leader, 0);
    errno = 0;
    EXPECT_EQ(::waitpid(leader, nullptr, WNOHANG), -1);
    EXPECT_EQ(errno, ECHILD);
  }
}

// What `file` holds once it is there (its writer renames it into place when complete).
std::string wait_for_file(const fs::path& file) {
  const auto end = Clock::now() + 10s * testing::kTimeScale;
  while (!fs::exists(file) && Clock::now() < end) std::this_thread::sleep_for(10ms);
  std::ifstream in(file);
  return std::string((std::istreambuf_iterator<char>(in)), {});
}

// However a program is started, and whatever this process holds open without close-on-exec,
// the program gets its three standard streams and nothing else. A keeper holds only those,
// the pipes it watches the program through and reports on, and its signal descriptor.
TEST(ChildProcess, EveryWayOfStartingAProgramGivesItOnlyItsStandardStreams) {
  testing::TempDir dir;
  const std::string listing = (dir.path() / "fds").string();
  // Stands in for every program, the desktop's opener among them: it writes down the
  // descriptors it was started with and, given "hold", stays until its input closes.
  const std::string lister =
      testing::write_script(dir.path() / "bin", "xdg-open",
                            "ls -l /proc/self/fd > '" + listing + ".part' && mv '" + listing + ".part' '" + listing +
                                "'\n[ \"$1\" = hold ] && exec cat\nexit 0\n");
  testing::ScopedEnv path("PATH", (dir.path() / "bin").string() + ":" + std::getenv("PATH"));
  testing::LeftOpen left_open;
  const std::string left_pipe = fs::read_symlink("/proc/self/fd/" + std::to_string(left_open.pipe_fds[0])).string();

  struct Way {
    const char* name;
    std::function<void()> start;
  };
  const Way ways[] = {
      {"a run", [&] { ASSERT_TRUE(proc::run({.program = lister}).ok()); }},
      {"a contained run", [&] { ASSERT_TRUE(proc::run({.program = lister, .contain = true}).ok()); }},
      {"a long-lived child",
       [&] {
         auto child = proc::Child::start({.program = lister, .args = {"hold"}});
         ASSERT_TRUE(child.ok()) << child.error();
         wait_for_file(listing);
         // Once its command runs, the keeper puts the null device on its own standard streams.
         const auto end = Clock::now() + 5s * testing::kTimeScale;
         auto keeper = testing::descriptors_of(child->pid());
         while (keeper[1] != "/dev/null" && Clock::now() < end) {
           std::this_thread::sleep_for(10ms);
           keeper = testing::descriptors_of(child->pid());
         }
         ASSERT_EQ(keeper.count(proc::kKeeperWatchFd), 1u);
         for (const auto& [n, target] : keeper) {
           SCOPED_TRACE("keeper descriptor " + std::to_string(n) + " -> " + target);
           if (n <= 2)
             EXPECT_EQ(target, "/dev/null");
           else if (n == proc::kKeeperWatchFd || n == proc::kKeeperStatusFd)
             EXPECT_TRUE(target.starts_with("pipe:") && target != left_pipe);
           else
             EXPECT_EQ(target, "anon_inode:[signalfd]");
         }
       }},
      {"a detached program", [&] { ASSERT_TRUE(proc::start_detached(lister, {}).ok()); }},
      {"the opener with a named program",
       [&] { ASSERT_TRUE(shell::window::open_target("https://example.com/a", "xdg-open").ok()); }},
  };
  for (const auto& w : ways) {
    SCOPED_TRACE(w.name);
    fs::remove(listing);
    w.start();
    const std::string text = wait_for_file(listing);
    const auto fds = testing::listed_descriptors(text);
    EXPECT_EQ(testing::numbers(fds), (std::vector<int>{0, 1, 2})) << text;
    EXPECT_FALSE(testing::holds_socket(fds)) << text;
  }
}

// The page's opener in the real program, both ways: a named opener (a stand-in `xdg-open`
// first on PATH, started by GLib's spawn) and the desktop's default handler of a scheme (a
// stand-in application made the default in a private XDG configuration, started by GLib's
// application launch). The program runs in a fresh process, so GLib reads that configuration,
// and it inherits a socket and a pipe without close-on-exec besides its own sockets: neither
// handler gets anything but its standard streams.
TEST(ChildProcess, TheProgramsOpenerGivesTheHandlerOnlyItsStandardStreams) {
  testing::TempDir dir;
  auto lister = [&](const std::string& name) {
    const std::string listing = (dir.path() / (name + ".fds")).string();
    testing::write_script(
        dir.path() / "bin", name,
        "ls -l /proc/self/fd > '" + listing + ".part' && mv '" + listing + ".part' '" + listing + "'\n");
    return listing;
  };
  const std::string named = lister("xdg-open"), by_scheme = lister("mail-client");
  fs::create_directories(dir.path() / "share" / "applications");
  fs::create_directories(dir.path() / "config");
  std::ofstream(dir.path() / "share" / "applications" / "orlo-test-mail.desktop")
      << "[Desktop Entry]\nType=Application\nName=Mail\nExec=" << (dir.path() / "bin" / "mail-client").string()
      << " %u\nMimeType=x-scheme-handler/mailto;\n";
  std::ofstream(dir.path() / "config" / "mimeapps.list")
      << "[Default Applications]\nx-scheme-handler/mailto=orlo-test-mail.desktop\n";
  testing::ScopedEnv path("PATH", (dir.path() / "bin").string() + ":" + std::getenv("PATH"));
  testing::ScopedEnv config("XDG_CONFIG_HOME", (dir.path() / "config").string());
  testing::ScopedEnv config_dirs("XDG_CONFIG_DIRS", (dir.path() / "none").string());
  testing::ScopedEnv data_dirs("XDG_DATA_DIRS", (dir.path() / "share").string());
  testing::ScopedEnv no_bus("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/orlo-test-bus");
  testing::LeftOpen left_open;
  testing::OrloProcess program(ORLO_EXECUTABLE, {"--serve"}, 20s, dir.path() / "data");

  struct Open {
    const char* name;
    nlohmann::json args;
    std::string listing;
  };
  const Open opens[] = {
      {"a named opener", {{"path", "https://example.com/a"}, {"with", "xdg-open"}}, named},
      {"the scheme's default application", {{"path", "mailto:someone@example.com"}}, by_scheme},
  };
  for (const auto& o : opens) {
    SCOPED_TRACE(o.name);
    auto [ok, answer] = testing::ipc_call(program, "plugin:shell|open", o.args);
    ASSERT_TRUE(ok) << answer;
    const std::string text = wait_for_file(o.listing);
    const auto fds = testing::listed_descriptors(text);
    EXPECT_EQ(testing::numbers(fds), (std::vector<int>{0, 1, 2})) << text;
    EXPECT_FALSE(testing::holds_socket(fds)) << text;
  }
}

}  // namespace
}  // namespace orlo
