// Whole writes: what a folder holds after a write, after writes killed at random moments, and
// what the start-up removal of noted hidden names takes and leaves.
#include "util/replace_file.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <random>
#include <set>

#include "support/temp_dir.hpp"

namespace orlo {
namespace {

namespace fs = std::filesystem;
using testing::TempDir;

std::set<std::string> names_in(const fs::path& dir) {
  std::set<std::string> out;
  for (const auto& e : fs::directory_iterator(dir)) out.insert(e.path().filename().string());
  return out;
}

std::string content_of(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), {}};
}

void put(const fs::path& file, const std::string& text) { std::ofstream(file, std::ios::binary) << text; }

// A new name and a replaced one take their two ways to the name; neither leaves anything else,
// a link or a hard link at the name is replaced, and what either led to stays as it was.
TEST(ReplaceFile, TheNameTakesTheNewFileAndNothingElseChanges) {
  struct Case {
    const char* name;
    std::function<void(const fs::path& dir, const fs::path& elsewhere)> before;
  };
  const Case cases[] = {
      {"no file", [](const fs::path&, const fs::path&) {}},
      {"a file", [](const fs::path& dir, const fs::path&) { put(dir / "proj.txt", "old"); }},
      {"a hard link",
       [](const fs::path& dir, const fs::path& elsewhere) { fs::create_hard_link(elsewhere / "kept.txt", dir / "proj.txt"); }},
      {"a link",
       [](const fs::path& dir, const fs::path& elsewhere) { fs::create_symlink(elsewhere / "kept.txt", dir / "proj.txt"); }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir, elsewhere;
    put(elsewhere.path() / "kept.txt", "kept");
    c.before(dir.path(), elsewhere.path());
    ASSERT_TRUE(replace_file(dir.path() / "proj.txt", "new", 0640));
    EXPECT_EQ(names_in(dir.path()), std::set<std::string>{"proj.txt"});
    EXPECT_FALSE(fs::is_symlink(dir.path() / "proj.txt"));
    EXPECT_EQ(content_of(dir.path() / "proj.txt"), "new");
    EXPECT_EQ(content_of(elsewhere.path() / "kept.txt"), "kept");
    EXPECT_EQ(fs::hard_link_count(dir.path() / "proj.txt"), 1u);
  }
}

// The hidden name's form, as the writer makes it and the sweep reads it.
TEST(ReplaceFile, OnlyTheHiddenNamesOfTheWriterReadAsOurs) {
  EXPECT_EQ(replacement_of(replacement_prefix("settings.json") + "ab3xy9"), "settings.json");
  EXPECT_EQ(replacement_of(replacement_prefix(std::string(240, 'n')) + "000000"), std::string(200, 'n'));
  for (const char* file : {".settings.json.backup", ".settings.json.Ab3xY9", ".settings.json.orlo-AB3XY9",
                           ".settings.json.orlo-ab3xy", ".settings.json.orlo-ab3xy9.bak", "settings.json.orlo-ab3xy9",
                           "..orlo-ab3xy9", ".settings.json.orlo_ab3xy9"})
    EXPECT_FALSE(replacement_of(file)) << file;
}

// A writer killed 200 times while it replaces a 300 KB file: the folder holds the file, whole,
// and at most hidden names that the notes name; the next start's removal takes those and the
// notes, and nothing else.
TEST(ReplaceFile, KilledWritesLeaveNothingInTheFolderAfterTheNextStart) {
  TempDir user, data;
  const fs::path file = user.path() / "proj.txt";
  const fs::path notes = data.path() / "pending-writes";
  const std::string a(300 * 1024, 'a'), b(300 * 1024, 'b');
  put(file, a);
  std::mt19937 random(7);
  for (int kill = 0; kill < 200; ++kill) {
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      if (!note_pending_names_in(notes)) ::_exit(2);
      for (int i = 0;; ++i) (void)replace_file(file, i % 2 ? a : b, 0644);
    }
    ::usleep(std::uniform_int_distribution<useconds_t>(0, 3000)(random));  // a moment within some write
    ::kill(child, SIGKILL);
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFSIGNALED(status)) << "the writer could not keep its notes";
  }
  (void)remove_pending_names(notes);
  EXPECT_EQ(names_in(user.path()), std::set<std::string>{"proj.txt"});
  EXPECT_TRUE(fs::is_empty(notes));
  const std::string left = content_of(file);
  EXPECT_TRUE(left == a || left == b) << left.size() << " bytes";
}

// The removal takes a regular file of the hidden form that a note names, never anything else
// a note may name; every note goes.
TEST(ReplaceFile, TheRemovalOfNotedNamesTakesOnlyOurHiddenFiles) {
  TempDir user, data;
  const fs::path notes = data.path() / "pending-writes";
  fs::create_directories(notes);
  const fs::path ours = user.path() / (replacement_prefix("proj.txt") + "ab3xy9");
  struct Case {
    std::string noted;  // what the note holds
    std::string file;   // made in the user's folder ("" none)
    bool removed;
  };
  const std::vector<Case> cases = {
      {ours.string(), ours.filename().string(), true},
      {(user.path() / "proj.txt").string(), "proj.txt", false},
      {(user.path() / ".proj.txt.backup").string(), ".proj.txt.backup", false},
      {ours.filename().string(), "", false},  // not a path: nothing to find
      {(user.path() / (replacement_prefix("gone.txt") + "000000")).string(), "", false},
  };
  int n = 0;
  for (const auto& c : cases) {
    if (!c.file.empty() && !fs::exists(user.path() / c.file)) put(user.path() / c.file, "x");
    put(notes / ("pending-" + std::to_string(n++)), c.noted);
  }
  const fs::path linked = user.path() / (replacement_prefix("link.txt") + "lnk123");
  fs::create_symlink(user.path() / "proj.txt", linked);
  put(notes / "pending-link", linked.string());
  EXPECT_EQ(remove_pending_names(notes), 1u);
  for (const auto& c : cases)
    if (!c.file.empty()) EXPECT_EQ(fs::exists(user.path() / c.file), !c.removed) << c.noted;
  EXPECT_TRUE(fs::is_symlink(linked));
  EXPECT_TRUE(fs::is_empty(notes));
}

}  // namespace
}  // namespace orlo
