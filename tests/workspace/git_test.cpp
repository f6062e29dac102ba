#include <gtest/gtest.h>

#include "support/http_server.hpp"
#include "workspace/commands.hpp"
#include "workspace/git.hpp"
#include "workspace_fixture.hpp"

using namespace orlo;
using namespace orlo::testing;
using json = nlohmann::json;

TEST(GitParsing, LogFieldsComeInFives) {
  using namespace std::string_view_literals;
  auto commits = workspace::parse_log(
      "h1\0s1\0Ada ||| Q\0" "2026-01-15T10:00:00+00:00\0fix: a ||| b|||c\0"
      "h2\0s2\0Bo\0" "2026-01-14T10:00:00+00:00\0\0"
      "h3\0s3\0Cy\0" "2026-01-13T10:00:00+00:00\0"sv);
  ASSERT_EQ(commits.size(), 2u) << "an incomplete last commit is left out";
  EXPECT_EQ(commits[0].author, "Ada ||| Q");
  EXPECT_EQ(commits[0].message, "fix: a ||| b|||c");
  EXPECT_EQ(commits[0].date, "2026-01-15T10:00:00+00:00");
  EXPECT_EQ(commits[1].hash, "h2");
  EXPECT_EQ(commits[1].message, "");
}

TEST(GitParsing, StatusCodesMapToWords) {
  using namespace std::string_view_literals;
  struct Case {
    std::string line, path, status;
  } cases[] = {
      {" M src/a.cpp", "src/a.cpp", "modified"}, {"?? new.txt", "new.txt", "untracked"},
      {"RM a -> b", "a -> b", "modified"},       {"R  old -> new", "old -> new", "renamed"},
      {"A  added.txt", "added.txt", "added"},    {"AM both.txt", "both.txt", "added"},
      {" D gone.txt", "gone.txt", "deleted"},    {"UU conflict", "conflict", "modified"},
      {"MM twice", "twice", "modified"},         {"M  ", "", "modified"},
      {"   blank", "blank", "modified"},         {"?? café.md", "café.md", "untracked"},
      {std::string("R  new\0old"sv), "old -> new", "renamed"},
      {std::string("C  b c\0a\nb"sv), "a\nb -> b c", "modified"},
      {"?? \"q\" and\ttab", "\"q\" and\ttab", "untracked"},
  };
  for (const auto& c : cases) {
    auto entries = workspace::parse_status(c.line + '\0');
    ASSERT_EQ(entries.size(), 1u) << c.line;
    EXPECT_EQ(entries[0].path, c.path) << c.line;
    EXPECT_EQ(entries[0].status, c.status) << c.line;
  }
}

TEST(GitParsing, DiffSectionsKeepHunksAndCountChangedLines) {
  using namespace std::string_view_literals;
  const std::string out = std::string(
      "3\t1\tx.txt\0"
      "-\t-\timg.png\0"
      "0\t0\t\0old\0dir b/new.txt\0"
      "1\t1\tkind\0"
      "\0"sv) +
      "warning: text before the first header\n"
      "diff --git a/x.txt b/x.txt\n"
      "--- a/x.txt\n"
      "+++ b/x.txt\n"
      "@@ -1,2 +1,2 @@\n"
      "-old\n"
      "+new\n"
      "\n"
      "@@ -10 +10,2 @@\n"
      "+++\n"
      "+more\n"
      "diff --git a/img.png b/img.png\n"
      "Binary files a/img.png and b/img.png differ\n"
      "diff --git a/old b/dir b/new.txt\n"
      "similarity index 100%\n"
      "diff --git a/kind b/kind\n"
      "deleted file mode 100644\n"
      "-k\n"
      "diff --git a/kind b/kind\n"
      "new file mode 120000\n"
      "+target\n"
      "diff --git a/beyond b/the names\n"
      "+ignored\n";
  auto files = workspace::parse_diff(out);
  ASSERT_EQ(files.size(), 5u);
  EXPECT_EQ(files[0].file, "x.txt");
  // "+++" alone is a header line, not an addition.
  EXPECT_EQ(files[0].additions, 2u);
  EXPECT_EQ(files[0].deletions, 1u);
  EXPECT_EQ(files[0].patch,
            "diff --git a/x.txt b/x.txt\n--- a/x.txt\n+++ b/x.txt\n@@ -1,2 +1,2 @@\n-old\n+new\n\n@@ -10 +10,2 @@\n"
            "+++\n+more\n");
  EXPECT_EQ(files[1].file, "img.png");
  EXPECT_EQ(files[1].additions + files[1].deletions, 0u);
  EXPECT_EQ(files[2].file, "dir b/new.txt");
  EXPECT_EQ(files[2].patch, "diff --git a/old b/dir b/new.txt\nsimilarity index 100%\n");
  // A file whose type changed: a removal and an addition under one header, both under its name.
  EXPECT_EQ(files[3].file, "kind");
  EXPECT_EQ(files[3].deletions, 1u);
  EXPECT_EQ(files[4].file, "kind");
  EXPECT_EQ(files[4].additions, 1u);
  EXPECT_TRUE(workspace::parse_diff("").empty());
  EXPECT_EQ(workspace::parse_branches("main\0\nfeature/x \0\n\0\n"sv),
            (std::vector<std::string>{"main", "feature/x "}));
}

