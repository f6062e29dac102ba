// The skill commands through the loopback host of the real executable: a pack made, filled,
// exported, deleted and imported comes back the same, and the exchange file's writer matches
// a golden file byte for byte.
#include <gtest/gtest.h>

#include <fstream>
#include <nlohmann/json.hpp>
#include <sstream>

#include "support/orlo_process.hpp"
#include "support/temp_dir.hpp"
#include "util/http.hpp"

namespace {

namespace fs = std::filesystem;
using json = nlohmann::json;

// Reads in binary mode so that no byte is translated before the comparison. A file that cannot be
// opened reads as empty text.
std::string read_all(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

// Starts the executable with --serve on its own temporary home for each test and talks to it only
// over HTTP, so the checks cover argument parsing and the JSON answers as well as the handlers.
class SkillsThroughTheHost : public ::testing::Test {
 protected:
  // The answer as JSON; a refusal as {"error": text}.
  json call(const std::string& command, const json& args = json::object()) {
    orlo::http::Request req;
    req.method = "POST";
    req.url = proc_.origin() + "/ipc/" + command;
    // The host is called with the token that belongs to this process.
    req.headers = {{"Authorization", "Bearer " + proc_.token()}, {"Content-Type", "application/json"}};
    req.body = args.dump();
    req.timeout = std::chrono::seconds(20);
    auto res = orlo::http::send(req);
    EXPECT_TRUE(res) << command << ": " << (res ? "" : res.error());
    // With no response there is nothing to parse, so null is returned after the failure has been
    // recorded, and later comparisons fail on it.
    if (!res) return json();
    // 200 carries a result and 400 a refusal. Another status fails the test, with the body shown.
    EXPECT_TRUE(res->status == 200 || res->status == 400) << command << ": " << res->status << " " << res->body;
    return json::parse(res->body);
  }
  json ids_listed() {
    json ids = json::array();
    for (const auto& m : call("skill_list_packs")) ids.push_back(m["id"]);
    return ids;
  }

  orlo::testing::TempDir home_;
  orlo::testing::TempDir files_;
  // Must stay below home_, because members are initialised in order of declaration and this one
  // needs home_.path(). Destruction runs in reverse, so the process object goes before the folders
  // do.
  orlo::testing::OrloProcess proc_{ORLO_EXECUTABLE, {"--serve"}, std::chrono::seconds(20), home_.path()};
};

TEST_F(SkillsThroughTheHost, ExchangeFileWriterMatchesTheGoldenFile) {
  const fs::path golden = fs::path(ORLO_SOURCE_DIR) / "tests/skills/fixtures/field-notes.orlopack";
  auto imported = call("skill_import_pack", {{"filePath", golden.string()}});
  ASSERT_EQ(imported["id"], "field-notes") << imported.dump();
  const auto out = files_.path() / "field-notes.orlopack";
  EXPECT_EQ(call("skill_export_pack", {{"packId", "field-notes"}, {"destPath", out.string()}}), json(out.string()));
  // The golden file was imported and exported again, so equal bytes mean that reading lost nothing
  // and that the writer's layout and key order have not changed.
  EXPECT_EQ(read_all(out), read_all(golden));

  auto listed = call("skill_list_packs");
  ASSERT_EQ(listed.size(), 1u) << listed.dump();
  // The list fills in a category for a pack that has none, while skill_get_pack still answers the
  // stored empty text. The value shown in the list is therefore not written back.
  EXPECT_EQ(listed[0]["category"], "Development");
  EXPECT_EQ(call("skill_get_pack", {{"packId", "field-notes"}})["category"], "");
}

TEST_F(SkillsThroughTheHost, PackComesBackFromExportAndImport) {
  EXPECT_EQ(call("skill_list_packs"), json::array());
  auto created =
      call("skill_create_pack", {{"name", "Round Trip"}, {"description", "Goes and returns"}, {"tags", {"ai"}}});
  ASSERT_EQ(created["id"], "round-trip") << created.dump();

  // Sent as text inside procedureJson, hence the dump() below. The parameters mix text and a
  // number so that both types must survive the trip.
  const json procedure = {{"id", "intake"},
                          {"name", "Intake"},
                          {"description", "Collect"},
                          {"trigger", "new lead"},
                          {"steps",
                           {{{"action", "call"},
                             {"server_id", "crm"},
                             {"tool_name", "find"},
                             {"parameters", {{"q", "x"}, {"n", 3}}},
                             {"description", "Find it"}}}},
                          {"created_at", "2026-01-01T00:00:00+00:00"},
                          {"updated_at", "2026-01-01T00:00:00+00:00"}};
  EXPECT_TRUE(call("skill_add_procedure", {{"packId", "round-trip"}, {"procedureJson", procedure.dump()}}).is_null());
  EXPECT_TRUE(call("skill_add_command",
                   {{"packId", "round-trip"}, {"trigger", "/intake"}, {"procedureId", "intake"}, {"description", "Go"}})
                  .is_null());
  // b.md is added before a.md, and the load further down expects a.md first, so the order comes
  // from the names and not from the time of adding. The two escaped bytes are one UTF-8 letter,
  // which must come back intact.
  EXPECT_TRUE(call("skill_add_context", {{"packId", "round-trip"}, {"filename", "b.md"}, {"content", "Bee \xC3\xBC"}})
                  .is_null());
  EXPECT_TRUE(
      call("skill_add_context", {{"packId", "round-trip"}, {"filename", "a.md"}, {"content", "A\n"}}).is_null());
  EXPECT_TRUE(
      call("skill_update_index", {{"packId", "round-trip"}, {"content", "# Round Trip\n\nNew index\n"}}).is_null());
  // A hostile file name is refused by the host's command as well.
  EXPECT_EQ(call("skill_add_context", {{"packId", "round-trip"}, {"filename", "../../x"}, {"content", "x"}}),
            json({{"error", "Invalid filename"}}));

  // The reference for the rest of the test. The manifest counts have followed the additions, 1
  // procedure and 2 context files, and the refused file is not counted.
  const json before = call("skill_load_pack", {{"packId", "round-trip"}});
  ASSERT_EQ(before["manifest"]["procedure_count"], 1) << before.dump();
  ASSERT_EQ(before["manifest"]["context_file_count"], 2);
  ASSERT_EQ(before["context_files"].size(), 2u);
  EXPECT_EQ(before["context_files"][0]["filename"], "a.md");

  const auto file = files_.path() / "round-trip.orlopack";
  EXPECT_EQ(call("skill_export_pack", {{"packId", "round-trip"}, {"destPath", file.string()}}), json(file.string()));
  // Deleting the pack means that whatever is loaded later can come only from the exported file.
  EXPECT_TRUE(call("skill_delete_pack", {{"packId", "round-trip"}}).is_null());
  EXPECT_EQ(ids_listed(), json::array());
  EXPECT_EQ(call("skill_load_pack", {{"packId", "round-trip"}}),
            json({{"error", "Skill pack 'round-trip' not found"}}));

  auto preview = call("skill_preview_pack", {{"filePath", file.string()}});
  ASSERT_TRUE(preview["preview_id"].is_string()) << preview.dump();
  // Kept for the import below and then removed from the answer, which must otherwise equal the
  // loaded pack.
  const json preview_id = preview["preview_id"];
  preview.erase("preview_id");
  EXPECT_EQ(preview, before);
  EXPECT_EQ(ids_listed(), json::array()) << "the preview installs nothing";
  // The import answers with the manifest alone; the load after it checks the whole pack.
  EXPECT_EQ(call("skill_import_pack", {{"filePath", file.string()}, {"previewId", preview_id}}), before["manifest"]);
  EXPECT_EQ(call("skill_load_pack", {{"packId", "round-trip"}}), before);
  EXPECT_EQ(ids_listed(), json({"round-trip"}));

  EXPECT_TRUE(call("skill_set_loaded_packs", {{"packIds", {"round-trip"}}}).is_null());
  EXPECT_EQ(call("skill_get_loaded_packs"), json({"round-trip"}));
}

}  // namespace
