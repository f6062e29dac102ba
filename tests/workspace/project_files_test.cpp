/*
 * Checks reading and writing of files below a project folder, and the storing of the workspace
 * list, mostly through the command functions and partly by calling the workspace functions
 * directly. The file tests share one layout: a project folder and a sibling outside it, joined by
 * links that stay in or lead out. A refused path must give an exact error and leave the tree as it
 * was, which is checked by comparing snapshots of the folder holding both. Accepted writes must
 * replace the named file whole, also on a full disk and where system calls such as openat2 are
 * missing. The list tests save text and expect the same text back.
 */
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <map>
#include <set>
#include <string>
#include <vector>

#include "shell/store.hpp"
#include "support/refused_calls.hpp"
#include "support/small_disk.hpp"
#include "util/build_config.hpp"
#include "workspace/commands.hpp"
#include "workspace/project_files.hpp"
#include "workspace_fixture.hpp"

using namespace orlo;
using namespace orlo::testing;
using json = nlohmann::json;

namespace {

// Path → content ("->target" for a link, "/" for a folder, "|special" for a pipe, which is
// never opened) of everything below `root`.
std::map<std::string, std::string> tree(const fs::path& root) {
  // Two snapshots compare equal only if the same names exist with the same kind, link target and
  // file content, so a leftover temporary file or a stray folder shows up as an extra key. Times,
  // permissions and hard link counts are not recorded.
  std::map<std::string, std::string> out;
  std::error_code ec;
  // The iterator does not descend through folder links by default, so dir-out gives one entry and
  // the files behind it are not listed a second time. An error ends the walk and returns what was
  // gathered up to then.
  for (fs::recursive_directory_iterator it(root, ec), end; !ec && it != end; it.increment(ec)) {
    auto rel = it->path().lexically_relative(root).string();  // no link resolved: a loop may be there
    // Looks at the entry itself, not at what a link points to. With a following status call, a
    // link to a file would be recorded as a plain file, and a write that replaced the link would
    // go unnoticed.
    auto st = it->symlink_status();
    out[rel] = fs::is_symlink(st)         ? "->" + fs::read_symlink(it->path()).string()
               : fs::is_directory(st)     ? "/"
               : !fs::is_regular_file(st) ? "|special"
                                          : read_text(it->path());
  }
  return out;
}

}  // namespace

// Fixture with two sibling folders under one temporary root, so a single ".." from the project
// already reaches the outside folder. Files in the outside folder must survive whatever a test
// writes through the project.
class ProjectFiles : public CommandTest {
 protected:
  void SetUp() override {
    // The two text files come first because the links below need the project folder to exist.
    write_text(ws() / "CLAUDE.md", "inside\n");
    write_text(outside() / "secret.txt", "outside\n");
    fs::create_symlink(outside() / "secret.txt", ws() / "link-out.txt");
    fs::create_symlink(outside(), ws() / "dir-out");
    // A relative target is resolved from the folder that holds the link, so this one climbs out of
    // the project, while link-in.md names a file beside itself.
    fs::create_symlink("../outside/secret.txt", ws() / "relative-out.txt");
    fs::create_symlink("CLAUDE.md", ws() / "link-in.md");
  }
  fs::path ws() const { return root_.path() / "project"; }
  fs::path outside() const { return root_.path() / "outside"; }
  // An empty workspace argument stands for ws(), so an empty workspace path cannot itself be
  // tested through this helper or through write().
  Result<json> read(const std::string& rel, std::string workspace = "") {
    return call(workspace::cmd_read_project_file, "read_project_file",
                {{"workspacePath", workspace.empty() ? ws().string() : workspace}, {"relativePath", rel}});
  }
  Result<json> write(const std::string& rel, const std::string& content, std::string workspace = "") {
    return call(workspace::cmd_write_project_file, "write_project_file",
                {{"workspacePath", workspace.empty() ? ws().string() : workspace}, {"relativePath", rel},
                 {"content", content}});
  }
  TempDir root_;
};