class GitQueries : public CommandTest {
 protected:
  GitRepo repo_;
};

TEST_F(GitQueries, LogDiffStatusAndBranchesOfARealRepository) {
  std::string first = repo_.commit("first", {{"a.txt", "one\ntwo\n"}}, "2026-01-10T09:00:00+00:00");
  std::string second = repo_.commit("second ||| with bars", {{"a.txt", "one\nTWO\nthree\n"}, {"b.txt", "b\n"}},
                                    "2026-01-11T09:00:00+00:00");
  git_in(repo_.root(), {"branch", "feature"});
  write_text(repo_.root() / "a.txt", "changed\n");
  write_text(repo_.root() / "naïve.txt", "new\n");

  auto log = call(workspace::cmd_git_log, "git_log", {{"path", repo_.path()}});
  ASSERT_TRUE(log) << log.error();
  ASSERT_EQ(log->size(), 2u);
  EXPECT_EQ((*log)[0], (json{{"hash", second}, {"short_hash", second.substr(0, 7)}, {"author", "Ada Tester"},
                             {"date", "2026-01-11T09:00:00+00:00"}, {"message", "second ||| with bars"}}));
  EXPECT_EQ((*log)[1]["hash"], first);
  EXPECT_EQ(call(workspace::cmd_git_log, "git_log", {{"path", repo_.path()}, {"count", 1u}})->size(), 1u);
  EXPECT_EQ(call(workspace::cmd_git_log, "git_log", {{"path", repo_.path()}, {"count", 0u}})->size(), 0u);

  auto diff = call(workspace::cmd_git_diff, "git_diff", {{"path", repo_.path()}, {"commitHash", second}});
  ASSERT_TRUE(diff) << diff.error();
  ASSERT_EQ(diff->size(), 2u);
  EXPECT_EQ((*diff)[0]["file"], "a.txt");
  EXPECT_EQ((*diff)[0]["additions"], 2);
  EXPECT_EQ((*diff)[0]["deletions"], 1);
  EXPECT_EQ((*diff)[1]["file"], "b.txt");

  auto unstaged = call(workspace::cmd_git_diff, "git_diff", {{"path", repo_.path()}, {"commitHash", nullptr}});
  ASSERT_TRUE(unstaged);
  ASSERT_EQ(unstaged->size(), 1u);
  EXPECT_EQ((*unstaged)[0]["file"], "a.txt");

  // The first commit has no parent: its files come as added.
  auto root_diff = call(workspace::cmd_git_diff, "git_diff", {{"path", repo_.path()}, {"commitHash", first}});
  ASSERT_TRUE(root_diff) << root_diff.error();
  ASSERT_EQ(root_diff->size(), 1u);
  EXPECT_EQ((*root_diff)[0]["file"], "a.txt");
  EXPECT_EQ((*root_diff)[0]["additions"], 2);
  EXPECT_EQ((*root_diff)[0]["deletions"], 0);
  EXPECT_NE((*root_diff)[0]["patch"].get<std::string>().find("new file mode 100644\n"), std::string::npos);

  // Non-ASCII names come as they are, not quoted with octal escapes.
  auto status = call(workspace::cmd_git_status, "git_status", {{"path", repo_.path()}});
  ASSERT_TRUE(status);
  EXPECT_EQ(*status, (json{{{"path", "a.txt"}, {"status", "modified"}}, {{"path", "naïve.txt"}, {"status", "untracked"}}}));

  auto branches = call(workspace::cmd_git_branches, "git_branches", {{"path", repo_.path()}});
  EXPECT_EQ(*branches, (json{"feature", "main"}));
}

