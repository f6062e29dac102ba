#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>

#include "../chat/chat_test_app.hpp"
#include "db/settings.hpp"
#include "shell/store.hpp"
#include "support/processes.hpp"
#include "support/small_disk.hpp"
#include "support/temp_dir.hpp"
#include "support/time_scale.hpp"
#include "tools/builtin_tools.hpp"

namespace orlo::tools {
namespace {

namespace fs = std::filesystem;
using json = nlohmann::json;

// No such process, or one that only waits to be reaped.
bool ended(pid_t pid) { return !testing::running(pid); }

class MachineTools : public ::testing::Test {
 protected:
  chat::BuiltinAnswer run(const std::string& name, const json& input) {
    return execute_builtin_tool(*t.app, name, "c1", input);
  }
  // "ok: text" or "error: text" or "not built in".
  std::string outcome(const std::string& name, const json& input) {
    auto a = run(name, input);
    if (!a) return "not built in";
    return a->ok() ? "ok: " + a->value() : "error: " + a->error();
  }
  std::string path(const std::string& rel) { return (root / rel).string(); }
  static std::string slurp(const fs::path& p) {
    std::ifstream in(p);
    return std::string(std::istreambuf_iterator<char>(in), {});
  }

  testing::ChatTestApp t;
  fs::path root = t.dir.path() / "work";
  void SetUp() override { fs::create_directories(root); }
};

TEST_F(MachineTools, FilesAreReadWrittenAndListed) {
  std::ofstream(root / "b.txt") << "caf\xC3\xA9\n";
  std::ofstream(root / "A.md") << "x";
  std::ofstream(root / "bad.bin") << "\xFF\xFE";
  fs::create_directory(root / "a");
  fs::create_directory_symlink(root / "a", root / "link");
  ASSERT_EQ(::mkfifo(path("fifo").c_str(), 0600), 0);
  // A reader waits on the pipe: a write that opened it would not block, and would reach it.
  const int reader = ::open(path("fifo").c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  ASSERT_GE(reader, 0);
  fs::create_symlink("/dev/zero", t.dir.path() / "zero");
  fs::create_symlink(root / "A.md", root / "A-link.md");
  build_config().tool_read_file_max_bytes = 16;
  std::ofstream(root / "big.txt") << std::string(17, 'x');
  // A hard link to a file outside, and a link to a folder outside that a ".." would climb out of.
  const fs::path outside_file = t.dir.path() / "outside.txt";
  std::ofstream(outside_file) << "outside";
  fs::permissions(outside_file, fs::perms(0640));
  fs::create_hard_link(outside_file, root / "hard.txt");
  fs::create_directories(t.dir.path() / "elsewhere/deep");
  fs::create_directory_symlink(t.dir.path() / "elsewhere/deep", root / "out");

  struct Case {
    std::string name;
    json input;
    std::string expected;
  };
  const std::vector<Case> cases = {
      {"orlo_read_file", {{"path", path("b.txt")}}, "ok: café\n"},
      {"orlo_read_file", json::array({path("b.txt")}), "error: path is required"},
      {"orlo_read_file", {{"path", path("missing")}}, "error: Failed to read file: No such file or directory"},
      {"orlo_read_file", {{"path", path("a")}}, "error: Failed to read file: Is a directory"},
      {"orlo_read_file", {{"path", path("fifo")}}, "error: Failed to read file: not a regular file"},
      {"orlo_read_file",
       {{"path", (t.dir.path() / "zero").string()}},
       "error: Failed to read file: not a regular file"},
      {"orlo_read_file", {{"path", path("big.txt")}}, "error: Failed to read file: the file is larger than 16 bytes"},
      {"orlo_read_file", {{"path", path("bad.bin")}}, "error: Failed to read file: stream did not contain valid UTF-8"},
      {"orlo_write_file",
       {{"path", path("n/e/w.txt")}, {"content", "héllo"}},
       "ok: Wrote 6 bytes to " + path("n/e/w.txt")},
      {"orlo_write_file", {{"path", path("empty.txt")}}, "ok: Wrote 0 bytes to " + path("empty.txt")},
      {"orlo_write_file", {{"path", path("b.txt/x")}}, "error: Failed to create parent directory: "},
      {"orlo_write_file", {{"path", path("n/../dots.txt")}}, "ok: Wrote 0 bytes to " + path("dots.txt")},
      // A ".." takes away the name before it as the path reads, a link's target never seen.
      {"orlo_write_file", {{"path", path("out/../escaped.txt")}}, "ok: Wrote 0 bytes to " + path("escaped.txt")},
      {"orlo_write_file",
       {{"path", path("hard.txt")}, {"content", "inside"}},
       "ok: Wrote 6 bytes to " + path("hard.txt")},
      {"orlo_write_file",
       {{"path", "rel.txt"}, {"content", "x"}},
       "error: Failed to write file: rel.txt is not an absolute path; nothing was written"},
      {"orlo_write_file",
       {{"path", path("link/x.txt")}, {"content", "x"}},
       "error: Failed to write file: " + path("link") + " is a symbolic link, not a folder; nothing was written"},
      {"orlo_write_file",
       {{"path", path("fifo")}, {"content", "x"}},
       "error: Failed to write file: it is a named pipe, not a regular file"},
      {"orlo_write_file",
       {{"path", (t.dir.path() / "zero").string()}, {"content", "x"}},
       "error: Failed to write file: it is a symbolic link, not a regular file"},
      {"orlo_write_file",
       {{"path", path("A-link.md")}, {"content", "changed"}},
       "error: Failed to write file: it is a symbolic link, not a regular file"},
      {"orlo_list_directory", {{"path", path("n")}}, "ok: e/"},
      {"orlo_list_directory", {{"path", path("b.txt")}}, "error: Failed to list directory: Not a directory"},
      {"orlo_list_directory", {{"path", ""}}, "error: path is required"},
      {"orlo_delete_file", {{"path", path("b.txt")}}, "not built in"},
      {"orlo_READ_FILE", {{"path", path("b.txt")}}, "not built in"},
  };
  for (const Case& c : cases) {
    const std::string got = outcome(c.name, c.input);
    EXPECT_EQ(got.substr(0, c.expected.size()), c.expected) << c.name << " " << c.input.dump();
  }
  EXPECT_EQ(slurp(root / "n/e/w.txt"), "héllo");
  EXPECT_EQ(slurp(root / "A.md"), "x") << "written through a link";
  EXPECT_EQ(slurp(outside_file), "outside") << "written through a hard link";
  EXPECT_EQ(fs::hard_link_count(outside_file), 1u);
  EXPECT_EQ(slurp(root / "hard.txt"), "inside");
  EXPECT_EQ(fs::status(root / "hard.txt").permissions(), fs::perms(0640)) << "the replaced file's bits are kept";
  EXPECT_FALSE(fs::exists(t.dir.path() / "elsewhere/escaped.txt"));
  EXPECT_FALSE(fs::exists("rel.txt"));
  EXPECT_FALSE(fs::exists(root / "a" / "x.txt")) << "written through a folder's link";
  char byte;
  EXPECT_LE(::read(reader, &byte, 1), 0) << "the pipe received the text";
  ::close(reader);
  EXPECT_EQ(outcome("orlo_list_directory", {{"path", root.string()}}),
            "ok: A-link.md\nA.md\na/\nb.txt\nbad.bin\nbig.txt\ndots.txt\nempty.txt\nescaped.txt\nfifo\nhard.txt\nlink/"
            "\nn/\nout/");
}

TEST_F(MachineTools, AFolderSwappedForALinkDuringWritesTakesNoneOutside) {
  // Another process swaps `sub` and a link to a folder outside, over and over, while the
  // approved writes into `sub` run: each write lands in the real folder or is refused.
  testing::TempDir outside;
  fs::create_directory(root / "sub");
  fs::create_directory_symlink(outside.path(), root / "alt");
  std::atomic<bool> stop{false};
  std::thread swapper([&] {
    while (!stop.load()) ::renameat2(AT_FDCWD, path("sub").c_str(), AT_FDCWD, path("alt").c_str(), RENAME_EXCHANGE);
  });
  int written = 0;
  for (int i = 0; i < 200; ++i) {
    const std::string name = "f" + std::to_string(i);
    auto a = run("orlo_write_file", {{"path", path("sub/" + name)}, {"content", "x"}});
    ASSERT_TRUE(a);
    if (!a->ok()) {
      EXPECT_NE(a->error().find("is a symbolic link, not a folder"), std::string::npos) << a->error();
      continue;
    }
    ++written;
    // Named where it went: the real folder, under whichever of the two names it had then.
    const std::string said = a->value();
    EXPECT_TRUE(said == "Wrote 1 bytes to " + path("sub/" + name) || said == "Wrote 1 bytes to " + path("alt/" + name))
        << said;
  }
  stop = true;
  swapper.join();
  EXPECT_TRUE(fs::is_empty(outside.path()));
  const fs::path real = fs::is_symlink(root / "sub") ? root / "alt" : root / "sub";
  EXPECT_EQ(std::distance(fs::directory_iterator(real), fs::directory_iterator()), written);
}

TEST_F(MachineTools, AFolderExchangedUnderADotDotTakesNoneOutside) {
  // Another thread exchanges `sub/x` with a folder outside, over and over, while writes to
  // `sub/x/../f` run: each lands in `sub`, as the path reads, whichever folder `x` is then.
  testing::TempDir outside;
  fs::create_directories(root / "sub/x");
  fs::create_directory(outside.path() / "y");
  const std::string x = path("sub/x"), y = (outside.path() / "y").string();
  std::atomic<bool> stop{false};
  std::thread exchanger([&] {
    while (!stop.load()) ::renameat2(AT_FDCWD, x.c_str(), AT_FDCWD, y.c_str(), RENAME_EXCHANGE);
  });
  for (int i = 0; i < 200; ++i) {
    const std::string name = "f" + std::to_string(i);
    EXPECT_EQ(outcome("orlo_write_file", {{"path", path("sub/x/../" + name)}, {"content", "x"}}),
              "ok: Wrote 1 bytes to " + path("sub/" + name));
  }
  stop = true;
  exchanger.join();
  int landed_outside = 0;
  for (const auto& e : fs::recursive_directory_iterator(outside.path())) landed_outside += e.is_regular_file();
  EXPECT_EQ(landed_outside, 0);
  EXPECT_EQ(std::distance(fs::directory_iterator(root / "sub"), fs::directory_iterator()), 201);  // and x
}

TEST_F(MachineTools, AFolderExchangedWithAnotherDuringWritesIsSaidInOurWords) {
  // `sub` and a folder elsewhere change places over and over: a write lands in the folder
  // that is `sub` when it is opened, or is refused because the folder moved meanwhile.
  testing::TempDir elsewhere;
  fs::create_directory(root / "sub");
  fs::create_directory(elsewhere.path() / "other");
  const std::string other = (elsewhere.path() / "other").string();
  std::atomic<bool> stop{false};
  std::thread swapper([&] {
    while (!stop.load()) ::renameat2(AT_FDCWD, path("sub").c_str(), AT_FDCWD, other.c_str(), RENAME_EXCHANGE);
  });
  int written = 0;
  for (int i = 0; i < 200; ++i) {
    auto a = run("orlo_write_file", {{"path", path("sub/f" + std::to_string(i))}, {"content", "x"}});
    ASSERT_TRUE(a);
    if (a->ok()) {
      ++written;
      continue;
    }
    EXPECT_EQ(a->error(), "Failed to write file: " + path("sub") + " was moved while the write went through it; "
                          "nothing was written");
  }
  stop = true;
  swapper.join();
  const auto files = [](const fs::path& dir) { return std::distance(fs::directory_iterator(dir), fs::directory_iterator()); };
  EXPECT_EQ(files(root / "sub") + files(other), written);
}

TEST_F(MachineTools, AFullDiskLeavesTheOldFileAndNoNewOne) {
  testing::SmallDisk disk(root / "disk", 64 * 1024);
  if (!disk.mounted()) GTEST_SKIP() << disk.why();
  std::ofstream(root / "disk/keep.txt") << "the user's text";
  fs::permissions(root / "disk/keep.txt", fs::perms(0640));
  ASSERT_TRUE(disk.fill(4096));
  // More than is left: the first 4 KiB would fit, the rest not.
  const std::string content(16 * 1024, 'n');
  for (const std::string name : {"keep.txt", "new.txt"}) {
    EXPECT_EQ(outcome("orlo_write_file", {{"path", path("disk/" + name)}, {"content", content}}),
              "error: Failed to write file: No space left on device (os error 28)")
        << name;
  }
  EXPECT_EQ(slurp(root / "disk/keep.txt"), "the user's text");
  EXPECT_EQ(outcome("orlo_list_directory", {{"path", path("disk")}}), "ok: filler\nkeep.txt") << "nothing left behind";

  disk.empty();
  EXPECT_EQ(outcome("orlo_write_file", {{"path", path("disk/keep.txt")}, {"content", content}}),
            "ok: Wrote 16384 bytes to " + path("disk/keep.txt"));
  EXPECT_TRUE(slurp(root / "disk/keep.txt") == content);
  EXPECT_EQ(fs::status(root / "disk/keep.txt").permissions(), fs::perms(0640));
}

TEST_F(MachineTools, CommandsRunInShWithTheirOutputsExitCodeAndLimits) {
  struct Case {
    json input;
    std::string expected;
  };
  const std::vector<Case> cases = {
      {{{"command", "echo hi"}}, "ok: hi\n"},
      {{{"command", "true"}}, "ok: Command completed successfully."},
      {{{"command", "echo oops 1>&2; echo out; exit 3"}}, "error: Command failed (exit 3): oops\nout\n"},
      {{{"command", "pwd"}, {"cwd", root.string()}}, "ok: " + root.string() + "\n"},
      {{{"command", "touch ran"}, {"cwd", path("nowhere")}},
       "error: Failed to execute command: No such file or directory"},
      {{{"command", "head -c 200 /dev/zero | tr '\\0' y"}},
       "ok: " + std::string(80, 'y') + "\n[output cut after 80 of 200 bytes]"},
      {{{"cmd", "echo hi"}}, "error: command is required"},
      // How a command ended is told in words; what it printed follows only when there is any.
      {{{"command", "kill -STOP 0"}}, "error: Command stopped itself (signal STOP) and was ended"},
      {{{"command", "echo hi; kill -TERM $$"}}, "error: Command ended by signal TERM: hi\n"},
      {{{"command", "kill -KILL $$"}}, "error: Command ended by signal KILL"},
  };
  build_config().tool_command_output_max_bytes = 80;
  for (const Case& c : cases) EXPECT_EQ(outcome("orlo_run_command", c.input), c.expected) << c.input.dump();
  EXPECT_FALSE(fs::exists(root / "ran"));

  // At the time limit the whole process group goes, the command's own children included.
  build_config().tool_command_timeout = std::chrono::milliseconds(300);
  const auto started = std::chrono::steady_clock::now();
  const std::string got =
      outcome("orlo_run_command",
              {{"command", "sh -c 'sleep 2; touch late' & echo $! > child.pid; echo started; sleep 30"},
               {"cwd", root.string()}});
  EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(2));
  EXPECT_EQ(got, "error: Command timed out after 0.3 s and was stopped: started\n");
  EXPECT_EQ(outcome("orlo_run_command", {{"command", "sleep 30"}}),
            "error: Command timed out after 0.3 s and was stopped");
  const pid_t child = std::stoi(slurp(root / "child.pid"));
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(2) * testing::kTimeScale;
  while (!ended(child) && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  EXPECT_TRUE(ended(child)) << "a child of the command outlived the limit";
}

TEST_F(MachineTools, WorkspacesAreCreatedWithGitAndRegistered) {
  auto settings = std::move(shell::open_store(*t.app, db::kSettingsFile)).value();
  auto workspaces = [&] { return json::parse(db::get_setting(*t.app, "orlo_workspaces").value_or("null")); };

  EXPECT_EQ(outcome("orlo_create_workspace", {{"path", path("plain")}, {"name", "Plain"}, {"init_git", false}}),
            "ok: Created workspace 'Plain' at " + path("plain") + " (git: false)");
  EXPECT_FALSE(fs::exists(root / "plain/.git"));
  json doc = workspaces();
  ASSERT_EQ(doc["workspaces"].size(), 1u) << doc;
  const json& entry = doc["workspaces"][0];
  EXPECT_EQ(doc["activeWorkspaceId"], entry["id"]);
  EXPECT_TRUE(entry["id"].get<std::string>().starts_with("ws-"));
  EXPECT_EQ(entry["name"], "Plain");
  EXPECT_EQ(entry["path"], path("plain"));
  EXPECT_EQ(entry["rules"], json::array());

  // A stored document without a list starts one; other members are kept.
  settings->set("orlo_workspaces", R"({"theme":"dark"})");
  EXPECT_EQ(outcome("orlo_create_workspace", {{"path", path("repo")}, {"name", "Repo"}, {"init_git", "false"}}),
            "ok: Created workspace 'Repo' at " + path("repo") + " (git: true)");
  EXPECT_TRUE(fs::is_directory(root / "repo/.git")) << "only the JSON boolean false skips git";
  doc = workspaces();
  EXPECT_EQ(doc["theme"], "dark");
  ASSERT_EQ(doc["workspaces"].size(), 1u);
  EXPECT_EQ(doc["workspaces"][0]["name"], "Repo");
  EXPECT_EQ(outcome("orlo_create_workspace", {{"path", path("repo")}, {"name", "Again"}}).substr(0, 3), "ok:")
      << "git init again in a repository succeeds";
  EXPECT_EQ(workspaces()["workspaces"].size(), 2u);

  EXPECT_EQ(outcome("orlo_create_workspace", {{"path", path("x")}}), "error: path and name are required");
  EXPECT_EQ(outcome("orlo_create_workspace", {{"path", path("b/c")}, {"name", "N"}, {"init_git", false}}).substr(0, 3),
            "ok:");
  std::ofstream(root / "file") << "x";
  EXPECT_EQ(outcome("orlo_create_workspace", {{"path", path("file/sub")}, {"name", "N"}}).substr(0, 34),
            "error: Failed to create directory:");

  // Its folders are made as the file writes make theirs: no link is followed, a ".." is read
  // in the path, a relative path is refused; git works in the folder made.
  testing::TempDir outside;
  fs::create_directory_symlink(outside.path(), root / "lnk");
  const std::vector<std::pair<std::string, std::string>> refused = {
      {path("lnk/proj"),
       "error: Failed to create directory: " + path("lnk") + " is a symbolic link, not a folder; nothing was written"},
      {"proj", "error: Failed to create directory: proj is not an absolute path; nothing was written"},
  };
  for (const auto& [where, expected] : refused)
    EXPECT_EQ(outcome("orlo_create_workspace", {{"path", where}, {"name", "N"}}), expected);
  EXPECT_TRUE(fs::is_empty(outside.path()));
  EXPECT_FALSE(fs::exists("proj"));
  EXPECT_EQ(outcome("orlo_create_workspace", {{"path", path("lnk/../q")}, {"name", "Q"}}),
            "ok: Created workspace 'Q' at " + path("q") + " (git: true)");
  EXPECT_TRUE(fs::is_directory(root / "q/.git"));
  EXPECT_EQ(workspaces()["workspaces"].back()["path"], path("q"));
}

}  // namespace
}  // namespace orlo::tools
