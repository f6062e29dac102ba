// Custom automation definitions kept as files in the data folder, exactly as sent.
#include <fstream>

#include "automations/automation_fixture.hpp"

namespace orlo::testing {
namespace {

namespace fs = std::filesystem;
using CustomAutomations = AutomationTest;

TEST_F(CustomAutomations, SavedListedLocatedAndDeleted) {
  const fs::path dir = dir_.path() / "ca.vantel.orlo-desktop" / "custom-automations";
  const std::string text = "{ \"id\": \"abc\", \"tools\": [] }";
  auto [saved, path] = call("save_custom_automation", {{"definitionJson", text}});
  ASSERT_TRUE(saved) << path;
  EXPECT_EQ(fs::path(path.get<std::string>()), dir / "abc.json");
  std::ifstream in(dir / "abc.json");
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), text);
  EXPECT_EQ(call("get_custom_automation_path", {{"id", "abc"}}).second, path);

  auto write = [&](const std::string& name, const std::string& bytes) { std::ofstream(dir / name) << bytes; };
  write("notes.txt", "{}");
  write("upper.JSON", "{}");
  write("broken.json", "{");
  write("latin1.json", "\"caf\xE9\"");
  write("number.json", "42");
  fs::create_symlink("/etc/hostname", dir / "link.json");
  auto listed = call("list_custom_automations").second;
  std::multiset<std::string> items;
  for (const auto& v : listed) items.insert(v.dump());
  EXPECT_EQ(items, (std::multiset<std::string>{R"({"id":"abc","tools":[]})", "42"}));

  for (const char* bad : {"[]", "{}", R"({"id":7})", R"({"id":""})"})
    EXPECT_EQ(call("save_custom_automation", {{"definitionJson", bad}}).second, "Definition must have an 'id' field");
  EXPECT_FALSE(call("save_custom_automation", {{"definitionJson", "nope"}}).first);

  EXPECT_EQ(call("delete_custom_automation", {{"id", "abc"}}).second, nullptr);
  EXPECT_FALSE(fs::exists(dir / "abc.json"));
  EXPECT_EQ(call("delete_custom_automation", {{"id", "abc"}}).second, nullptr);
  EXPECT_EQ(call("get_custom_automation_path", {{"id", "abc"}}).second, "Custom automation 'abc' not found");
}

TEST_F(CustomAutomations, IdsThatAreNotOneFileNameAreRefused) {
  const fs::path outside = dir_.path() / "outside.json";
  std::ofstream(outside) << "{}";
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

}  // namespace
}  // namespace orlo::testing