// Names that git quotes or splits in its line forms (blanks, " b/", quotes, tabs, line feeds, a
// backslash, non-ASCII) come whole, and the settings that change what git prints change none of
// the answers, read from the top of the tree or from a sub-folder. Each row sets its keys on
// one repository made once; a diff's patch stays git's plain patch, byte for byte.
TEST_F(GitQueries, AwkwardNamesAndOutputSettingsChangeNoAnswer) {
  const fs::path top = repo_.root();
  const std::string tab = "t\tb.txt", tab_moved = "t\tc d.txt", nl = "n\nl.txt";
  const std::string first = repo_.commit(
      "first", {{"dir b/x.txt", "x\n"}, {"my file.txt", "m\n"}, {"q\"x.txt", "q\n"}, {tab, "t\n"}, {nl, "n\n"},
                {"back\\slash.txt", "s\n"}, {"café.txt", "c\n"}, {"old name.txt", "kept\n"}, {"kind", "k\n"}});
  fs::remove(top / "old name.txt");
  for (const auto& [name, text] : std::map<std::string, std::string>{
           {"new name.txt", "kept\n"}, {"dir b/x.txt", "x\ny\n"}, {tab, "t\nu\n"}})
    write_text(top / name, text);
  git_in(top, {"add", "-A"});
  git_in(top, {"commit", "-q", "--author=Zoë ||| Q <z@example.test>", "-m", "café ||| x"});
  const std::string second = git_in(top, {"rev-parse", "HEAD"}).substr(0, 40);
  git_in(top, {"branch", "side"});
  git_in(top, {"branch", "zweig-ü"});
  for (const char* name : {"my file.txt", "q\"x.txt", "n\nl.txt", "back\\slash.txt", "café.txt", "dir b/x.txt"})
    write_text(top / name, read_text(top / name) + "more\n");
  fs::remove(top / "kind");
  fs::create_symlink("café.txt", top / "kind");  // a file whose type changed
  git_in(top, {"mv", tab, tab_moved});
  write_text(top / "my new file.txt", "u\n");
  write_text(top / "dir b" / "new \"one\".txt", "u\n");

  const json status = {
      {{"path", "back\\slash.txt"}, {"status", "modified"}},
      {{"path", "café.txt"}, {"status", "modified"}},
      {{"path", "dir b/x.txt"}, {"status", "modified"}},
      {{"path", "kind"}, {"status", "modified"}},
      {{"path", "my file.txt"}, {"status", "modified"}},
      {{"path", nl}, {"status", "modified"}},
      {{"path", "q\"x.txt"}, {"status", "modified"}},
      {{"path", tab + " -> " + tab_moved}, {"status", "renamed"}},
      {{"path", "dir b/new \"one\".txt"}, {"status", "untracked"}},
      {{"path", "my new file.txt"}, {"status", "untracked"}},
  };
  using Counts = std::vector<std::tuple<std::string, int, int>>;
  const Counts unstaged = {{"back\\slash.txt", 1, 0}, {"café.txt", 1, 0}, {"dir b/x.txt", 1, 0}, {"kind", 0, 1},
                           {"kind", 1, 0},           {"my file.txt", 1, 0}, {nl, 1, 0},          {"q\"x.txt", 1, 0}};
  const Counts committed = {{"dir b/x.txt", 1, 0}, {"new name.txt", 0, 0}, {tab, 1, 0}};
  const json log = {{{"hash", second}, {"short_hash", second.substr(0, 7)}, {"author", "Zoë ||| Q"},
                     {"date", "2026-01-15T10:00:00+00:00"}, {"message", "café ||| x"}},
                    {{"hash", first}, {"short_hash", first.substr(0, 7)}, {"author", "Ada Tester"},
                     {"date", "2026-01-15T10:00:00+00:00"}, {"message", "first"}}};
  const json branches = {"main", "side", "zweig-ü"};
  // Git's own patches, as a plain call with no setting prints them.
  const std::string plain_unstaged = git_in(top, {"-c", "core.quotePath=false", "diff"});
  const std::string plain_committed = git_in(top, {"-c", "core.quotePath=false", "diff", first + ".." + second});

  struct Row {
    std::string name;
    std::vector<std::pair<std::string, std::string>> keys;
  };
  const Row rows[] = {
      {"no setting", {}},
      {"diff.noprefix", {{"diff.noprefix", "true"}}},
      {"diff.mnemonicPrefix", {{"diff.mnemonicPrefix", "true"}}},
      {"diff.relative", {{"diff.relative", "true"}}},
      {"status.relativePaths", {{"status.relativePaths", "true"}}},
      {"diff.renames=false", {{"diff.renames", "false"}}},
      {"status.renames=false", {{"status.renames", "false"}}},
      {"status.showUntrackedFiles=no", {{"status.showUntrackedFiles", "no"}}},
      {"core.quotePath", {{"core.quotePath", "true"}}},
      {"colours always",
       {{"color.ui", "always"}, {"color.diff", "always"}, {"color.status", "always"}, {"color.branch", "always"}}},
      {"columns always", {{"column.ui", "always"}, {"column.branch", "always"}}},
      {"i18n.logOutputEncoding", {{"i18n.logOutputEncoding", "ISO-8859-1"}}},
      {"log.decorate", {{"log.decorate", "full"}}},
  };
  const std::string saved = read_text(top / ".git" / "config");
  for (const Row& row : rows) {
    for (const auto& [key, value] : row.keys) git_in(top, {"config", key, value});
    for (const fs::path& at : {top, top / "dir b"}) {
      const std::string where = row.name + ", in " + at.filename().string();
      const std::string path = at.string();
      auto got_status = call(workspace::cmd_git_status, "git_status", {{"path", path}});
      ASSERT_TRUE(got_status) << where << ": " << got_status.error();
      EXPECT_EQ(*got_status, status) << where;
      for (const auto& [hash, counts, plain] : {std::tuple{json(nullptr), unstaged, plain_unstaged},
                                                std::tuple{json(second), committed, plain_committed}}) {
        auto diff = call(workspace::cmd_git_diff, "git_diff", {{"path", path}, {"commitHash", hash}});
        ASSERT_TRUE(diff) << where << ", diff " << hash << ": " << diff.error();
        Counts got;
        std::string patches;
        for (const auto& d : *diff) {
          got.emplace_back(d["file"], d["additions"], d["deletions"]);
          patches += d["patch"].get<std::string>();
        }
        EXPECT_EQ(got, counts) << where << ", diff " << hash;
        EXPECT_EQ(patches, plain) << where << ", diff " << hash;
      }
      EXPECT_EQ(call(workspace::cmd_git_branches, "git_branches", {{"path", path}}).value_or(json()), branches)
          << where;
      EXPECT_EQ(call(workspace::cmd_git_log, "git_log", {{"path", path}}).value_or(json()), log) << where;
      auto scan = call(workspace::cmd_scan_workspace, "scan_workspace", {{"path", path}});
      ASSERT_TRUE(scan) << where << ": " << scan.error();
      EXPECT_EQ((*scan)["branch"], "main") << where;
      EXPECT_EQ((*scan)["has_changes"], true) << where;
    }
    write_text(top / ".git" / "config", saved);
  }
}

