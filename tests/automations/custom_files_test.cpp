// Custom automation definitions kept as files in the data folder, exactly as sent.
#include <sys/stat.h>

#include <algorithm>
#include <fstream>
#include <map>

#include "automations/automation_fixture.hpp"
#include "automations/custom_files.hpp"
#include "support/file_size_limit.hpp"
#include "support/log_capture.hpp"

namespace orlo::testing {
namespace {

namespace fs = std::filesystem;
using CustomAutomations = AutomationTest;

// Definitions are saved, listed, located and deleted by command under a temporary data folder, and
// the tests then look at the folder itself to compare the disk with the answers. Files the
// commands would not write, such as links, a pipe and broken text, are placed there directly. A
// save comes before that, since neither an ofstream nor create_symlink makes a missing parent
// folder.
TEST_F(CustomAutomations, SavedListedLocatedAndDeleted) {
  const fs::path dir = dir_.path() / "ca.vantel.orlo-desktop" / "custom-automations";
  // The spaces inside the braces would be lost if the text were parsed and written out again, so
  // comparing the file with this string shows that the sent bytes are kept.
  const std::string text = "{ \"id\": \"abc\", \"tools\": [] }";
  auto [saved, path] = call("save_custom_automation", {{"definitionJson", text}});
  ASSERT_TRUE(saved) << path;
  EXPECT_EQ(fs::path(path.get<std::string>()), dir / "abc.json");
  std::ifstream in(dir / "abc.json");
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), text);
  EXPECT_EQ(call("get_custom_automation_path", {{"id", "abc"}}).second, path);

  // The ofstream is a temporary that is closed at the end of the statement, so the bytes are on
  // file before the listing reads them.
  auto write = [&](const std::string& name, const std::string& bytes) { std::ofstream(dir / name) << bytes; };
  write("notes.txt", "{}");
  write("upper.JSON", "{}");
  write("broken.json", "{");
  // 0xE9 opens a three-byte sequence in UTF-8, but a quote follows it here, so the text is
  // invalid.
  write("latin1.json", "\"caf\xE9\"");
  // A bare number is valid JSON and is listed, although a save demands an object with an id.
  write("number.json", "42");
  fs::create_symlink("/etc/hostname", dir / "link.json");
  // Opening a pipe for reading normally blocks until a writer comes, so a listing that opened this
  // one like a regular file could hang.
  ASSERT_EQ(::mkfifo((dir / "pipe.json").c_str(), 0600), 0);
  LogCapture log("automations");
  auto listed = call("list_custom_automations").second;
  // Directory order is unspecified, so the items are compared without order; a multiset still
  // notices an item listed twice.
  std::multiset<std::string> items;
  for (const auto& v : listed) items.insert(v.dump());
  // upper.JSON holds valid JSON but is absent here: the ending has to be .json in lower case.
  EXPECT_EQ(items, (std::multiset<std::string>{R"({"id":"abc","tools":[]})", "42"}));
  // Each definition left out is logged with its file and the reason.
  const std::vector<std::string> lines = log.lines();
  for (const auto& [name, why] :
       std::vector<std::pair<std::string, std::string>>{{"broken.json", "the text ends before its value does"},
                                                        {"latin1.json", "the file is not valid UTF-8 text"},
                                                        {"link.json", "it is a symbolic link, which is not followed"},
                                                        {"pipe.json", "it is a named pipe, not a regular file"}}) {
    const std::string expected = "Custom automation " + (dir / name).string() + " left out: ";
    // One line has to hold both the file's path and its reason, and exactly one such line may
    // exist per file.
    EXPECT_EQ(std::count_if(lines.begin(), lines.end(),
                            [&](const std::string& l) {
                              return l.find(expected) != std::string::npos && l.find(why) != std::string::npos;
                            }),
              1)
        << name << " in:\n"
        << log.all();
  }
  EXPECT_EQ(log.all().find("notes.txt"), std::string::npos);

  // A list, an object without an id, a numeric id and an empty id all get the same message.
  for (const char* bad : {"[]", "{}", R"({"id":7})", R"({"id":""})"})
    EXPECT_EQ(call("save_custom_automation", {{"definitionJson", bad}}).second, "Definition must have an 'id' field");
  EXPECT_FALSE(call("save_custom_automation", {{"definitionJson", "nope"}}).first);

  EXPECT_EQ(call("delete_custom_automation", {{"id", "abc"}}).second, nullptr);
  EXPECT_FALSE(fs::exists(dir / "abc.json"));
  // Deleting an id that is already gone succeeds with null, just as the first delete did.
  EXPECT_EQ(call("delete_custom_automation", {{"id", "abc"}}).second, nullptr);
  EXPECT_EQ(call("get_custom_automation_path", {{"id", "abc"}}).second, "Custom automation 'abc' not found");
}

TEST_F(CustomAutomations, IdsThatAreNotOneFileNameAreRefused) {
  const fs::path outside = dir_.path() / "outside.json";
  std::ofstream(outside) << "{}";
  // Backslash and colon are legal in Linux file names, yet ids holding them are refused along with
  // the path separators and dot names.
  for (const std::string id : {"../outside", "a/b", "a\\b", "c:d", ".", ".."}) {
    const json definition = {{"id", id}};
    auto [saved, error] = call("save_custom_automation", {{"definitionJson", definition.dump()}});
    EXPECT_FALSE(saved) << id;
    EXPECT_TRUE(error.get<std::string>().starts_with("Invalid custom automation id")) << id << ": " << error;
    EXPECT_FALSE(call("delete_custom_automation", {{"id", id}}).first) << id;
    EXPECT_FALSE(call("get_custom_automation_path", {{"id", id}}).first) << id;
  }
  EXPECT_TRUE(fs::exists(outside));
}