TEST_F(ProjectFiles, PathsThatLeaveTheWorkspaceReadAndWriteNothing) {
  struct Case {
    // Shown when a case fails; the path alone would be hard to read for the NUL case.
    const char* name;
    std::string rel;
    std::string reason;  // empty: the outside-the-workspace reason
  } cases[] = {
      {"parent first", "../outside/secret.txt", ""},
      {"parent in the middle", "sub/../../outside/secret.txt", ""},
      {"backslash parent", "..\\outside\\secret.txt", ""},
      {"absolute", outside().string() + "/secret.txt", ""},
      {"leading backslash", "\\etc\\passwd", ""},
      {"drive letter", "C:\\Windows\\win.ini", ""},
      {"NUL byte", std::string("CLAUDE.md\0/../x", 15), ""},
      {"link to a file outside", "link-out.txt", ""},
      {"relative link outside", "relative-out.txt", ""},
      {"folder link outside", "dir-out/secret.txt", ""},
  };
  // Taken over the whole root, not just the project, so a change in the outside folder is caught
  // too.
  const auto before = tree(root_.path());
  // The NUL case passes its length, 15, explicitly: 9 characters of file name, the NUL and 5 more.
  // Built from the plain literal, the string would stop at the NUL and become an ordinary path
  // inside the project.
  for (const auto& c : cases) {
    auto r = read(c.rel);
    ASSERT_FALSE(r) << c.name;
    EXPECT_EQ(r.error(), "Failed to read " + c.rel + ": path lies outside the workspace") << c.name;
    auto w = write(c.rel, "overwritten");
    ASSERT_FALSE(w) << c.name;
    // Either message is right: a write may be refused while its parent folder is being prepared or
    // only at the file itself. dir-out/new/file.txt below fails in the first way.
    EXPECT_TRUE(w.error() == "Failed to write " + c.rel + ": path lies outside the workspace" ||
                w.error() == "Failed to create directory: path lies outside the workspace")
        << c.name << ": " << w.error();
  }
  // A new file under a folder link that leads out is refused too.
  auto nested = write("dir-out/new/file.txt", "x");
  ASSERT_FALSE(nested);
  EXPECT_EQ(nested.error(), "Failed to create directory: path lies outside the workspace");
  EXPECT_EQ(tree(root_.path()), before);

  // Names too long for the file system are refused with an error, writing nothing.
  for (const std::string& rel : {std::string(300, 'n') + ".md", std::string(5000, 'd') + "/x.md"}) {
    EXPECT_FALSE(read(rel)) << rel.size();
    auto w = write(rel, "x");
    ASSERT_FALSE(w) << rel.size();
    EXPECT_FALSE(w.error().empty());
  }
  EXPECT_EQ(tree(root_.path()), before);

  // The workspace path must be absolute.
  auto relative_ws = read("CLAUDE.md", "project");
  ASSERT_FALSE(relative_ws);
  EXPECT_EQ(relative_ws.error(), "Failed to read CLAUDE.md: workspace path is not absolute");
  EXPECT_FALSE(write("x.md", "x", "project"));
  EXPECT_EQ(tree(root_.path()), before);
}