// A commit's diff is the one `git diff h~1..h` gives, renames found as git finds them. For a
// merge the first parent is the base: what the second branch brought and what the resolution
// changed show, what the first branch already had does not.
TEST_F(GitQueries, ACommitsDiffIsAgainstItsFirstParent) {
  repo_.commit("first", {{"a.txt", "1\n2\n3\n4\n5\n6\n"}, {"main.txt", "m\n"}, {"old.txt", "kept\n"}});
  git_in(repo_.root(), {"checkout", "-q", "-b", "side"});
  repo_.commit("side", {{"side.txt", "s\n"}, {"a.txt", "1\n2\n3\n4\n5\nsix\n"}});
  git_in(repo_.root(), {"checkout", "-q", "main"});
  fs::remove(repo_.root() / "old.txt");
  const std::string renamed = repo_.commit("rename", {{"new.txt", "kept\n"}, {"main.txt", "main changed\n"}});
  git_in(repo_.root(), {"merge", "-q", "--no-commit", "side"});
  const std::string merge = repo_.commit("merge", {{"a.txt", "ONE\n2\n3\n4\n5\nsix\n"}});

  struct Case {
    std::string name, hash;
    std::vector<std::string> files;
  } cases[] = {
      {"an ordinary commit", renamed, {"main.txt", "new.txt"}},
      {"a merge", merge, {"a.txt", "side.txt"}},
  };
  for (const auto& c : cases) {
    auto diff = call(workspace::cmd_git_diff, "git_diff", {{"path", repo_.path()}, {"commitHash", c.hash}});
    ASSERT_TRUE(diff) << c.name << ": " << diff.error();
    std::vector<std::string> files;
    for (const auto& d : *diff) files.push_back(d["file"]);
    EXPECT_EQ(files, c.files) << c.name;
    json plain = json::array();
    for (const auto& d :
         workspace::parse_diff(git_in(repo_.root(), {"diff", "--numstat", "-z", "--patch", c.hash + "~1.." + c.hash})))
      plain.push_back({{"file", d.file}, {"additions", d.additions}, {"deletions", d.deletions}, {"patch", d.patch}});
    EXPECT_EQ(*diff, plain) << c.name;
  }
}

