#pragma once
// Real git repositories for the workspace tests: made with the installed git, with pinned
// author, dates and default branch, and no user or system configuration read (also by the
// git runs of the code under test, for the life of the fixture).
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "dispatch/command.hpp"
#include "local_llm/scripts.hpp"
#include "shell/app.hpp"
#include "support/invoke.hpp"
#include "support/temp_dir.hpp"
#include "support/test_app.hpp"
#include "util/child_process.hpp"

namespace orlo::testing {

namespace fs = std::filesystem;

inline void write_text(const fs::path& path, const std::string& text) {
  fs::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary) << text;
}

inline std::string read_text(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// Runs git in `dir` with the pinned identity; fails the test when git fails.
inline std::string git_in(const fs::path& dir, std::vector<std::string> args, const std::string& date = "2026-01-15T10:00:00+00:00") {
  proc::Command cmd;
  cmd.program = "git";
  cmd.args = std::move(args);
  cmd.cwd = dir.string();
  cmd.env_set = {{"GIT_AUTHOR_NAME", "Ada Tester"},   {"GIT_AUTHOR_EMAIL", "ada@example.test"},
                 {"GIT_COMMITTER_NAME", "Ada Tester"}, {"GIT_COMMITTER_EMAIL", "ada@example.test"},
                 {"GIT_AUTHOR_DATE", date},            {"GIT_COMMITTER_DATE", date}};
  auto out = proc::run(cmd);
  EXPECT_TRUE(out && out->exit_code == 0) << (out ? out->err : out.error());
  return out ? out->out : "";
}

class GitEnvironment {
 public:
  GitEnvironment() = default;

 private:
  ScopedEnv global_{"GIT_CONFIG_GLOBAL", "/dev/null"};
  ScopedEnv system_{"GIT_CONFIG_NOSYSTEM", "1"};
};

// A repository in a fresh folder, on branch "main".
class GitRepo {
 public:
  GitRepo() { git_in(root(), {"-c", "init.defaultBranch=main", "init", "-q"}); }
  const fs::path& root() const { return dir_.path(); }
  std::string path() const { return root().string(); }

  // Writes the files and commits everything; answers the full hash.
  std::string commit(const std::string& message, const std::map<std::string, std::string>& files,
                     const std::string& date = "2026-01-15T10:00:00+00:00") {
    for (const auto& [name, text] : files) write_text(root() / name, text);
    git_in(root(), {"add", "-A"});
    git_in(root(), {"commit", "-q", "-m", message}, date);
    auto head = git_in(root(), {"rev-parse", "HEAD"});
    return head.substr(0, head.find('\n'));
  }

 private:
  TempDir dir_;
};

// An application on a temporary data folder, with the command handlers called directly as
// the dispatcher's task would.
class CommandTest : public ::testing::Test {
 protected:
  Result<nlohmann::json> call(core::CommandFn fn, const std::string& command,
                              nlohmann::json args = nlohmann::json::object()) {
    return orlo::testing::call_handler(app_, fn, command, std::move(args));
  }

  GitEnvironment git_env_;
  TempDir data_;
  std::shared_ptr<shell::App> app_ = make_test_app(data_);
};

}  // namespace orlo::testing