TEST_F(ProjectFiles, ReadsAndWritesInsideTheWorkspace) {
  EXPECT_EQ(*read("CLAUDE.md"), "inside\n");
  EXPECT_EQ(*read("link-in.md"), "inside\n") << "a link that stays inside is followed";

  // The backslash counts as a separator and the missing .github folder is made on the way. The
  // CRLF must come back as it went in, without line ending conversion.
  ASSERT_TRUE(write(".github\\copilot-instructions.md", "one\r\ntwo"));
  EXPECT_EQ(read_text(ws() / ".github" / "copilot-instructions.md"), "one\r\ntwo");
  EXPECT_EQ(*read(".github/copilot-instructions.md"), "one\r\ntwo");
  ASSERT_TRUE(write("empty.md", ""));
  EXPECT_TRUE(fs::exists(ws() / "empty.md"));
  EXPECT_EQ(fs::file_size(ws() / "empty.md"), 0u);
  // The new text is shorter than the "inside\n" it replaces, so a write that did not drop the old
  // tail would leave "shorte"-like remains behind.
  ASSERT_TRUE(write("CLAUDE.md", "short"));
  EXPECT_EQ(read_text(ws() / "CLAUDE.md"), "short");

  // A named pipe with a reader waiting is refused at once, and nothing reaches the reader.
  ASSERT_EQ(::mkfifo((ws() / "pipe.md").c_str(), 0600), 0);
  // O_NONBLOCK lets the read end open without a writer. With a reader present, opening the pipe
  // for writing would succeed, so the refusal has to come from the file's type and not from a
  // failed open.
  const int reader = ::open((ws() / "pipe.md").c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  ASSERT_GE(reader, 0);
  auto piped = write("pipe.md", "secret plan");
  ASSERT_FALSE(piped);
  EXPECT_EQ(piped.error(), "Failed to write pipe.md: it is a named pipe, not a regular file");
  char byte;
  // Zero means no writer holds the pipe and -1 means there is nothing to read; only 1 would mean
  // that a byte got through.
  EXPECT_LE(::read(reader, &byte, 1), 0);
  ::close(reader);

  // A missing project folder is created with the file.
  ASSERT_TRUE(write("orlo-rules.md", "r", (root_.path() / "new-project").string()));
  EXPECT_EQ(read_text(root_.path() / "new-project" / "orlo-rules.md"), "r");

  auto missing = read("nope.md");
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error(), "Failed to read nope.md: No such file or directory");
  // The byte 0xe9 opens a three-byte UTF-8 sequence, but the file ends there, so the text is
  // invalid.
  write_text(ws() / "latin1.txt", "caf\xe9");
  auto invalid = read("latin1.txt");
  ASSERT_FALSE(invalid);
  EXPECT_EQ(invalid.error(), "Failed to read latin1.txt: stream did not contain valid UTF-8");
  // Relies on the .github folder made by the write earlier in this test.
  auto folder = read(".github");
  ASSERT_FALSE(folder);
  EXPECT_EQ(folder.error(), "Failed to read .github: Is a directory");

  // A huge (sparse) file is refused before anything is read.
  const auto max = build_config().tool_read_file_max_bytes;
  write_text(ws() / "huge.log", "");
  // Growing the file to 1 TiB leaves a hole, so it takes almost no disk space. The size is what
  // must trigger the refusal.
  fs::resize_file(ws() / "huge.log", 1ull << 40);
  auto huge = read("huge.log");
  ASSERT_FALSE(huge);
  EXPECT_EQ(huge.error(), "Failed to read huge.log: the file is larger than " + std::to_string(max) + " bytes");
  // The limit is inclusive: a file of exactly max bytes is still read in full.
  write_text(ws() / "at-limit.txt", std::string(max, 'a'));
  EXPECT_EQ(read("at-limit.txt")->get<std::string>().size(), max);
}

TEST_F(ProjectFiles, AFileIsReplacedWholeSoAHardLinkOrAFullDiskLeavesWhatWasThere) {
  // A hard link to a file outside: the name gets the new file, the outside file stays.
  ASSERT_EQ(::link((outside() / "secret.txt").c_str(), (ws() / "hard.md").c_str()), 0);
  ASSERT_TRUE(write("hard.md", "new"));
  EXPECT_EQ(read_text(ws() / "hard.md"), "new");
  EXPECT_EQ(read_text(outside() / "secret.txt"), "outside\n");
  // The count falls from 2 to 1 because hard.md now names a new file. Writing into the shared file
  // would have kept the count at 2 and changed the outside text.
  EXPECT_EQ(fs::hard_link_count(outside() / "secret.txt"), 1u);

  SmallDisk disk(root_.path() / "small", 64 * 1024);
  // The skip comes after the hard link checks, so those run even where no small disk can be
  // mounted.
  if (!disk.mounted()) GTEST_SKIP() << disk.why();
  const fs::path small = root_.path() / "small" / "project";
  // The old content has to be stored before the disk is filled, as it is what the failed write
  // must leave in place.
  ASSERT_TRUE(write("CLAUDE.md", "old rules", small.string()));
  ASSERT_TRUE(disk.fill(4096));
  const std::string big(32 * 1024, 'x');
  // One name exists and the other does not: the first must keep its old text and the second must
  // not appear at all.
  for (const std::string name : {"CLAUDE.md", "new.md"}) {
    auto full = write(name, big, small.string());
    ASSERT_FALSE(full) << name;
    EXPECT_NE(full.error().find("No space left"), std::string::npos) << full.error();
  }
  EXPECT_EQ(read_text(small / "CLAUDE.md"), "old rules");
  std::set<std::string> left;
  for (const auto& entry : fs::directory_iterator(small)) left.insert(entry.path().filename().string());
  EXPECT_EQ(left, std::set<std::string>{"CLAUDE.md"}) << "nothing new and no temporary is left";
  // Once space is free again, the same 32 KiB text fits on the 64 KiB disk, which shows that the
  // failures were due to space alone.
  disk.empty();
  ASSERT_TRUE(write("CLAUDE.md", big, small.string()));
  EXPECT_EQ(read_text(small / "CLAUDE.md"), big);
}