namespace {

std::string first_line(const std::string& text) { return text.substr(0, text.find('\n')); }

// Writes a commit on top of the repository's HEAD with HEAD's tree and a made-up signature block
// of `kind` ("PGP SIGNATURE", ...), and moves the current branch to it. Answers its hash.
std::string commit_signed(const fs::path& repo, const fs::path& scratch, const std::string& kind) {
  const std::string text = "tree " + first_line(git_in(repo, {"rev-parse", "HEAD^{tree}"})) + "\nparent " +
                           first_line(git_in(repo, {"rev-parse", "HEAD"})) +
                           "\nauthor Ada Tester <ada@example.test> 1768471200 +0000"
                           "\ncommitter Ada Tester <ada@example.test> 1768471200 +0000"
                           "\ngpgsig -----BEGIN " +
                           kind + "-----\n ZmFrZSBzaWduYXR1cmU=\n -----END " + kind + "-----\n\nsigned\n";
  write_text(scratch / "commit.txt", text);
  const std::string hash =
      first_line(git_in(repo, {"hash-object", "-t", "commit", "-w", (scratch / "commit.txt").string()}));
  git_in(repo, {"update-ref", "HEAD", hash});
  return hash;
}

// A git call as a user would make it without a terminal; whether git succeeds does not matter.
void plain_git(const fs::path& dir, std::vector<std::string> args) {
  proc::Command cmd;
  cmd.program = "git";
  cmd.args = std::move(args);
  cmd.cwd = dir.string();
  cmd.env_set = {{"GIT_TERMINAL_PROMPT", "0"}};
  cmd.env_unset = {"http_proxy", "https_proxy", "HTTP_PROXY", "HTTPS_PROXY", "all_proxy", "ALL_PROXY"};
  cmd.timeout = std::chrono::seconds(20);
  auto run = proc::run(cmd);
  ASSERT_TRUE(run) << run.error();
}

}  // namespace

