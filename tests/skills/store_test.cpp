// The pack folders on disk: listing, reading a whole pack, the display category, creating
// and editing in place, deleting. Real files in a temporary data folder.
#include "skills/store.hpp"

#include <gtest/gtest.h>
#include <sys/mount.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <regex>

#include "skills/commands.hpp"
#include "skills_fixture.hpp"
#include "support/log_capture.hpp"

namespace orlo::skills {
namespace {

namespace fs = std::filesystem;
using json = nlohmann::json;
using testing::read_file;
using testing::write_file;

// Drives the pack store against real folders and checks both what it answers and what it leaves on
// disk. Requests go in by two roads: command handlers run through `call` with JSON arguments, and
// store functions called directly with `*app_`. The fixture's helpers prepare packs either through
// the store or by writing files behind its back, which is how broken or foreign content gets in.
// Tests on refusals take a snapshot of a folder tree after the set-up and compare it after the
// calls, so set-up has to be finished before the snapshot.
class SkillStore : public testing::SkillsTest {
 protected:
  // A failed listing is recorded without stopping the test and comes back as a null value. Null
  // differs from an empty array, so a comparison with `json::array()` cannot pass by accident.
  json list() {
    auto r = call(cmd_skill_list_packs, "skill_list_packs");
    EXPECT_TRUE(r.ok()) << (r.ok() ? "" : r.error());
    return r.ok() ? *r : json();
  }
  // Writes straight to disk without going through the store, so the folder name and the id may
  // differ and required fields may be missing.
  void write_manifest(const std::string& folder, const json& manifest) {
    write_file(pack(folder) / "manifest.json", manifest.dump(2));
  }
  // Returns a default manifest when creation fails, so the caller runs on after the recorded
  // failure. Tests then address the pack by its slug, for example "Edit Me" as `edit-me`.
  records::SkillPackManifest create(const std::string& name, std::vector<std::string> tags = {}) {
    auto m = create_skill_pack(*app_, name, "About " + name, tags);
    EXPECT_TRUE(m.ok()) << name << ": " << (m.ok() ? "" : m.error());
    return m.ok() ? *m : records::SkillPackManifest{};
  }
  // Holds the complete set of fields, so a test can erase exactly one and know that this one
  // caused the refusal.
  std::string procedure_json(const std::string& id, const std::string& name = "P") {
    return json{{"id", id},         {"name", name},           {"description", ""},
                {"trigger", "t"},   {"steps", json::array()}, {"created_at", "c"},
                {"updated_at", "u"}}
        .dump();
  }
};

TEST_F(SkillStore, EmptyListingMakesTheFolder) {
  // The listing has to come first: it is the call that is expected to create the folder examined
  // below.
  EXPECT_EQ(list(), json::array());
  EXPECT_TRUE(fs::is_directory(packs()));
  EXPECT_EQ(testing::file_mode(packs()), 0700u);
}

TEST_F(SkillStore, ListingShowsOnlyFoldersWithAReadableManifest) {
  // This manifest has no category, version or tags, so it also shows the defaults the listing
  // fills in.
  write_manifest("zeta", {{"id", "zeta"}, {"name", "Zeta"}, {"description", "z"}});
  // Folder name and id differ on purpose: the listing shows the id, while the lookups further down
  // go by folder.
  write_manifest("other-folder", {{"id", "alpha-id"}, {"name", "alpha"}, {"description", "a"}, {"category", "Sales"}});
  // The missing description makes this manifest unparsable, which leaves the pack out and costs
  // one log line.
  write_manifest("no-description", {{"id", "x"}, {"name", "X"}});
  fs::create_directories(pack("empty"));
  write_file(packs() / "loose.txt", "not a pack");
  // The manifest is complete, so only the leading dot of the folder name can keep this one out of
  // the list.
  write_manifest(".import-leftover", {{"id", "hidden"}, {"name", "Hidden"}, {"description", "h"}});
  // A linked folder is not followed, even to a real pack.
  write_file(outside() / "linked" / "manifest.json", json{{"id", "l"}, {"name", "L"}, {"description", "l"}}.dump());
  fs::create_directory_symlink(outside() / "linked", pack("linked"));
  fs::create_directories(pack("piped"));
  // Opening a pipe for reading normally blocks until a writer appears. A reader that does not
  // check the file type would hang here instead of failing.
  ASSERT_EQ(::mkfifo((pack("piped") / "manifest.json").c_str(), 0600), 0);

  // Starts after the set-up and before the listing, because the lines checked below are the ones
  // the listing writes.
  testing::LogCapture log("skills");
  auto packs_listed = list();
  ASSERT_EQ(packs_listed.size(), 2u) << packs_listed.dump();
  // A folder whose manifest cannot be read or parsed is left out with a line naming the file and
  // why; one without a manifest is simply no pack.
  const std::vector<std::string> lines = log.lines();
  // Counts the log lines containing the expected text. The match is on a part of the line, so the
  // parser's own detail may follow the given reason.
  const auto said = [&](const std::string& folder, const std::string& why) {
    const std::string line =
        "Skill pack " + (pack(folder) / "manifest.json").string() + " left out of the list: " + why;
    return std::count_if(lines.begin(), lines.end(),
                         [&](const std::string& l) { return l.find(line) != std::string::npos; });
  };
  EXPECT_EQ(said("piped", "Failed to read manifest for 'piped': it is a named pipe, not a regular file"), 1)
      << log.all();
  EXPECT_EQ(said("no-description", "Failed to parse manifest for 'no-description': "), 1) << log.all();
  // Two lines in total means that the empty folder, the loose file, the dot folder and the linked
  // folder are passed over silently.
  EXPECT_EQ(lines.size(), 2u) << log.all();
  // Byte order: "Zeta" before "alpha"; the listing shows the id written in the manifest.
  EXPECT_EQ(packs_listed[0]["name"], "Zeta");
  // "Z" is 0x5A and "a" is 0x61, which puts Zeta first. Sorting by folder (`other-folder`, `zeta`)
  // or by id (`alpha-id`, `zeta`) would give the opposite order, so the names decide.
  EXPECT_EQ(packs_listed[1]["id"], "alpha-id");
  EXPECT_EQ(packs_listed[1]["category"], "Sales");
  EXPECT_EQ(packs_listed[0]["category"], "Other");
  // Pins the number of fields in a listing entry; adding or dropping one has to be matched here.
  EXPECT_EQ(packs_listed[0].size(), 13u);
  EXPECT_EQ(packs_listed[0]["version"], "");

  // The id shown in the listing is no key for lookups: no folder is called `alpha-id`, so the read
  // fails with the system's "not found" error.
  auto wrong_folder = call(cmd_skill_get_pack, "skill_get_pack", {{"packId", "alpha-id"}});
  ASSERT_FALSE(wrong_folder.ok());
  EXPECT_EQ(wrong_folder.error(), "Failed to read manifest for 'alpha-id': No such file or directory (os error 2)");
  auto stored = call(cmd_skill_get_pack, "skill_get_pack", {{"packId", "other-folder"}});
  ASSERT_TRUE(stored.ok()) << stored.error();
  EXPECT_EQ((*stored)["category"], "Sales");
}

TEST_F(SkillStore, DisplayCategory) {
  struct Case {
    std::string id;
    std::vector<std::string> tags;
    std::string category;
    std::string expected;
  };
  // The rows fix the precedence. A category in the manifest beats the tags, and the `vantel-tools`
  // id beats its python tag. Tags match by exact case (`react` but not `React`), and their order
  // does not decide: `seo, python` gives Development. With no tags the id still counts:
  // `thai-recipes` is expected under AI & ML, though neither of its words names that field.
  const std::vector<Case> cases = {
      {"p", {"python"}, "Sales", "Sales"},
      {"p", {"seo", "python"}, "", "Development"},
      {"p", {"React"}, "", "Other"},
      {"p", {"react"}, "", "Frameworks"},
      {"p", {"docker"}, "", "DevOps & Infra"},
      {"p", {"marketing", "llm"}, "", "AI & ML"},
      {"p", {"ux"}, "", "Design & Frontend"},
      {"p", {"e2e"}, "", "Quality & Security"},
      {"thai-recipes", {}, "", "AI & ML"},
      {"frontend-agent", {}, "", "Design & Frontend"},
      {"my-fintech", {}, "", "Business"},
      {"vantel-tools", {"python"}, "", "Vantel"},
      {"plain", {}, "", "Other"},
  };
  for (const auto& c : cases) {
    // A fresh manifest for each row, with nothing but id, tags and category set, so no other field
    // can influence the result.
    records::SkillPackManifest m;
    m.id = c.id;
    m.tags = c.tags;
    m.category = c.category;
    EXPECT_EQ(skill_pack_category(m), c.expected) << c.id;
  }
}

TEST_F(SkillStore, WholePackReadSkipsWhatDoesNotReadAndSorts) {
  create("Reader");
  const auto dir = pack("reader");
  // Removes two files that a created pack has. The whole-pack read must treat them as empty,
  // whereas the direct read of the commands below reports the same gap as an error.
  fs::remove(dir / "index.md");
  fs::remove(dir / "commands.json");
  // Written in the order b, a, so that creation order cannot pass for sorting.
  write_file(dir / "procedures" / "b.json", procedure_json("b", "beta"));
  write_file(dir / "procedures" / "a.json", procedure_json("a", "Zulu"));
  // Valid content under an upper-case extension: it is expected to be left out, so the `.json`
  // ending is matched by case.
  write_file(dir / "procedures" / "upper.JSON", procedure_json("upper"));
  auto incomplete = json::parse(procedure_json("c"));
  // One missing required field drops this procedure from the result without failing the whole
  // read.
  incomplete.erase("created_at");
  write_file(dir / "procedures" / "c.json", incomplete.dump());
  write_file(dir / "context" / "z.md", "last");
  write_file(dir / "context" / "a.md", "first");
  write_file(dir / "context" / "latin1.md", "caf\xE9");  // not UTF-8: unreadable
  fs::create_directory(dir / "context" / "folder");
  write_file(outside() / "secret.txt", "do not read");
  // The link has an ordinary `.md` name, so nothing but its being a link keeps the outside text
  // out of the pack.
  fs::create_symlink(outside() / "secret.txt", dir / "context" / "link.md");

  auto whole = read_skill_pack(*app_, "reader");
  ASSERT_TRUE(whole.ok()) << whole.error();
  EXPECT_EQ(whole->index, "");
  EXPECT_TRUE(whole->commands.empty());
  ASSERT_EQ(whole->procedures.size(), 2u);
  // "Z" (0x5A) sorts before "b" (0x62) by bytes; a sort of the names that ignored case would turn
  // the two round.
  EXPECT_EQ(whole->procedures[0].name, "Zulu");
  EXPECT_EQ(whole->procedures[1].name, "beta");
  // Five entries lie in the folder: two readable texts, one with invalid UTF-8, a subfolder and a
  // link. Just the two texts are returned.
  ASSERT_EQ(whole->context_files.size(), 2u);
  EXPECT_EQ(whole->context_files[0], (records::ContextFile{"a.md", "first"}));
  EXPECT_EQ(whole->context_files[1].filename, "z.md");

  auto commands = read_skill_commands(*app_, "reader");
  ASSERT_FALSE(commands.ok());
  EXPECT_EQ(commands.error(), "Failed to read commands.json: No such file or directory (os error 2)");
  // A missing folder does fail the whole read, with the product's own text rather than the system
  // error that `skill_get_pack` gives.
  auto missing = read_skill_pack(*app_, "nothing-here");
  ASSERT_FALSE(missing.ok());
  EXPECT_EQ(missing.error(), "Skill pack 'nothing-here' not found");
}

TEST_F(SkillStore, OversizedPackFilesAreNotParsed) {
  create("Big");
  // Leading spaces are legal JSON, so this text would parse if it were read. The refusal can
  // therefore come only from the size check, whose limit is 4194304 bytes.
  write_file(pack("big") / "commands.json", std::string(kMaxPackFileBytes + 1, ' ') + "{\"commands\":[]}");
  auto r = read_skill_commands(*app_, "big");
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error(), "Failed to read commands.json: the file is larger than 4194304 bytes");

