// Whole writes: what a folder holds after a write, after writes killed at random moments, and
// what the start-up removal of noted hidden names takes and leaves.
#include "util/replace_file.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <random>
#include <set>
#include <thread>
#include <vector>

#include "support/refused_calls.hpp"
#include "support/temp_dir.hpp"
#include "support/time_scale.hpp"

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

// What may be at the name before a write: nothing, a file, a hard link to a file elsewhere, a
// link to one.
struct Before {
  const char* name;
  std::function<void(const fs::path& dir, const fs::path& elsewhere)> make;
};
const Before kBefore[] = {
    {"no file", [](const fs::path&, const fs::path&) {}},
    {"a file", [](const fs::path& dir, const fs::path&) { put(dir / "proj.txt", "old"); }},
    {"a hard link",
     [](const fs::path& dir, const fs::path& elsewhere) { fs::create_hard_link(elsewhere / "kept.txt", dir / "proj.txt"); }},
    {"a link",
     [](const fs::path& dir, const fs::path& elsewhere) { fs::create_symlink(elsewhere / "kept.txt", dir / "proj.txt"); }},
};

// Writes proj.txt over what `before` leaves and says what differs from a new file that took the
// name alone, leaving what was elsewhere as it was; empty when nothing does.
std::string write_over(const Before& before, const fs::path& notes = {}) {
  TempDir dir, elsewhere;
  put(elsewhere.path() / "kept.txt", "kept");
  before.make(dir.path(), elsewhere.path());
  if (!notes.empty() && !note_pending_names_in(notes)) return "the notes cannot be kept";
  if (auto s = replace_file(dir.path() / "proj.txt", "new", 0640); !s) return s.error();
  std::string wrong;
  if (names_in(dir.path()) != std::set<std::string>{"proj.txt"}) wrong += "other names in the folder; ";
  if (fs::is_symlink(dir.path() / "proj.txt")) wrong += "a link at the name; ";
  if (content_of(dir.path() / "proj.txt") != "new") wrong += "not the new content; ";
  if (content_of(elsewhere.path() / "kept.txt") != "kept") wrong += "the file elsewhere changed; ";
  if (fs::hard_link_count(dir.path() / "proj.txt") != 1u) wrong += "written through a hard link; ";
  if ((fs::status(dir.path() / "proj.txt").permissions() & fs::perms::all) != fs::perms(0640) && &before == &kBefore[0])
    wrong += "not the mode asked for; ";
  if (!notes.empty() && !fs::is_empty(notes)) wrong += "a note left; ";
  return wrong;
}

// A new name and a replaced one take their two ways to the name; neither leaves anything else,
// a link or a hard link at the name is replaced, and what either led to stays as it was.
TEST(ReplaceFile, TheNameTakesTheNewFileAndNothingElseChanges) {
  for (const auto& c : kBefore) EXPECT_EQ(write_over(c), "") << c.name;
}

// The systems a write meets: none of them is a reason for a write to fail or to leave a name.
const std::vector<std::pair<const char*, std::vector<testing::Lacking>>> kSystems = {
    {"without unnamed files", {testing::Lacking::UnnamedFiles}},
    {"without links", {testing::Lacking::Links}},
    {"without either", {testing::Lacking::UnnamedFiles, testing::Lacking::Links}},
};