// No read runs a program that any repository configuration names: not the signature checkers
// that `log.showSignature` calls, not the programs of a submodule's own configuration (under which
// git runs a git started in the submodule), not the transports through which a partial clone
// fetches a missing object, with their ssh command and credential programs. Each row sets its
// keys on one of three repositories made once, runs every read, and then shows with a plain git
// call that the same keys do run the program.
TEST_F(GitQueries, ProgramsNamedByAnyConfigurationAreNotRun) {
  TempDir scratch;
  const fs::path marker = scratch.path() / "ran";
  struct Fixture {
    fs::path top;
    std::string hash;  // the commit whose diff is read
  };

  // Signed commits, one of each kind of signature block, whose checks `log.showSignature` asks for.
  GitRepo signed_repo;
  signed_repo.commit("first", {{"a.txt", "a\n"}});
  Fixture signatures{signed_repo.root(), ""};
  for (const char* kind : {"PGP SIGNATURE", "SSH SIGNATURE", "SIGNED MESSAGE"})
    signatures.hash = commit_signed(signed_repo.root(), scratch.path(), kind);

  // A submodule whose recorded commit moved in the top's last commit, and whose own last commit
  // (signed) the top does not record. Its file is given a new time before each call, so that a
  // status of the submodule reads it again, through its filter.
  GitRepo sub_origin;
  sub_origin.commit("c1", {{"s.txt", "one\n"}, {".gitattributes", "* filter=x diff=y\n"}});
  sub_origin.commit("c2", {{"s.txt", "two\n"}});
  GitRepo top;
  top.commit("first", {{"t.txt", "t\n"}});
  git_in(top.root(), {"-c", "protocol.file.allow=always", "submodule", "add", "-q", sub_origin.path(), "sm"});
  const fs::path sm = top.root() / "sm";
  git_in(sm, {"checkout", "-q", "HEAD~1"});
  top.commit("add sm", {});
  git_in(sm, {"checkout", "-q", "main"});
  const Fixture submodule{top.root(), top.commit("move sm", {})};
  const std::string recorded = first_line(git_in(sm, {"rev-parse", "HEAD"}));
  commit_signed(sm, scratch.path(), "PGP SIGNATURE");
  int day = 0;
  auto touch_submodule_file = [&] {
    fs::last_write_time(sm / "s.txt", fs::file_time_type::clock::now() - std::chrono::hours(24 * (9000 + ++day)));
  };

  // A partial clone without the blobs of its first commit: the diff of the second would fetch.
  GitRepo origin;
  origin.commit("one", {{"p.txt", "one\n"}});
  origin.commit("two", {{"p.txt", "two\n"}});
  git_in(origin.root(), {"config", "uploadpack.allowFilter", "true"});
  git_in(scratch.path(), {"clone", "-q", "--filter=blob:none", "file://" + origin.path(), "partial"});
  const Fixture partial{scratch.path() / "partial",
                        first_line(git_in(scratch.path() / "partial", {"rev-parse", "HEAD"}))};
  HttpServer asks_for_login([](const HttpRequest&) {
    HttpResponse r;
    r.status = 401;
    r.content_type = "text/plain";
    r.headers = {{"WWW-Authenticate", "Basic realm=\"test\""}};
    return r;
  });

  // What the top shows of the submodule: its recorded commit, in the status and the diffs.
  auto status = call(workspace::cmd_git_status, "git_status", {{"path", top.path()}});
  ASSERT_TRUE(status) << status.error();
  EXPECT_EQ(*status, (json{{{"path", "sm"}, {"status", "modified"}}}));
  auto scan = call(workspace::cmd_scan_workspace, "scan_workspace", {{"path", top.path()}});
  ASSERT_TRUE(scan) << scan.error();
  EXPECT_EQ((*scan)["has_changes"], true);
  for (const auto& hash : {json(submodule.hash), json(nullptr)}) {
    auto diff = call(workspace::cmd_git_diff, "git_diff", {{"path", top.path()}, {"commitHash", hash}});
    ASSERT_TRUE(diff) << diff.error();
    ASSERT_EQ(diff->size(), 1u) << diff->dump();
    EXPECT_EQ((*diff)[0]["file"], "sm");
    EXPECT_NE((*diff)[0]["patch"].get<std::string>().find("Subproject commit " + recorded), std::string::npos);
  }

  enum class Where { Top, Submodule };
  struct Key {
    Where where;
    std::string name, value;  // "{program}" in a value: the row's script; "{folder}": the folder it is in
  };
  struct Row {
    std::string name;
    const Fixture& fixture;
    std::vector<Key> keys;
    std::vector<std::string> plain;  // a git call in the top that runs the program
  };
  using enum Where;
  const std::vector<std::string> status_call{"status", "--porcelain"};
  const std::vector<std::string> show_call{"show", submodule.hash};
  const std::vector<std::string> fetch_call{"show", partial.hash};
  const Row rows[] = {
      {"gpg.program", signatures, {{Top, "log.showSignature", "true"}, {Top, "gpg.program", "{program}"}}, {"log"}},
      {"gpg.ssh.program",
       signatures,
       {{Top, "log.showSignature", "true"},
        {Top, "gpg.ssh.program", "{program}"},
        {Top, "gpg.ssh.allowedSignersFile", "{program}"}},
       {"log"}},
      {"gpg.x509.program",
       signatures,
       {{Top, "log.showSignature", "true"}, {Top, "gpg.x509.program", "{program}"}},
       {"log"}},
      {"filter clean and smudge in the submodule",
       submodule,
       {{Submodule, "filter.x.clean", "{program}"}, {Submodule, "filter.x.smudge", "{program}"}},
       status_call},
      {"filter process in the submodule", submodule, {{Submodule, "filter.x.process", "{program}"}}, status_call},
      {"core.fsmonitor in the submodule", submodule, {{Submodule, "core.fsmonitor", "{program}"}}, status_call},
      {"core.hooksPath in the submodule", submodule, {{Submodule, "core.hooksPath", "{folder}"}}, status_call},
      {"diff.submodule=diff, diff.external in the submodule",
       submodule,
       {{Top, "diff.submodule", "diff"}, {Submodule, "diff.external", "{program}"}},
       show_call},
      {"diff.submodule=diff, textconv in the submodule",
       submodule,
       {{Top, "diff.submodule", "diff"}, {Submodule, "diff.y.textconv", "{program}"}},
       show_call},
      {"diff.submodule=diff, diff command in the submodule",
       submodule,
       {{Top, "diff.submodule", "diff"}, {Submodule, "diff.y.command", "{program}"}},
       show_call},
      {"status.submoduleSummary, signature check in the submodule",
       submodule,
       {{Top, "status.submoduleSummary", "true"},
        {Submodule, "log.showSignature", "true"},
        {Submodule, "gpg.program", "{program}"}},
       {"status"}},
      {"remote.origin.uploadpack", partial, {{Top, "remote.origin.uploadpack", "{program}"}}, fetch_call},
      {"the ext transport",
       partial,
       {{Top, "protocol.ext.allow", "always"}, {Top, "remote.origin.url", "ext::{program}"}},
       fetch_call},
      {"core.sshCommand",
       partial,
       {{Top, "remote.origin.url", "ssh://git.example.test/r.git"}, {Top, "core.sshCommand", "{program}"}},
       fetch_call},
      {"credential.helper and core.askPass",
       partial,
       {{Top, "remote.origin.url", asks_for_login.origin() + "/r.git"},
        {Top, "credential.helper", "{program}"},
        {Top, "core.askPass", "{program}"}},
       fetch_call},
  };
  for (std::size_t i = 0; i < std::size(rows); ++i) {
    const Row& row = rows[i];
    const fs::path folder = scratch.path() / "programs" / std::to_string(i);
    // Named as a hook, so that a hooks folder can be this folder.
    const fs::path program = write_script(folder, "post-index-change",
                                          "echo " + std::to_string(i) + " >> '" + marker.string() + "'\nexit 1\n");
    const fs::path& repo = row.fixture.top;
    std::map<fs::path, std::string> saved;
    for (const fs::path& config : {repo / ".git" / "config", repo / ".git" / "modules" / "sm" / "config"})
      if (fs::exists(config)) saved[config] = read_text(config);
    for (const Key& key : row.keys) {
      std::string value = key.value;
      for (auto [from, to] :
           {std::pair<std::string, std::string>{"{program}", program.string()}, {"{folder}", folder.string()}})
        if (auto at = value.find(from); at != std::string::npos) value.replace(at, from.size(), to);
      git_in(key.where == Top ? repo : repo / "sm", {"config", key.name, value});
    }
    const std::string path = repo.string();
    const struct {
      const char* name;
      core::CommandFn fn;
      json args;
    } reads[] = {
        {"git_log", workspace::cmd_git_log, {{"path", path}}},
        {"git_diff of a commit", workspace::cmd_git_diff, {{"path", path}, {"commitHash", row.fixture.hash}}},
        {"git_diff", workspace::cmd_git_diff, {{"path", path}, {"commitHash", nullptr}}},
        {"git_status", workspace::cmd_git_status, {{"path", path}}},
        {"git_branches", workspace::cmd_git_branches, {{"path", path}}},
        {"scan_workspace", workspace::cmd_scan_workspace, {{"path", path}}},
    };
    for (const auto& read : reads) {
      touch_submodule_file();
      auto answer = call(read.fn, read.name, read.args);
      EXPECT_FALSE(fs::exists(marker)) << row.name << ", " << read.name << (answer ? "" : ": " + answer.error());
      fs::remove(marker);
    }
    touch_submodule_file();
    plain_git(repo, row.plain);
    EXPECT_TRUE(fs::exists(marker)) << row.name
                                    << ": a plain git call does not run it either, so the row shows nothing";
    fs::remove(marker);
    for (const auto& [config, text] : saved) write_text(config, text);
  }
}