// A link inside the project, in place of the file or of a folder on the way, leads the write to
// the file it names, which is replaced whole; the links stay links.
TEST_F(ProjectFiles, ALinkInsideTheProjectHasTheFileItNamesReplacedWhole) {
  fs::create_directories(ws() / "docs" / "deep");
  fs::create_symlink("docs", ws() / "docs-link");
  // Resolved from docs, where the link really lies: docs-link/up.md leads to docs/up.md, then to
  // docs/../CLAUDE.md, which is the file in the project folder.
  fs::create_symlink("../CLAUDE.md", ws() / "docs" / "up.md");
  struct Case {
    const char* rel;
    fs::path lands;
  };
  const Case cases[] = {
      {"link-in.md", ws() / "CLAUDE.md"},
      {"docs-link/deep/new.md", ws() / "docs" / "deep" / "new.md"},
      {"docs-link/up.md", ws() / "CLAUDE.md"},
      {"docs-link/made/new.md", ws() / "docs" / "made" / "new.md"},
  };
  for (const auto& c : cases) {
    // Each path is also its own content, so two cases landing in the same file can be told apart.
    // CLAUDE.md first receives "link-in.md" and later "docs-link/up.md", the text the hard link
    // check below expects to find.
    auto w = write(c.rel, c.rel);
    ASSERT_TRUE(w) << c.rel << ": " << w.error();
    EXPECT_EQ(read_text(c.lands), c.rel);
  }
  EXPECT_TRUE(fs::is_symlink(ws() / "link-in.md"));
  EXPECT_TRUE(fs::is_symlink(ws() / "docs" / "up.md"));
  EXPECT_TRUE(fs::is_symlink(ws() / "docs-link"));
  EXPECT_EQ(read_text(outside() / "secret.txt"), "outside\n");

  // Replaced, not written into: a hard link to the named file keeps what it had.
  ASSERT_EQ(::link((ws() / "CLAUDE.md").c_str(), (root_.path() / "held.md").c_str()), 0);
  ASSERT_TRUE(write("link-in.md", "again"));
  EXPECT_EQ(read_text(ws() / "CLAUDE.md"), "again");
  EXPECT_EQ(read_text(root_.path() / "held.md"), "docs-link/up.md");
}

