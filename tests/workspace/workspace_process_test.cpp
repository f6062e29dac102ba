// The real executable in loopback mode, called as the Code page and the document buttons
// call it: a real repository is scanned and queried, paths that leave a project are refused
// in both directions, and an exported document reaches a recording `xdg-open` on PATH.
#include <gtest/gtest.h>

#include "db/sqlite.hpp"
#include "documents/documents_fixture.hpp"
#include "support/ipc_call.hpp"
#include "support/orlo_process.hpp"
#include "util/http.hpp"

using namespace orlo;
using namespace orlo::testing;
using json = nlohmann::json;

// Member order matters here: the folders come before the environment overrides that name them, and
// the process is declared last. It therefore starts with the overrides in place and is destroyed
// before they are undone and the folders go away.
class WorkspaceProcess : public ::testing::Test {
 protected:
  void SetUp() override {
    // The recording opener must be in place before the process starts, so that no request to open
    // a document can reach a real desktop program.
    recording_opener(dir_.path() / "bin", "xdg-open", opened());
    proc_ = std::make_unique<OrloProcess>(ORLO_EXECUTABLE, std::vector<std::string>{"--serve"},
                                          std::chrono::seconds(20), dir_.path() / "data");
  }

  // The first value tells whether the command succeeded. The second holds its result, or the error
  // text when it was refused.
  std::pair<bool, json> call(const std::string& cmd, const json& args = json::object()) {
    return ipc_call(*proc_, cmd, args, std::chrono::seconds(20));
  }

  fs::path opened() const { return dir_.path() / "opened.log"; }

  GitEnvironment git_env_;
  TempDir dir_;
  TempDir tmp_;
  ScopedEnv tmpdir_{"TMPDIR", tmp_.path().string()};
  // The `bin` folder comes first, so its `xdg-open` hides an installed one. The rest of PATH is
  // kept because git must still be found.
  ScopedEnv path_{"PATH", (dir_.path() / "bin").string() + ":" + std::string(std::getenv("PATH"))};
  // Points at a socket that does not exist, which keeps the process away from the session bus of
  // whoever runs the tests.
  ScopedEnv no_bus_{"DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/orlo-test-bus"};
  std::unique_ptr<OrloProcess> proc_;
};

