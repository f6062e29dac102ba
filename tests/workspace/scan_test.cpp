/*
 * Builds real folders and git repositories for each test and checks the answers of the workspace
 * scan and the rule-file scan, including their error texts. Calls mostly go through the command
 * handlers by way of `call`, whose plain `nlohmann::json` results keep object keys sorted. Where
 * the key order itself matters, a test calls the `workspace::` function directly and compares the
 * dumped text. The scan tests share the `scan` helper, which records a failed call and lets the
 * test go on.
 */
#include <gtest/gtest.h>
#include <unistd.h>

#include "workspace/commands.hpp"
#include "workspace/rule_files.hpp"
#include "workspace/scan.hpp"
#include "workspace_fixture.hpp"

using namespace orlo;
using namespace orlo::testing;
using json = nlohmann::json;

class ProjectScan : public CommandTest {
 protected:
  // A failed call is recorded without ending the test and gives a null value. Indexing that null
  // by key yields null again, so the field checks that follow fail one by one instead of crashing.
  json scan(const fs::path& p) {
    auto r = call(workspace::cmd_scan_workspace, "scan_workspace", {{"path", p.string()}});
    EXPECT_TRUE(r) << r.error();
    return r ? *r : json();
  }
};

TEST_F(ProjectScan, RepositoriesAndPlainFolders) {
  GitRepo repo;
  repo.commit("first", {{"src/main.cpp", "int main() {}\n"}, {"CLAUDE.md", "rules\n"}});
  git_in(repo.root(), {"remote", "add", "origin", "https://example.test/acme/site.git"});
  auto info = workspace::scan_workspace(repo.path());
  ASSERT_TRUE(info);
  // The dump is compared as raw text, so a changed key order or an added key fails here as well as
  // a wrong value.
  EXPECT_EQ(info->dump(), R"({"path":")" + repo.path() +
                              R"(","is_git":true,"branch":"main","remote_url":"https://example.test/acme/site.git",)"
                              R"("has_changes":false,"file_count":3,"config_file_count":1})")
      << "keys in their order; .git, src and CLAUDE.md are the three entries";

  // A sub-folder reports the enclosing tree's state.
  write_text(repo.root() / "untracked.txt", "x");
  // The untracked file lies in the root, not in `src`, so `has_changes` must come from the whole
  // working tree. The count stays local to the folder asked for: 1, for `main.cpp`.
  auto sub = scan(repo.root() / "src");
  EXPECT_EQ(sub["is_git"], true);
  EXPECT_EQ(sub["branch"], "main");
  EXPECT_EQ(sub["has_changes"], true);
  EXPECT_EQ(sub["file_count"], 1);

  // Before the first commit HEAD points at a branch that does not exist yet. The scan must still
  // answer, with an empty branch name, while the untracked file already counts as a change.
  GitRepo fresh;  // no commits, no remote
  write_text(fresh.root() / "new.txt", "x");
  auto f = scan(fresh.root());
  EXPECT_EQ(f["is_git"], true);
  EXPECT_EQ(f["branch"], "");
  EXPECT_EQ(f["remote_url"], "");
  EXPECT_EQ(f["has_changes"], true);

  // Only direct entries count, hidden ones and folders included: a, b, .hidden, d1, d2 and
  // CLAUDE.md make 6. The two `deep.txt` files further down add nothing.
  TempDir plain;
  for (const char* name : {"a", "b", ".hidden"}) write_text(plain.path() / name, "x");
  for (const char* name : {"d1", "d2"}) write_text(plain.path() / name / "inner" / "deep.txt", "x");
  fs::create_directories(plain.path() / "CLAUDE.md");  // a folder counts as a present rule file
  auto p = scan(plain.path());
  EXPECT_EQ(p["is_git"], false);
  EXPECT_EQ(p["branch"], "");
  EXPECT_EQ(p["file_count"], 6);
  EXPECT_EQ(p["config_file_count"], 1);
}

// Git answers "false" with exit status 0 where there is a repository but no working tree.
TEST_F(ProjectScan, ARepositoryWithoutAWorkTreeIsNoGitFolder) {
  GitRepo repo;
  repo.commit("first", {{"a.txt", "a"}});
  TempDir bare;
  git_in(bare.path(), {"-c", "init.defaultBranch=main", "init", "-q", "--bare"});
  // A bare repository and the inside of an ordinary `.git` folder are the two places where git
  // finds a repository but no working tree.
  const fs::path cases[] = {bare.path(), repo.root() / ".git"};
  for (const auto& path : cases) {
    auto info = scan(path);
    EXPECT_EQ(info["is_git"], false) << path;
    EXPECT_EQ(info["branch"], "") << path;
    EXPECT_EQ(info["remote_url"], "") << path;
    EXPECT_EQ(info["has_changes"], false) << path;
    // Only a lower bound is checked, because the number of entries in a git folder is up to the
    // installed git.
    EXPECT_GT(info["file_count"], 0) << path;
  }
}