TEST(ReplaceFile, WithoutUnnamedFilesOrLinksTheNameStillTakesTheNewFile) {
  for (const auto& [system, lacking] : kSystems) {
    TempDir data;
    const auto answer = testing::in_child_lacking(lacking, [&](std::string& out) {
      for (const auto& c : kBefore) {
        const bool no_links = std::ranges::count(lacking, testing::Lacking::Links) > 0;
        if (no_links && &c == &kBefore[2]) continue;  // no hard link can be made there
        if (auto wrong = write_over(c, data.path() / "pending-writes"); !wrong.empty())
          out += std::string(c.name) + ": " + wrong + "\n";
      }
      return out.empty() ? 0 : 1;
    });
    if (answer.code == 77) GTEST_SKIP() << "no seccomp filter can be installed here";
    EXPECT_EQ(answer.code, 0) << system << "\n" << answer.out;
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

// Four writers of one file, on each system, killed 60 times at random moments: after every kill
// each hidden name in the folder is one that a note names; the next start's removal takes them
// and the notes, and the file is whole.
TEST(ReplaceFile, KilledWritersOnEverySystemLeaveOnlyNotedNames) {
  const std::string a(300 * 1024, 'a'), b(300 * 1024, 'b');
  std::mt19937 random(11);
  std::size_t seen = 0;  // hidden names found between kills, all systems together
  for (const auto& [system, lacking] : kSystems) {
    SCOPED_TRACE(system);
    TempDir user, data;
    const fs::path file = user.path() / "proj.txt";
    const fs::path notes = data.path() / "pending-writes";
    fs::create_directories(notes);
    put(file, a);
    for (int kill = 0; kill < 60; ++kill) {
      auto write_forever = [&] {
        for (int i = 0;; ++i) (void)replace_file(file, i % 2 ? a : b, 0644);
      };
      ASSERT_TRUE(testing::kill_while_working(
          lacking, [&] { return note_pending_names_in(notes).ok(); },
          [&] {
            std::vector<std::thread> writers;
            for (int w = 0; w < 3; ++w) writers.emplace_back(write_forever);
            write_forever();
          },
          std::uniform_int_distribution<useconds_t>(0, 4000 * testing::kTimeScale)(random)))
          << "the writers could not start";
      std::set<std::string> noted;
      for (const auto& e : fs::directory_iterator(notes))
        if (e.path().filename().string().starts_with("pending-")) noted.insert(content_of(e.path()));
      for (const auto& name : names_in(user.path())) {
        if (name == "proj.txt") continue;
        ++seen;
        EXPECT_TRUE(noted.contains((fs::canonical(user.path()) / name).string())) << name << " is named by no note";
      }
      const std::string left = content_of(file);
      ASSERT_TRUE(left == a || left == b) << left.size() << " bytes";
    }
    (void)remove_pending_names(notes);
    EXPECT_EQ(names_in(user.path()), std::set<std::string>{"proj.txt"});
    EXPECT_TRUE(fs::is_empty(notes));
  }
  EXPECT_GT(seen, 0u) << "no kill came during a write";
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

// Folders noted by a replacement of a whole folder: one being built goes whole, one stood
// aside goes back to its name where nothing took that, else goes whole; a link, a file of a
// folder's form, a name of another form, and what no note names stay.
TEST(ReplaceFile, TheRemovalOfNotedFoldersPutsBackOrRemovesOnlyOurs) {
  TempDir user, data;
  const fs::path notes = data.path() / "pending-writes";
  fs::create_directories(notes);
  auto folder = [&](const std::string& name) {
    fs::create_directories(user.path() / name / "procedures");
    put(user.path() / name / "procedures" / "p.json", name);
    return name;
  };
  const std::string building = folder(building_folder_name()), unnoted = folder(building_folder_name());
  const std::string back = folder(aside_name("pack-a"));
  folder("pack-b");
  const std::string replaced = folder(aside_name("pack-b"));
  const std::string other = folder(".import-short");
  const std::string linked = building_folder_name();
  fs::create_directory_symlink(user.path() / other, user.path() / linked);
  const std::string file = building_folder_name();
  put(user.path() / file, "x");
  int n = 0;
  for (const auto& name : {building, back, replaced, other, linked, file})
    put(notes / ("pending-" + std::to_string(n++)), (user.path() / name).string());
  put(notes / "writing-abc", (user.path() / unnoted).string());  // a note never finished
  EXPECT_EQ(remove_pending_names(notes), 3u);
  EXPECT_EQ(names_in(user.path()), (std::set<std::string>{unnoted, "pack-a", "pack-b", other, linked, file}));
  EXPECT_EQ(content_of(user.path() / "pack-a" / "procedures" / "p.json"), back);
  EXPECT_EQ(content_of(user.path() / "pack-b" / "procedures" / "p.json"), "pack-b");
  EXPECT_TRUE(fs::is_empty(notes));
  EXPECT_EQ(aside_of(aside_name("pack-a")), "pack-a");

  // A pack stood aside that cannot be put back at one start keeps its note for the next.
  const std::string stuck = folder(aside_name("pack-c"));
  put(notes / "pending-stuck", (user.path() / stuck).string());
  const auto answer = testing::in_child_lacking({testing::Lacking::Renames}, [&](std::string& out) {
    out = std::to_string(remove_pending_names(notes));
    return 0;
  });
  if (answer.code == 77) GTEST_SKIP() << "no seccomp filter here";
  ASSERT_EQ(answer.code, 0) << answer.out;
  EXPECT_EQ(answer.out, "0");
  EXPECT_TRUE(fs::exists(notes / "pending-stuck"));
  EXPECT_EQ(remove_pending_names(notes), 1u);
  EXPECT_EQ(content_of(user.path() / "pack-c" / "procedures" / "p.json"), stuck);
  EXPECT_TRUE(fs::is_empty(notes));
  EXPECT_FALSE(aside_of(aside_name(std::string(230, 'n'))));  // cut: the name it stood for is not known
  EXPECT_FALSE(aside_of(".pack-a.old-short"));
}

}  // namespace
}  // namespace orlo
