// The real program with the place of its log file taken by something that is no regular file:
// it starts, answers the calls that log, says once on standard error why its lines go there,
// and quits at SIGTERM. Its lines hold the page's control characters as escapes.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <thread>

#include "support/ipc_call.hpp"
#include "support/orlo_process.hpp"
#include "support/special_files.hpp"
#include "support/temp_dir.hpp"

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

namespace {

std::size_t count_of(const std::string& text, const std::string& part) {
  std::size_t n = 0;
  for (auto at = text.find(part); at != std::string::npos; at = text.find(part, at + part.size())) ++n;
  return n;
}

// Polls the child's output (it comes from the child, not from a timer of ours) until `done`.
bool wait_for(orlo::testing::OrloProcess& proc, const std::function<bool(const std::string&)>& done) {
  const auto deadline = Clock::now() + std::chrono::seconds(10);
  while (Clock::now() < deadline) {
    if (done(proc.output())) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return done(proc.output());
}

}  // namespace

TEST(LogFileProcess, AFileThatCannotBeUsedHoldsNoCallAndNoQuit) {
  for (const auto& c : orlo::testing::no_regular_files()) {
    orlo::testing::TempDir dir;
    const fs::path logs = dir.path() / "ca.vantel.orlo-desktop" / "logs";
    fs::create_directories(logs);
    ASSERT_TRUE(c.make(logs / "ORLO Desktop.log")) << c.name;

    const auto started = Clock::now();
    orlo::testing::OrloProcess proc(ORLO_EXECUTABLE, {"--serve"}, std::chrono::seconds(20), dir.path(), true);
    const std::string forged = std::string("boom\n[auth] Signed out by user\x1b[2J") + '\0' + "\r";
    for (int i = 0; i < 2; ++i) {
      auto [ok, answer] = orlo::testing::ipc_call(
          proc, "send_frontend_error", {{"message", forged}, {"stack", ""}, {"component", "Probe"}},
          std::chrono::seconds(5));
      ASSERT_TRUE(ok) << c.name << ": " << answer;
    }
    EXPECT_LT(Clock::now() - started, std::chrono::seconds(5)) << c.name << ": ready and answered";

    const std::string line = "[frontend] [Probe] boom\\n[auth] Signed out by user\\x1b[2J\\x00\\r: \n";
    ASSERT_TRUE(wait_for(proc, [&](const std::string& out) { return count_of(out, line) == 4; }))
        << c.name << ": each line on standard output and, in the file's place, on standard error:\n"
        << proc.output();
    const std::string out = proc.output();
    EXPECT_EQ(count_of(out, "log file cannot be used"), 1u) << c.name << ":\n" << out;
    EXPECT_NE(out.find(std::string(c.why) + ", not a regular file"), std::string::npos) << c.name << ":\n" << out;
    EXPECT_EQ(out.find("Signed out by user\x1b"), std::string::npos) << c.name;

    const auto quit = Clock::now();
    ASSERT_EQ(::kill(proc.pid(), SIGTERM), 0);
    while (proc.running() && Clock::now() - quit < std::chrono::seconds(10))
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    EXPECT_FALSE(proc.running()) << c.name << ": SIGTERM ends the program";
    struct stat st {};
    ASSERT_EQ(::lstat((logs / "ORLO Desktop.log").c_str(), &st), 0) << c.name;
    EXPECT_FALSE(S_ISREG(st.st_mode)) << c.name << ": what was there is left as it was";
  }
}