  // Nothing is written that could not be read back.
  const std::string huge(kMaxPackFileBytes + 1, 'x');
  // Taken after the oversized commands file was put in place, so the comparison covers just the
  // two refused edits.
  auto before = testing::snapshot_tree(pack("big"));
  auto context = add_skill_context(*app_, "big", "huge.md", huge);
  ASSERT_FALSE(context.ok());
  // The text is over the file limit as well, yet the answer names the much lower limit for context
  // files; the index below does the same with its own.
  EXPECT_EQ(context.error(), "Context file 'huge.md' too large (max 50000 chars)");
  auto index = update_skill_index(*app_, "big", huge);
  ASSERT_FALSE(index.ok());
  EXPECT_EQ(index.error(), "Index too large (max 10000 chars)");
  EXPECT_EQ(testing::snapshot_tree(pack("big")), before);
}

TEST_F(SkillStore, SlugsOfNames) {
  struct Case {
    std::string name;
    std::string id;  // empty: "Name produces an empty slug"
  };
  // A run of other characters becomes one dash, and dashes at the ends are dropped: in "R&D: Q3
  // Plan!!" the "&" and the ": " each give one dash and the "!!" gives none. Letters beyond ASCII
  // are kept and lower-cased. A name with no letter or digit leaves nothing and is refused.
  const std::vector<Case> cases = {
      {"Marketing Campaigns", "marketing-campaigns"},
      {"R&D: Q3 Plan!!", "r-d-q3-plan"},
      {"C++ Guide", "c-guide"},
      {"Caf\xC3\xA9 Men\xC3\xBC", "caf\xC3\xA9-men\xC3\xBC"},
      {"STRASSE \xE1\xBA\x9E", "strasse-\xC3\x9F"},  // capital sharp s lower-cases to ß
      {"\xE4\xB8\xAD\xE6\x96\x87 Pack", "\xE4\xB8\xAD\xE6\x96\x87-pack"},
      {"../../etc/passwd", "etc-passwd"},
      {" -- !! -- ", ""},
  };
  for (const auto& c : cases) {
    // The rows share one data folder, so a new row needs a slug that no earlier row has used.
    auto m = create_skill_pack(*app_, c.name, "d", {});
    if (c.id.empty()) {
      ASSERT_FALSE(m.ok()) << c.name;
      EXPECT_EQ(m.error(), "Name produces an empty slug");
    } else {
      ASSERT_TRUE(m.ok()) << c.name << ": " << m.error();
      EXPECT_EQ(m->id, c.id);
      EXPECT_TRUE(fs::is_directory(pack(c.id))) << c.id;
    }
  }
  // Relies on the pack left by the first row: a different name with the same slug counts as a
  // duplicate.
  auto again = create_skill_pack(*app_, "Marketing campaigns!", "d", {});
  ASSERT_FALSE(again.ok());
  EXPECT_EQ(again.error(), "Skill pack 'marketing-campaigns' already exists");
}

TEST_F(SkillStore, NewPackFiles) {
  auto r = call(cmd_skill_create_pack, "skill_create_pack",
                {{"name", " Field Notes "}, {"description", "Line"}, {"tags", {"b", "a", "b"}}});
  ASSERT_TRUE(r.ok()) << r.error();
  const auto& m = *r;
  EXPECT_EQ(m["id"], "field-notes");
  // The name is stored as typed, spaces included; only the id is trimmed.
  EXPECT_EQ(m["name"], " Field Notes ");
  EXPECT_EQ(m["version"], "1.0.0");
  // Tags keep their order and their duplicates; they are neither sorted nor merged.
  EXPECT_EQ(m["tags"], json({"b", "a", "b"}));
  EXPECT_EQ(m["procedure_count"], 0);
  // Equal stamps mean that a new pack takes both from a single reading of the clock.
  EXPECT_EQ(m["created_at"], m["updated_at"]);
  // The fraction may be absent or have 3, 6 or 9 digits, and the offset must be written `+00:00`;
  // a trailing `Z` does not match.
  const std::regex rfc3339(R"(\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d(\.\d{3}|\.\d{6}|\.\d{9})?\+00:00)");
  EXPECT_TRUE(std::regex_match(m["created_at"].get<std::string>(), rfc3339)) << m["created_at"];

  const auto dir = pack("field-notes");
  // The heading is "# " followed by the untrimmed name, hence the two spaces before "Field".
  EXPECT_EQ(read_file(dir / "index.md"), "#  Field Notes \n\nLine\n");
  EXPECT_EQ(read_file(dir / "commands.json"), "{\n  \"commands\": []\n}");
  // Reading the manifest and serializing it again must give the stored bytes, so nothing is lost
  // or reformatted on the way.
  EXPECT_EQ(read_file(dir / "manifest.json"),
            records::serialize_skill_pack_manifest_pretty(*read_skill_manifest(*app_, "field-notes")));
  EXPECT_TRUE(fs::is_directory(dir / "procedures"));
  EXPECT_TRUE(fs::is_directory(dir / "context"));
  // The pack is for its owner alone: 0700 on the folder and 0600 on its files.
  EXPECT_EQ(testing::file_mode(dir), 0700u);
  EXPECT_EQ(testing::file_mode(dir / "manifest.json"), 0600u);

  auto bad_tags =
      call(cmd_skill_create_pack, "skill_create_pack", {{"name", "n"}, {"description", "d"}, {"tags", {1}}});
  ASSERT_FALSE(bad_tags.ok());
  EXPECT_EQ(bad_tags.error(),
            "invalid args `tags` for command `skill_create_pack`: invalid type: integer `1`, expected a string");
}

// The packs' folder cannot be made on a read-only file system: the reason is said, not that the
// folder is missing; once the disk can be written the pack is made.
TEST_F(SkillStore, APackOnAReadOnlyDiskSaysWhy) {
  // The folder has to exist before anything can be mounted over it.
  fs::create_directories(home_.data_dir());
  // Mounting needs privileges that an ordinary test run may lack, so a failure here skips the
  // test.
  if (::mount("tmpfs", home_.data_dir().c_str(), "tmpfs", MS_RDONLY | MS_NOSUID | MS_NODEV, "") != 0)
    GTEST_SKIP() << "a read-only file system cannot be mounted here: " << std::strerror(errno);
  const json args = {{"name", "Notes"}, {"description", "d"}, {"tags", json::array()}};
  // The result is kept and checked only after the unmount. A failing ASSERT leaves the test at
  // once and would otherwise leave the read-only mount in place.
  auto refused = call(cmd_skill_create_pack, "skill_create_pack", args);
  ::umount2(home_.data_dir().c_str(), MNT_DETACH);
  ASSERT_FALSE(refused.ok());
  EXPECT_EQ(refused.error(), "Failed to create pack dir: Read-only file system (os error 30)");
  auto made = call(cmd_skill_create_pack, "skill_create_pack", args);
  ASSERT_TRUE(made.ok()) << made.error();
  EXPECT_TRUE(fs::is_directory(pack("notes")));
}

TEST_F(SkillStore, EditingUpdatesFilesAndCounts) {
  auto created = create("Edit Me");
  const auto dir = pack("edit-me");
  // Reads the manifest from disk on every call, so each check sees the state after the latest
  // edit.
  auto manifest = [&] { return *read_skill_manifest(*app_, "edit-me"); };

  ASSERT_TRUE(add_skill_context(*app_, "edit-me", "notes.md", "one").ok());
  ASSERT_TRUE(add_skill_context(*app_, "edit-me", "notes.md", "two").ok());
  EXPECT_EQ(read_file(dir / "context" / "notes.md"), "two");
  // The second write replaced the first file, so the count is 1 although two calls succeeded.
  EXPECT_EQ(manifest().context_file_count, 1u);
  EXPECT_EQ(manifest().created_at, created.created_at);

  ASSERT_TRUE(add_skill_procedure(*app_, "edit-me", procedure_json("intake")).ok());
  ASSERT_TRUE(add_skill_procedure(*app_, "edit-me", procedure_json("intake", "Renamed")).ok());
  // Put there behind the store's back and not parsable, to see how the next edit counts it.
  write_file(dir / "procedures" / "foreign.json", "not a procedure");
  ASSERT_TRUE(add_skill_procedure(*app_, "edit-me", procedure_json("other")).ok());
  // The three are `intake.json`, written twice, `other.json` and `foreign.json`: a file is counted
  // whether or not it parses.
  EXPECT_EQ(manifest().procedure_count, 3u);
  EXPECT_EQ(records::parse_procedure(read_file(dir / "procedures" / "intake.json"))->name, "Renamed");

  auto incomplete = json::parse(procedure_json("late"));
  incomplete.erase("created_at");
  auto refused = add_skill_procedure(*app_, "edit-me", incomplete.dump());
  ASSERT_FALSE(refused.ok());
  // `rfind` with position 0 tests for a prefix, which leaves the rest of the parser's message
  // open.
  EXPECT_EQ(refused.error().rfind("Invalid procedure JSON: missing field `created_at`", 0), 0u) << refused.error();
  EXPECT_FALSE(fs::exists(dir / "procedures" / "late.json"));
  // `null` is valid JSON but not a procedure, so it must get the same kind of refusal as broken
  // text.
  auto null_text = add_skill_procedure(*app_, "edit-me", "null");
  ASSERT_FALSE(null_text.ok());
  EXPECT_EQ(null_text.error().rfind("Invalid procedure JSON: ", 0), 0u);

  ASSERT_TRUE(add_skill_command(*app_, "edit-me", "/go", "intake", "Go").ok());
  ASSERT_TRUE(add_skill_command(*app_, "edit-me", "/go", "intake", "Go").ok());
  // Commands are appended, unlike context files and procedures, which replace an entry of the same
  // name: the same trigger added twice gives two entries.
  EXPECT_EQ(read_skill_commands(*app_, "edit-me")->size(), 2u);
  fs::remove(dir / "commands.json");
  // Adding a command does not recreate a lost `commands.json`; it has to read the existing list
  // first.
  auto no_file = add_skill_command(*app_, "edit-me", "/x", "x", "x");
  ASSERT_FALSE(no_file.ok());
  EXPECT_EQ(no_file.error(), "Failed to read commands.json: No such file or directory (os error 2)");

  ASSERT_TRUE(call(cmd_skill_update_index, "skill_update_index", {{"packId", "edit-me"}, {"content", "# New"}}).ok());
  EXPECT_EQ(read_file(dir / "index.md"), "# New");
  // Greater or equal, since both stamps may fall on the same clock reading.
  EXPECT_GE(manifest().updated_at, created.updated_at);
}

TEST_F(SkillStore, EditsOfUnknownPacks) {
  // Called first for its side effect: it creates the packs folder, which would otherwise show up
  // as a difference from the snapshot.
  EXPECT_EQ(list(), json::array());
  auto before = testing::snapshot_tree(home_.root());
  auto index = call(cmd_skill_update_index, "skill_update_index", {{"packId", "ghost"}, {"content", "x"}});
  ASSERT_FALSE(index.ok());
  EXPECT_EQ(index.error(), "Skill pack 'ghost' not found");
  // Deleting a pack that does not exist counts as success and answers null, so a repeated delete
  // does no harm.
  auto deleted = call(cmd_skill_delete_pack, "skill_delete_pack", {{"packId", "ghost"}});
  ASSERT_TRUE(deleted.ok());
  EXPECT_TRUE(deleted->is_null());
  auto load = call(cmd_skill_load_pack, "skill_load_pack", {{"packId", "ghost"}});
  ASSERT_FALSE(load.ok());
  EXPECT_EQ(load.error(), "Skill pack 'ghost' not found");
  // Has to stand before the next call, which does leave a file behind.
  EXPECT_EQ(testing::snapshot_tree(home_.root()), before);

  // The context file is written into a new folder without a manifest, which is not listed.
  auto context = add_skill_context(*app_, "ghost", "a.md", "x");
  // The file is written before the manifest is read to update its count, so the call reports an
  // error although the text is already on disk.
  ASSERT_FALSE(context.ok());
  EXPECT_EQ(context.error(), "Failed to read manifest for 'ghost': No such file or directory (os error 2)");
  EXPECT_EQ(read_file(pack("ghost") / "context" / "a.md"), "x");
  EXPECT_EQ(list(), json::array());
}

TEST_F(SkillStore, DeleteRemovesLinksWithoutFollowingThem) {
  create("Doomed");
  write_file(outside() / "keep" / "precious.txt", "keep me");
  // One link to a folder and one to a file, as a recursive delete could follow either kind in its
  // own way.
  fs::create_directory_symlink(outside() / "keep", pack("doomed") / "context" / "linked-dir");
  fs::create_symlink(outside() / "keep" / "precious.txt", pack("doomed") / "index-link.md");
  ASSERT_TRUE(call(cmd_skill_delete_pack, "skill_delete_pack", {{"packId", "doomed"}}).ok());
  EXPECT_FALSE(fs::exists(pack("doomed")));
  EXPECT_EQ(read_file(outside() / "keep" / "precious.txt"), "keep me");
}

// Requests from the page (or a model) whose ids or file names would leave their folder, or
// reach outside through a link: refused with the product's texts, or kept inside, and nothing
// outside the pack changes.
TEST_F(SkillStore, HostileRequestsWriteNothing) {
  create("Target");
  write_file(outside() / "victim.txt", "original");
  write_file(home_.data_dir() / "manifest.json", "{}");
  struct Case {
    const char* what;
    core::CommandFn fn;
    const char* command;
    json args;
    std::string error;
  };
  // The explicit length keeps the zero byte; built from the literal alone, the string would end
  // after "a".
  const std::string nul("a\0b", 3);
  // Rows that test a file name or a procedure id use the existing pack `target`, so the pack id
  // cannot be what is refused. The six ids in the loading row are well formed, which leaves their
  // number as the only fault. In the last row one bad id refuses the whole list, although `ok`
  // comes before it.
  const std::vector<Case> cases = {
      {"parent as pack id", cmd_skill_get_pack, "skill_get_pack", {{"packId", ".."}}, "Invalid ID: '..'"},
      {"dot as pack id", cmd_skill_load_pack, "skill_load_pack", {{"packId", "."}}, "Invalid ID: '.'"},
      {"empty pack id", cmd_skill_delete_pack, "skill_delete_pack", {{"packId", ""}}, "Invalid ID: ''"},
      {"traversal in pack id",
       cmd_skill_update_index,
       "skill_update_index",
       {{"packId", "../../outside"}, {"content", "x"}},
       "Invalid ID: '../../outside'"},
      {"backslash in pack id",
       cmd_skill_add_command,
       "skill_add_command",
       {{"packId", "a\\b"}, {"trigger", "t"}, {"procedureId", "p"}, {"description", "d"}},
       "Invalid ID: 'a\\b'"},
      {"colon in pack id",
       cmd_skill_add_context,
       "skill_add_context",
       {{"packId", "c:"}, {"filename", "a.md"}, {"content", "x"}},
       "Invalid ID: 'c:'"},
      {"NUL in pack id", cmd_skill_delete_pack, "skill_delete_pack", {{"packId", nul}}, "Invalid ID: '" + nul + "'"},
      {"line break in pack id", cmd_skill_get_pack, "skill_get_pack", {{"packId", "a\nb"}}, "Invalid ID: 'a\nb'"},
      {"traversal in file name",
       cmd_skill_add_context,
       "skill_add_context",
       {{"packId", "target"}, {"filename", "../../../outside/victim.txt"}, {"content", "x"}},
       "Invalid filename"},
      {"parent as file name",
       cmd_skill_add_context,
       "skill_add_context",
       {{"packId", "target"}, {"filename", ".."}, {"content", "x"}},
       "Invalid filename"},
      {"backslash in file name",
       cmd_skill_add_context,
       "skill_add_context",
       {{"packId", "target"}, {"filename", "a\\b.md"}, {"content", "x"}},
       "Invalid filename"},
      {"NUL in file name",
       cmd_skill_add_context,
       "skill_add_context",
       {{"packId", "target"}, {"filename", "a" + nul + ".md"}, {"content", "x"}},
       "Invalid filename"},
      {"traversal in procedure id",
       cmd_skill_add_procedure,
       "skill_add_procedure",
       {{"packId", "target"}, {"procedureJson", procedure_json("../../../outside/victim")}},
       "Invalid ID: '../../../outside/victim'"},
      {"six loaded packs",
       cmd_skill_set_loaded_packs,
       "skill_set_loaded_packs",
       {{"packIds", {"a", "b", "c", "d", "e", "f"}}},
       "Cannot load more than 5 skill packs at once"},
      {"traversal in loaded id",
       cmd_skill_set_loaded_packs,
       "skill_set_loaded_packs",
       {{"packIds", {"ok", "../x"}}},
       "Invalid ID: '../x'"},
  };
  // One snapshot serves all rows: since none may write, the first row that reports a difference is
  // the one that made it.
  auto before = testing::snapshot_tree(home_.root());
  for (const auto& c : cases) {
    auto r = call(c.fn, c.command, c.args);
    ASSERT_FALSE(r.ok()) << c.what;
    EXPECT_EQ(r.error(), c.error) << c.what;
    EXPECT_EQ(testing::snapshot_tree(home_.root()), before) << c.what;
  }
}

TEST_F(SkillStore, LinksInsideThePackAreNeverFollowed) {
  create("Linked");
  write_file(outside() / "victim.txt", "original");
  const auto dir = pack("linked");
  fs::create_symlink(outside() / "victim.txt", dir / "context" / "victim.md");

  // Writing a context file over a link replaces the link; the file it pointed to is untouched.
  ASSERT_TRUE(add_skill_context(*app_, "linked", "victim.md", "new").ok());
  EXPECT_EQ(read_file(outside() / "victim.txt"), "original");
  // `is_symlink` looks at the entry itself, so this shows that a regular file has taken the link's
  // place.
  EXPECT_FALSE(fs::is_symlink(dir / "context" / "victim.md"));

  // A linked pack folder neither reads nor takes writes.
  fs::create_directories(outside() / "elsewhere" / "context");
  // Gives the outside folder a valid manifest beside its context folder, so the refusals below are
  // due to the link and not to an incomplete pack.
  fs::copy_file(dir / "manifest.json", outside() / "elsewhere" / "manifest.json");
  fs::create_directory_symlink(outside() / "elsewhere", pack("via-link"));
  auto before = testing::snapshot_tree(outside());
  auto read = read_skill_manifest(*app_, "via-link");
  ASSERT_FALSE(read.ok());
  // Error 40 is ELOOP on Linux. An open that forbids links gives it for a single link too, so no
  // loop is needed.
  EXPECT_EQ(read.error(), "Failed to read manifest for 'via-link': Too many levels of symbolic links (os error 40)");
  EXPECT_FALSE(add_skill_context(*app_, "via-link", "a.md", "x").ok());
  EXPECT_FALSE(update_skill_index(*app_, "via-link", "x").ok());
  EXPECT_FALSE(add_skill_procedure(*app_, "via-link", procedure_json("p")).ok());
  EXPECT_EQ(testing::snapshot_tree(outside()), before);
  // Deleting is the one operation allowed on a linked pack: it takes away the link and leaves the
  // folder behind it.
  ASSERT_TRUE(delete_skill_pack(*app_, "via-link").ok());
  // `exists` follows links and the target is still there, so false proves that the link itself is
  // gone.
  EXPECT_FALSE(fs::exists(pack("via-link")));
  EXPECT_EQ(testing::snapshot_tree(outside()), before);
}

}  // namespace
}  // namespace orlo::skills