TEST_F(GitQueries, RunnerFailuresAndRefusedHashes) {
  repo_.commit("only", {{"a.txt", "a\n"}});
  const std::string missing = repo_.path() + "/nope";
  for (const char* command : {"git_log", "git_status", "git_branches"}) {
    core::CommandFn fn = std::string(command) == "git_log"      ? workspace::cmd_git_log
                         : std::string(command) == "git_status" ? workspace::cmd_git_status
                                                                 : workspace::cmd_git_branches;
    auto r = call(fn, command, {{"path", missing}});
    ASSERT_FALSE(r) << command;
    EXPECT_EQ(r.error(), "Directory does not exist: " + missing) << command;
  }
  // A folder outside any repository: git's own message, unchanged.
  TempDir plain;
  auto not_repo = call(workspace::cmd_git_log, "git_log", {{"path", plain.path().string()}});
  ASSERT_FALSE(not_repo);
  EXPECT_NE(not_repo.error().find("not a git repository"), std::string::npos) << not_repo.error();

  // A damaged index: the status cannot be read, so neither the status nor the scan answers.
  GitRepo damaged;
  damaged.commit("only", {{"a.txt", "a\n"}});
  write_text(damaged.root() / ".git" / "index", "not an index");
  for (const char* command : {"git_status", "scan_workspace"}) {
    auto r = call(std::string(command) == "git_status" ? workspace::cmd_git_status : workspace::cmd_scan_workspace,
                  command, {{"path", damaged.path()}});
    ASSERT_FALSE(r) << command << " gave " << r->dump();
    EXPECT_NE(r.error().find("index file"), std::string::npos) << command << ": " << r.error();
  }

  // Refused before git starts: git is made unreachable, so only the refusal can answer.
  ScopedEnv no_git("PATH", plain.path().string());
  for (const char* hash : {"--output=/tmp/x", "main", "", "abc~1", "-1"}) {
    auto r = call(workspace::cmd_git_diff, "git_diff", {{"path", repo_.path()}, {"commitHash", hash}});
    ASSERT_FALSE(r) << hash;
    EXPECT_EQ(r.error(), "Invalid commit hash: only hexadecimal digits are accepted") << hash;
  }
  auto no_binary = call(workspace::cmd_git_status, "git_status", {{"path", repo_.path()}});
  ASSERT_FALSE(no_binary);
  EXPECT_EQ(no_binary.error(), "Failed to run git: No such file or directory");
}

