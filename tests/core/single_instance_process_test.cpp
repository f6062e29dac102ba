// The real executable, twice on one data folder: a later start hands over to the running one
// and ends, and a lock left by a killed instance does not block the next start.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>

#include <filesystem>
#include <fstream>
#include <memory>

#include "support/orlo_process.hpp"
#include "support/temp_dir.hpp"

namespace {

using namespace std::chrono_literals;
using orlo::testing::OrloProcess;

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

}  // namespace