// Where openat2 is missing, reads keep its rule through a walk one folder at a time: every
// path reads as it reads with the call, links that stay inside followed, links out, loops and
// what is no file refused alike. Writes there, where no unnamed file or hard link can be made
// either, land where they land with the call and leave no other name.
TEST_F(ProjectFiles, WithoutOpenat2PathsReadAndWriteAsTheyDoWithIt) {
  fs::create_directories(ws() / "docs" / "deep");
  write_text(ws() / "docs" / "deep" / "a.md", "deep\n");
  fs::create_symlink("docs", ws() / "docs-link");
  fs::create_symlink("../CLAUDE.md", ws() / "docs" / "up.md");
  // Goes down into deep and up twice, from docs/deep to docs to the project, so it never leaves
  // the project. The next link also goes up twice but starts in docs, and so ends in the root
  // above the project.
  fs::create_symlink("deep/../../CLAUDE.md", ws() / "docs" / "round.md");
  fs::create_symlink("../../outside/secret.txt", ws() / "docs" / "out.md");
  fs::create_symlink(".", ws() / "here");
  // Names itself, so following it can never end.
  fs::create_symlink("loop.md", ws() / "loop.md");
  fs::create_symlink("missing.md", ws() / "dangling.md");
  ASSERT_EQ(::mkfifo((ws() / "pipe.md").c_str(), 0600), 0);
  const std::vector<std::string> paths = {"CLAUDE.md",
                                          "link-in.md",
                                          "docs-link/deep/a.md",
                                          "docs/up.md",
                                          "docs-link/round.md",
                                          "here/here/CLAUDE.md",
                                          "link-out.txt",
                                          "relative-out.txt",
                                          "dir-out/secret.txt",
                                          "docs/out.md",
                                          "docs-link/out.md",
                                          "loop.md",
                                          "dangling.md",
                                          "pipe.md",
                                          "nope.md",
                                          "docs",
                                          ".",
                                          "docs/nope/a.md",
                                          "CLAUDE.md/x"};
  // Puts each path with its content or error text into one string, so a single comparison covers
  // what was read, what was refused and the wording of each refusal.
  auto read_all = [&] {
    std::string out;
    for (const auto& rel : paths) {
      auto r = workspace::read_project_file(ws().string(), rel);
      out += rel + " -> " + (r ? *r : "error: " + r.error()) + "\n";
    }
    return out;
  };
  // The reference is taken with the calls available and before anything is written, so both runs
  // see the same files.
  const std::string with_call = read_all();
  const auto before = tree(root_.path());
  const auto without = in_child_lacking({Lacking::Openat2}, [&](std::string& out) {
    out = read_all();
    return 0;
  });
  // Code 77 reports that the filter could not be installed, which is different from a failed read;
  // the callback itself returns 0.
  if (without.code == 77) GTEST_SKIP() << "no seccomp filter can be installed here";
  ASSERT_EQ(without.code, 0);
  EXPECT_EQ(without.out, with_call);
  EXPECT_EQ(tree(root_.path()), before) << "a read makes nothing";

  // Only refused writes add a line to the output. The exact comparison below therefore also proves
  // that the first three succeeded and that the last three failed, in this order.
  const auto wrote = in_child_lacking({Lacking::Openat2, Lacking::UnnamedFiles, Lacking::Links}, [&](std::string& out) {
    for (const auto& [rel, text] : std::vector<std::pair<std::string, std::string>>{{"link-in.md", "via link"},
                                                                                    {"docs-link/made/new.md", "made"},
                                                                                    {"docs/deep/a.md", "replaced"},
                                                                                    {"link-out.txt", "x"},
                                                                                    {"docs-link/out.md", "x"},
                                                                                    {"dir-out/new.md", "x"}})
      if (auto w = workspace::write_project_file(ws().string(), rel, text); !w) out += w.error() + "\n";
    return 0;
  });
  ASSERT_EQ(wrote.code, 0);
  EXPECT_EQ(wrote.out,
            "Failed to write link-out.txt: path lies outside the workspace\n"
            "Failed to write docs-link/out.md: path lies outside the workspace\n"
            "Failed to create directory: path lies outside the workspace\n");
  // Starts from the old snapshot and changes only the four entries the writes should touch. The
  // link entries keep their "->" values, so a link replaced by a file would fail the comparison,
  // as would a leftover temporary name.
  auto expected = before;
  expected["project/CLAUDE.md"] = "via link";
  expected["project/docs/made"] = "/";
  expected["project/docs/made/new.md"] = "made";
  expected["project/docs/deep/a.md"] = "replaced";
  EXPECT_EQ(tree(root_.path()), expected);
}

// Uses the base fixture alone, since these tests need no project folder.
class WorkspaceList : public CommandTest {};

TEST_F(WorkspaceList, TheStoredTextComesBackUnchanged) {
  // With nothing saved yet, loading gives an empty object as text and not an error.
  EXPECT_EQ(*call(workspace::cmd_load_workspaces, "load_workspaces"), "{}");
  // The text is not parsed on the way in or out: broken JSON and the empty string come back as
  // they were, and the empty string is not turned into "{}".
  for (const std::string text : {"not json {", "", R"({"workspaces":[{"id":"ws-1","name":"a","path":"/p","rules":[],"lastOpened":"2026-01-15T10:00:00.000Z"}],"activeWorkspaceId":null})"}) {
    ASSERT_TRUE(call(workspace::cmd_save_workspaces, "save_workspaces", {{"dataJson", text}}));
    EXPECT_EQ(*call(workspace::cmd_load_workspaces, "load_workspaces"), text);
  }
  // A value that is not a text reads as "{}".
  auto store = shell::open_store(*app_, "settings.json");
  // The save command is given its data as text, so values of other types are put straight into the
  // store here.
  ASSERT_TRUE(store);
  // A number and an object: even an object that looks like a workspace list is not turned into
  // text, because only a stored string counts.
  for (json stored : {json(42), json{{"workspaces", json::array()}}}) {
    (*store)->set("orlo_workspaces", stored);
    EXPECT_EQ(*call(workspace::cmd_load_workspaces, "load_workspaces"), "{}");
  }
}