TEST_F(GitQueries, ProgramsNamedByTheRepositoryAreNotRun) {
  const std::string first =
      repo_.commit("first", {{"a.txt", "a\n"}, {".gitattributes", "*.txt diff=conv filter=ev.il\n"}});
  const fs::path marker = repo_.root().parent_path() / ("ran-" + repo_.root().filename().string());
  auto hook = write_script(repo_.root() / ".git", "hook.sh", "echo ran >> '" + marker.string() + "'\necho '{}'\n");
  for (const auto& [key, value] : std::vector<std::pair<std::string, std::string>>{
           {"core.fsmonitor", hook.string()},
           {"diff.external", hook.string()},
           {"diff.conv.textconv", hook.string()},
           {"core.pager", hook.string()},
           {"pager.status", hook.string()},
           // A filter driver (its name holds a dot) would run on every status and diff.
           {"filter.ev.il.clean", hook.string()},
           {"filter.ev.il.smudge", hook.string()}})
    git_in(repo_.root(), {"config", key, value});
  write_text(repo_.root() / "a.txt", "b\n");

  EXPECT_TRUE(call(workspace::cmd_git_status, "git_status", {{"path", repo_.path()}}));
  auto diff = call(workspace::cmd_git_diff, "git_diff", {{"path", repo_.path()}, {"commitHash", nullptr}});
  ASSERT_TRUE(diff);
  ASSERT_EQ(diff->size(), 1u);
  EXPECT_EQ((*diff)[0]["additions"], 1);
  auto commit_diff = call(workspace::cmd_git_diff, "git_diff", {{"path", repo_.path()}, {"commitHash", first}});
  ASSERT_TRUE(commit_diff) << commit_diff.error();
  EXPECT_EQ(commit_diff->size(), 2u);
  EXPECT_TRUE(call(workspace::cmd_git_log, "git_log", {{"path", repo_.path()}}));
  EXPECT_TRUE(call(workspace::cmd_git_branches, "git_branches", {{"path", repo_.path()}}));
  EXPECT_TRUE(call(workspace::cmd_scan_workspace, "scan_workspace", {{"path", repo_.path()}}));
  EXPECT_FALSE(fs::exists(marker)) << read_text(marker);
  // The same repository does run them for a plain git call, so the check above means something.
  git_in(repo_.root(), {"diff"});
  EXPECT_TRUE(fs::exists(marker));
  fs::remove(marker);
}

// A repository's hooks run as the user on a plain git call: a status that finds the index out of
// date writes it again and so runs `post-index-change`. Reading the repository runs none of
// them, from the hooks folder or from the folder `core.hooksPath` names.
TEST_F(GitQueries, RepositoryHooksAreNotRun) {
  repo_.commit("first", {{"a.txt", "a\n"}});
  const fs::path marker = repo_.root().parent_path() / ("hook-ran-" + repo_.root().filename().string());
  TempDir elsewhere;
  struct Case {
    const char* name;
    fs::path hooks;
    std::vector<std::string> config;  // git config that points at `hooks`, if any
  };
  const Case cases[] = {
      {"the repository's hooks folder", repo_.root() / ".git" / "hooks", {}},
      {"core.hooksPath", elsewhere.path() / "hooks", {"config", "core.hooksPath", (elsewhere.path() / "hooks").string()}},
  };
  struct Read {
    const char* name;
    core::CommandFn fn;
    json args;
  };
  const Read reads[] = {
      {"git_status", workspace::cmd_git_status, {{"path", repo_.path()}}},
      {"scan_workspace", workspace::cmd_scan_workspace, {{"path", repo_.path()}}},
      {"git_diff", workspace::cmd_git_diff, {{"path", repo_.path()}, {"commitHash", nullptr}}},
      {"git_log", workspace::cmd_git_log, {{"path", repo_.path()}}},
  };
  int day = 0;
  // A new modification time the index does not know: the next status writes the index again.
  auto make_index_stale = [&] {
    fs::last_write_time(repo_.root() / "a.txt",
                        fs::file_time_type::clock::now() - std::chrono::hours(24 * (9000 + ++day)));
  };
  for (const auto& c : cases) {
    if (!c.config.empty()) git_in(repo_.root(), c.config);
    for (const char* hook : {"post-index-change", "reference-transaction", "post-checkout"})
      write_script(c.hooks, hook, "echo " + std::string(hook) + " >> '" + marker.string() + "'\n");
    for (const auto& r : reads) {
      make_index_stale();
      auto answer = call(r.fn, r.name, r.args);
      EXPECT_TRUE(answer) << c.name << ", " << r.name << ": " << answer.error();
      EXPECT_FALSE(fs::exists(marker)) << c.name << ", " << r.name << ": " << read_text(marker);
    }
    // The same repository does run the hook for a plain git call, so the check above means something.
    make_index_stale();
    git_in(repo_.root(), {"status", "--porcelain"});
    EXPECT_EQ(read_text(marker), "post-index-change\n") << c.name;
    fs::remove(marker);
  }
}

TEST(GitParsing, FilterDriverNamesComeFromConfigKeys) {
  using namespace std::string_view_literals;
  using V = std::vector<std::string>;
  EXPECT_EQ(workspace::filter_driver_names("filter.lfs.clean\0filter.lfs.smudge\0filter.a.b=c.process\0"sv),
            (V{"lfs", "a.b=c"}));
  EXPECT_EQ(workspace::filter_driver_names("filter.clean\0other.x.clean\0filter..clean"sv), V{});
  EXPECT_EQ(workspace::filter_driver_names(""), V{});
}