// Ids that are not one plain file name, and a link in the folder that leads out: nothing
// outside the folder is read, written or removed (the tree around it is compared whole).
TEST_F(CustomAutomations, NothingOutsideTheFolderIsTouched) {
  const fs::path dir = dir_.path() / "ca.vantel.orlo-desktop" / "custom-automations";
  ASSERT_TRUE(call("save_custom_automation", {{"definitionJson", R"({"id":"first"})"}}).first);
  const fs::path outside = dir_.path() / "outside.json";
  std::ofstream(outside) << R"({"id":"outside"})";
  fs::create_symlink(outside, dir / "link-out.json");
  // Maps each path to its content, or to "->" and the target for a link. Links are tested first
  // because is_regular_file follows them and would record the target's content instead. Comparing
  // two such maps shows added, removed and changed files alike.
  auto snapshot = [&] {
    std::map<std::string, std::string> out;
    for (const auto& e : fs::recursive_directory_iterator(dir_.path())) {
      // The store's and the database's own files change on their own schedule.
      const std::string name = e.path().filename().string();
      // Matching by prefix also covers companion files whose names begin with the database's name.
      if (name.starts_with("orlo_cache.db") || name.starts_with(".settings.json") || name == "settings.json") continue;
      if (e.is_symlink()) {
        out[e.path().string()] = "->" + fs::read_symlink(e.path()).string();
      } else if (e.is_regular_file()) {
        std::ifstream in(e.path(), std::ios::binary);
        out[e.path().string()] = std::string(std::istreambuf_iterator<char>(in), {});
      }
    }
    return out;
  };
  const auto before = snapshot();
  // The explicit length keeps the zero byte; built from the literal alone, the string would end at
  // "a".
  const std::string nul("a\0b", 3);
  // 300 characters exceed the usual 255-byte limit for one file name, and 5000 exceed Linux's
  // 4096-byte path limit.
  for (const std::string& id : std::vector<std::string>{nul, std::string(300, 'n'), std::string(5000, 'n'), "/etc/hostname", dir.string() + "/x",
                               "..\\outside", "", "x/../../outside"}) {
    const json definition = {{"id", id}};
    auto [saved, error] = call("save_custom_automation", {{"definitionJson", definition.dump()}});
    EXPECT_FALSE(saved) << id.size() << ": " << error;
    EXPECT_FALSE(call("get_custom_automation_path", {{"id", id}}).first) << id.size();
    (void)call("delete_custom_automation", {{"id", id}});
    // The delete's answer is left open; what counts is that the tree is unchanged after all three
    // commands. The id's size is printed because ids here may hold a zero byte or thousands of
    // characters.
    EXPECT_EQ(snapshot(), before) << id.size();
  }
  // Saving over the link replaces the link; the file it led to stays as it was.
  ASSERT_TRUE(call("save_custom_automation", {{"definitionJson", R"({"id":"link-out","v":2})"}}).first);
  EXPECT_FALSE(fs::is_symlink(dir / "link-out.json"));
  std::ifstream in(outside);
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), R"({"id":"outside"})");
  EXPECT_EQ(call("delete_custom_automation", {{"id", "link-out"}}).second, nullptr);
  EXPECT_TRUE(fs::exists(outside));
}

// A save over a definition on a full disk fails with the system's words and leaves the old
// file whole, with no temporary file beside it; one killed before its rename leaves a
// temporary that the next start removes.
TEST_F(CustomAutomations, ASaveThatCannotBeWrittenLeavesTheOldFileWhole) {
  const fs::path dir = dir_.path() / "ca.vantel.orlo-desktop" / "custom-automations";
  const std::string old_text = R"({"id":"abc","v":1})";
  ASSERT_TRUE(call("save_custom_automation", {{"definitionJson", old_text}}).first);
  {
    // The limit equals the old text's 18 bytes, so the 8192 bytes of padding cannot fit. The inner
    // block ends the limit's life before the test writes more files.
    FileSizeLimit full(old_text.size());
    auto [saved, error] = call("save_custom_automation",
                               {{"definitionJson", json{{"id", "abc"}, {"pad", std::string(8192, 'p')}}.dump()}});
    EXPECT_FALSE(saved);
    EXPECT_EQ(error, "Write failed: File too large (os error 27)");
  }
  std::vector<std::string> names;
  for (const auto& e : fs::directory_iterator(dir)) names.push_back(e.path().filename().string());
  // The whole folder is compared, so a leftover temporary under whatever name would show up as a
  // second entry.
  EXPECT_EQ(names, std::vector<std::string>{"abc.json"});
  std::ifstream in(dir / "abc.json");
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), old_text);

  // Only the first of these three is an interrupted write: a dot, a name ending in .json, then
  // ".orlo-" and a suffix. The second lacks the .json name and the third lacks the ".orlo-" part,
  // so both must survive and the count is 1.
  std::ofstream(dir / ".abc.json.orlo-qw3rty") << R"({"id":"ab)";
  std::ofstream(dir / ".notes.txt.orlo-qw3rty") << "kept";
  std::ofstream(dir / ".abc.json.backup") << "kept";
  EXPECT_EQ(automations::remove_interrupted_custom_writes(*app_), 1u);
  EXPECT_FALSE(fs::exists(dir / ".abc.json.orlo-qw3rty"));
  EXPECT_TRUE(fs::exists(dir / ".notes.txt.orlo-qw3rty"));
  EXPECT_TRUE(fs::exists(dir / ".abc.json.backup"));
}

}  // namespace
}  // namespace orlo::testing