TEST_F(WorkspaceProcess, TheCodePageOnARealRepository) {
  GitRepo repo;
  const std::string first = repo.commit("first", {{"a.txt", "one\n"}});
  const std::string second = repo.commit("second", {{"a.txt", "one\ntwo\n"}, {"CLAUDE.md", "rules\n"}});
  // These two writes come after the last commit, so they show up in the scan and the status but
  // must not leak into the log or the diff of `second`.
  write_text(repo.root() / "a.txt", "changed\n");
  write_text(repo.root() / "my file.txt", "new\n");

  auto [scanned, info] = call("scan_workspace", {{"path", repo.path()}});
  ASSERT_TRUE(scanned) << info;
  // The 4 entries are `.git`, `a.txt`, `CLAUDE.md` and `my file.txt`. Both sides are compared as
  // JSON values, so key order plays no part here.
  EXPECT_EQ(info, (json{{"path", repo.path()}, {"is_git", true}, {"branch", "main"}, {"remote_url", ""},
                        {"has_changes", true}, {"file_count", 4}, {"config_file_count", 1}}));
  auto [logged, log] = call("git_log", {{"path", repo.path()}, {"count", 30}});
  ASSERT_TRUE(logged) << log;
  ASSERT_EQ(log.size(), 2u);
  // Newest first. Both commits carry the same pinned date, so the order rests on parentage and not
  // on time.
  EXPECT_EQ(log[0]["hash"], second);
  EXPECT_EQ(log[1]["hash"], first);
  auto [diffed, diff] = call("git_diff", {{"path", repo.path()}, {"commitHash", second}});
  ASSERT_TRUE(diffed) << diff;
  ASSERT_EQ(diff.size(), 2u);
  // Capitals sort before small letters in git's byte order, which puts `CLAUDE.md` ahead of
  // `a.txt`. The single addition in `a.txt` is the line "two"; the later text "changed" is not
  // part of this commit.
  EXPECT_EQ(diff[0]["file"], "CLAUDE.md");
  EXPECT_EQ(diff[1]["additions"], 1);
  auto [statused, status] = call("git_status", {{"path", repo.path()}});
  // A name with a blank comes as it is, without git's quotes.
  EXPECT_EQ(status, (json{{{"path", "a.txt"}, {"status", "modified"}}, {{"path", "my file.txt"}, {"status", "untracked"}}}));
  auto [branched, branches] = call("git_branches", {{"path", repo.path()}});
  EXPECT_EQ(branches, json{"main"});
  // Git would take a value with leading dashes as an option, and `--output` makes it write a file.
  // The refusal comes from the check for hexadecimal digits.
  auto [refused, why] = call("git_diff", {{"path", repo.path()}, {"commitHash", "--output=/tmp/x"}});
  EXPECT_FALSE(refused);
  EXPECT_EQ(why, "Invalid commit hash: only hexadecimal digits are accepted");

  // Traversal: nothing outside the project is read or written.
  write_text(dir_.path() / "outside" / "secret.txt", "secret\n");
  fs::create_symlink(dir_.path() / "outside", repo.root() / "out");
  // The forms are a parent step, a symlink inside the project, an absolute path, backslash
  // separators and an embedded NUL. The length 11 covers the 9 characters of `CLAUDE.md`, the NUL
  // and the x; without it the string would end at the NUL and name a file that exists.
  const std::string rels[] = {"../outside/secret.txt", "out/secret.txt", (dir_.path() / "outside/secret.txt").string(),
                              "a\\..\\..\\outside\\secret.txt", std::string("CLAUDE.md\0x", 11)};
  for (const auto& rel : rels) {
    auto [read_ok, read_answer] = call("read_project_file", {{"workspacePath", repo.path()}, {"relativePath", rel}});
    EXPECT_FALSE(read_ok) << rel;
    EXPECT_EQ(read_answer, "Failed to read " + rel + ": path lies outside the workspace");
    auto [write_ok, write_answer] =
        call("write_project_file", {{"workspacePath", repo.path()}, {"relativePath", rel}, {"content", "pwned"}});
    EXPECT_FALSE(write_ok) << rel;
  }
  EXPECT_EQ(read_text(dir_.path() / "outside" / "secret.txt"), "secret\n");
  // The unchanged text shows that the file was not overwritten, and the count of 1 that no refused
  // write left a new file beside it.
  EXPECT_EQ(std::distance(fs::directory_iterator(dir_.path() / "outside"), fs::directory_iterator()), 1);
  // The counterpart to the refusals: a plain relative name inside the project can be created and
  // read back.
  auto [wrote, _] = call("write_project_file", {{"workspacePath", repo.path()}, {"relativePath", "orlo-rules.md"}, {"content", "be kind"}});
  EXPECT_TRUE(wrote);
  EXPECT_EQ(call("read_project_file", {{"workspacePath", repo.path()}, {"relativePath", "orlo-rules.md"}}).second, "be kind");
}

TEST_F(WorkspaceProcess, AnExportedDocumentOpensThroughTheDesktopOpener) {
  // Opens the database in the running process's own data folder. The rows have to be in before
  // `generate_document` is called, since the export draws on them.
  auto cache = db::Connection::open(dir_.path() / "data" / "ca.vantel.orlo-desktop" / "orlo_cache.db");
  ASSERT_TRUE(cache) << cache.error();
  ASSERT_TRUE(cache->exec(kBusinessRows));
  auto [apps_ok, apps] = call("detect_apps");
  EXPECT_TRUE(apps_ok);
  EXPECT_EQ(apps, json::array());
  auto [ok, path] = call("generate_document", {{"docType", "lead_export"}, {"format", "csv"}, {"openWith", ""}});
  ASSERT_TRUE(ok) << path;
  // The opener runs as a program of its own, so the test waits for its log line instead of reading
  // the file at once. The line must hold the very path the command returned.
  EXPECT_EQ(wait_for_line(opened()), path.get<std::string>() + "|\n");
  // The first 11 characters are "Name," with 5 and "Email," with 6, the start of the header row.
  EXPECT_EQ(read_text(path.get<std::string>()).substr(0, 11), "Name,Email,");
  auto [reopened, answer] = call("open_in_app", {{"path", path}, {"appPath", ""}});
  EXPECT_TRUE(reopened) << answer;
  // This file exists on the system, so the refusal comes from the rule on exported documents and
  // not from a missing file. The exported path just above was accepted by the same command.
  auto [refused, why] = call("open_in_app", {{"path", "/etc/passwd"}, {"appPath", ""}});
  EXPECT_FALSE(refused);
  EXPECT_EQ(why, "Failed to open: only exported documents can be opened");
}