// A folder the scan cannot list fails with the system's reason rather than reporting 0 entries.
TEST_F(ProjectScan, AFolderThatCannotBeReadFailsTheScan) {
  TempDir base;
  write_text(base.path() / "file", "x");
  fs::create_directories(base.path() / "locked");
  fs::permissions(base.path() / "locked", fs::perms::none);
  const std::string dir = base.path().string();
  struct Case {
    std::string path;
    std::string error;
    bool root_can_read;
  };
  // The missing folder has its own message. The file exists and so gets past that check, then
  // fails when it is listed as a folder, with the system's reason and number appended.
  const Case cases[] = {
      {"/no/such/folder", "Directory does not exist: /no/such/folder", false},
      {dir + "/file", "Directory cannot be listed: " + dir + "/file: Not a directory (os error 20)", false},
      {dir + "/locked", "Directory cannot be listed: " + dir + "/locked: Permission denied (os error 13)", true},
  };
  for (const auto& c : cases) {
    if (c.root_can_read && ::geteuid() == 0) continue;  // permissions do not bind root
    auto r = call(workspace::cmd_scan_workspace, "scan_workspace", {{"path", c.path}});
    EXPECT_FALSE(r) << c.path << " gave " << r->dump();
    if (!r) {
      EXPECT_EQ(r.error(), c.error);
    }
  }
  // Restored before `base` is destroyed, since a recursive removal has to open this folder. The
  // checks in the loop are non-fatal, so a failing case still reaches this line.
  fs::permissions(base.path() / "locked", fs::perms::owner_all);
}

TEST_F(ProjectScan, WithoutGitTheScanStillAnswers) {
  GitRepo repo;
  repo.commit("first", {{"a.txt", "a"}});
  TempDir empty_path;
  // PATH now names an empty folder, so git cannot be found. This has to follow the commit above,
  // which runs git itself. The 2 entries expected below are `.git` and `a.txt`.
  ScopedEnv no_git("PATH", empty_path.path().string());
  auto info = scan(repo.root());
  EXPECT_EQ(info["is_git"], false);
  EXPECT_EQ(info["file_count"], 2);
}

// The answer has one row for each known rule file, present or not, in a fixed order. The file made
// here turns on the row at index 2, and the folder `agents.md` the one at index 5, as a folder
// counts as present.
TEST_F(ProjectScan, RuleFilesReportWhatExists) {
  TempDir project;
  write_text(project.path() / ".github" / "copilot-instructions.md", "x");
  fs::create_directories(project.path() / "agents.md");
  auto rows = call(workspace::cmd_scan_config_files, "scan_config_files", {{"path", project.path().string()}});
  ASSERT_TRUE(rows) << rows.error();
  ASSERT_EQ(rows->size(), 7u);
  EXPECT_EQ((*workspace::scan_config_files(project.path().string()))[2].dump(),
            R"({"name":".github/copilot-instructions.md","relative_path":".github/copilot-instructions.md",)"
            R"("file_type":"copilot","description":"GitHub Copilot — custom instructions","exists":true})");
  std::vector<std::string> types;
  std::vector<bool> present;
  for (const auto& r : *rows) {
    types.push_back(r["file_type"]);
    present.push_back(r["exists"]);
  }
  EXPECT_EQ(types, (std::vector<std::string>{"claude", "cursor", "copilot", "windsurf", "cline", "agents", "orlo"}));
  EXPECT_EQ(present, (std::vector<bool>{false, false, true, false, false, true, false}));

  write_text(project.path() / "file.txt", "x");
  // A path to a file passes the existence check, and nothing can exist beneath it, so the call
  // succeeds with every row absent. `scan_workspace` fails on such a path, because it has to list
  // it.
  auto on_file = call(workspace::cmd_scan_config_files, "scan_config_files", {{"path", (project.path() / "file.txt").string()}});
  ASSERT_TRUE(on_file);
  for (const auto& r : *on_file) EXPECT_EQ(r["exists"], false);

  auto missing = call(workspace::cmd_scan_config_files, "scan_config_files", {{"path", "/no/such"}});
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error(), "Directory does not exist: /no/such");
}
