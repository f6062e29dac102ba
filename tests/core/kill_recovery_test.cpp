// Kill -9 recovery: the real program (test entry point, one data folder kept across runs) is
// killed with SIGKILL at a random moment while it signs in and syncs a few thousand clients
// from the web-service fake, saves its settings and custom automations over and over, imports
// and exports a skill pack over and over, and holds a background task left running; then
// started again. Every start
// must succeed, `PRAGMA integrity_check` must say ok, every settings file must parse, every
// pack must load and every export must read, a task that was running is failed, and the
// temporary files of the writes the kill cut off are gone.
//
// Runs: 10 in the ordinary test run; with ORLO_LONG_TESTS (CI) four more groups of 10 run
// beside it (50 in all), each group on a data folder of its own. A second case saves settings in
// a steady stream and checks that the delayed save still reaches the file before a kill; a third
// kills the program right after the first save over settings files that could not be read.
#include <gtest/gtest.h>
#include <signal.h>
#include <sqlite3.h>

#include <atomic>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <nlohmann/json.hpp>
#include <random>
#include <thread>

#include "support/fake_service.hpp"
#include "support/ipc_call.hpp"
#include "local_llm/scripts.hpp"
#include "support/orlo_process.hpp"
#include "support/temp_dir.hpp"
#include "support/time_scale.hpp"

namespace fs = std::filesystem;
using json = nlohmann::json;
using namespace orlo::testing;

namespace {

constexpr int kRunsPerGroup = 10;
constexpr int kClients = 3000;
constexpr const char* kAppDir = "ca.vantel.orlo-desktop";

std::string sql_text(sqlite3* db, const std::string& sql) {
  sqlite3_stmt* st = nullptr;
  std::string out;
  if (sqlite3_prepare_v2(db, sql.c_str(), -1, &st, nullptr) != SQLITE_OK) return std::string("prepare: ") + sqlite3_errmsg(db);
  while (sqlite3_step(st) == SQLITE_ROW) {
    if (!out.empty()) out += "\n";
    auto t = sqlite3_column_text(st, 0);
    out += t ? reinterpret_cast<const char*>(t) : "NULL";
  }
  sqlite3_finalize(st);
  return out;
}

bool exec(sqlite3* db, const std::string& sql) { return sqlite3_exec(db, sql.c_str(), nullptr, nullptr, nullptr) == SQLITE_OK; }

// What the folder holds while the program is down: problems found, none when sound.
std::vector<std::string> check_at_rest(const fs::path& app_dir) {
  std::vector<std::string> problems;
  const fs::path db_path = app_dir / "orlo_cache.db";
  if (fs::exists(db_path)) {
    sqlite3* db = nullptr;
    if (sqlite3_open_v2(db_path.c_str(), &db, SQLITE_OPEN_READWRITE, nullptr) != SQLITE_OK) {
      problems.push_back("the database does not open");
    } else {
      const std::string check = sql_text(db, "PRAGMA integrity_check");
      if (check != "ok") problems.push_back("integrity_check: " + check);
    }
    sqlite3_close(db);
  }
  std::error_code ec;
  for (fs::recursive_directory_iterator it(app_dir, ec), end; !ec && it != end; it.increment(ec)) {
    const std::string name = it->path().filename().string();
    if (!it->is_regular_file() || name.starts_with(".") || it->path().extension() != ".json") continue;
    std::ifstream in(it->path(), std::ios::binary);
    const std::string text{std::istreambuf_iterator<char>(in), {}};
    if (json::parse(text, nullptr, false).is_discarded())
      problems.push_back("does not parse: " + fs::relative(it->path(), app_dir).string());
  }
  return problems;
}

// A task row left running, as a task at work when the program was killed leaves it.
void seed_running_task(const fs::path& app_dir, const std::string& id) {
  sqlite3* db = nullptr;
  ASSERT_EQ(sqlite3_open_v2((app_dir / "orlo_cache.db").c_str(), &db, SQLITE_OPEN_READWRITE, nullptr), SQLITE_OK);
  EXPECT_TRUE(exec(db, "INSERT INTO background_tasks (id, title, prompt, status, started_at) VALUES ('" + id +
                           "', 'Left running', 'p', 'running', datetime('now'))"))
      << sqlite3_errmsg(db);
  sqlite3_close(db);
}

// The temporary files of writes the kill fell into (".settings.json.orlo-ab3xy9" and the like),
// in the data folder and the custom automations' folder.
std::vector<fs::path> write_leftovers(const fs::path& app_dir) {
  std::vector<fs::path> out;
  for (const fs::path& dir : {app_dir, app_dir / "custom-automations"}) {
    std::error_code ec;
    for (fs::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) {
      const std::string name = it->path().filename().string();
      if (name.starts_with(".") && name.find(".json.") != std::string::npos) out.push_back(it->path());
    }
  }
  return out;
}

class KillRecovery : public ::testing::TestWithParam<int> {};

}  // namespace

TEST_P(KillRecovery, EveryStartAfterAKillFindsSoundData) {
  if (GetParam() > 0 && !std::getenv("ORLO_LONG_TESTS")) GTEST_SKIP() << "the longer runs are for CI (ORLO_LONG_TESTS)";
  TempDir dir;
  const fs::path data = dir.path() / "data", exports = dir.path() / "exports";
  const fs::path app_dir = data / kAppDir;
  fs::create_directories(data);
  fs::create_directories(exports);
  ScopedEnv env1("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/orlo-test-bus");
  ScopedEnv env2("HOME", dir.path().c_str());
  ScopedEnv env3("TMPDIR", dir.path().c_str());

  FakeService service;
  service.serve_business(kClients);
  service.on_json("POST", "/api/auth/token/",
                  {{"access_token", "access-1"},
                   {"refresh_token", "refresh-1"},
                   {"user", {{"id", 7}, {"email", "ada@example.com"}, {"first_name", "Ada"}, {"last_name", "L"}}}});
  service.on("POST", "/api/orlo/devices/register/", {{.status = 201}});
  const std::string closed = "http://127.0.0.1:9";
  std::ofstream(dir.path() / "overrides.json")
      << json{{"service_origin", service.origin()}, {"cdn_origin", closed}, {"ollama_origin", closed},
              {"anthropic_messages_url", closed}, {"openai_chat_url", closed}, {"admin_intelligence_origin", closed},
              {"elevenlabs_origin", closed}, {"store_save_delay", 5}}
             .dump();
  const std::vector<std::string> args = {"--serve", "--overrides", (dir.path() / "overrides.json").string()};
  const auto limit = std::chrono::seconds(30) * kTimeScale;
  std::mt19937 rng(static_cast<std::uint32_t>(4242 + GetParam()));

  // The pack file the runs import: made once, kept outside the data folder.
  const fs::path pack_file = dir.path() / "pack.orlopack";
  std::string pack_id;
  {
    OrloProcess proc(ORLO_TESTHOST, args, limit, data);
    auto made = ipc_call(proc, "skill_create_pack", {{"name", "Recovery"}, {"description", "d"}, {"tags", {"t"}}}, limit);
    ASSERT_TRUE(made.first) << made.second;
    pack_id = made.second["id"].get<std::string>();
    ASSERT_TRUE(ipc_call(proc, "skill_add_context", {{"packId", pack_id}, {"filename", "notes.md"}, {"content", std::string(45'000, 'n')}}, limit).first);
    auto exported = ipc_call(proc, "skill_export_pack", {{"packId", pack_id}, {"destPath", pack_file.string()}}, limit);
    ASSERT_TRUE(exported.first) << exported.second;
  }

  int tasks_seeded = 0, tasks_failed = 0, leftovers_found = 0;
  std::atomic<int> saves{0}, custom_saves{0}, imports{0}, exports_made{0};
  int exports_checked = 0;
  for (int run = 0; run < kRunsPerGroup; ++run) {
    SCOPED_TRACE("run " + std::to_string(run));
    for (const auto& p : check_at_rest(app_dir)) ADD_FAILURE() << p;
    const std::string task_id = "task-left-" + std::to_string(run);
    if (fs::exists(app_dir / "orlo_cache.db")) {
      seed_running_task(app_dir, task_id);
      ++tasks_seeded;
    }

    const std::vector<fs::path> leftovers = write_leftovers(app_dir);
    leftovers_found += static_cast<int>(leftovers.size());
    OrloProcess proc(ORLO_TESTHOST, args, limit, data);  // throws, failing the test, if it does not start
    // A call cut off by the kill has no answer; nothing a dying program sends may end the test.
    auto call = [&](const std::string& cmd, const json& a = json::object()) -> std::pair<bool, json> {
      try {
        return ipc_call(proc, cmd, a, limit);
      } catch (const std::exception& e) {
        return {false, e.what()};
      }
    };
    ASSERT_TRUE(call("is_admin_build").first);
    // The start removed what the last kill left of its writes.
    for (const auto& p : leftovers) EXPECT_FALSE(fs::exists(fs::symlink_status(p))) << p;

    // What the last kill left: the task failed, every pack and export readable.
    if (tasks_seeded > 0) {
      auto listed = call("list_background_tasks");
      ASSERT_TRUE(listed.first) << listed.second;
      for (const auto& t : listed.second)
        if (t.value("id", "").starts_with("task-left-")) {
          EXPECT_EQ(t.value("status", ""), "failed") << t.dump();
          ++tasks_failed;
        }
    }
    auto packs = call("skill_list_packs");
    ASSERT_TRUE(packs.first) << packs.second;
    for (const auto& p : packs.second) {
      auto loaded = call("skill_load_pack", {{"packId", p.value("id", "")}});
      EXPECT_TRUE(loaded.first) << p.dump() << ": " << loaded.second;
    }
    for (const auto& e : fs::directory_iterator(exports)) {
      // A user's folder: the start removed what a killed export left there, by its note.
      if (e.path().filename().string().starts_with(".")) {
        ADD_FAILURE() << "left by a killed export: " << e.path();
        fs::remove(e.path());
        continue;
      }
      auto read = call("skill_preview_pack", {{"filePath", e.path().string()}});
      EXPECT_TRUE(read.first) << e.path() << ": " << read.second;
      ++exports_checked;
      fs::remove(e.path());
    }

    // The work the kill falls into.
    std::atomic<bool> stop{false};
    std::vector<std::thread> work;
    work.emplace_back([&] { (void)call("auth_login", {{"email", "ada@example.com"}, {"password", "pw"}}); });
    work.emplace_back([&] {
      for (int i = 0; !stop; ++i)
        saves += call("save_orlo_settings",
                      {{"settingsJson", json{{"run", run}, {"i", i}, {"pad", std::string(50'000 + i, 's')}}.dump()}})
                     .first;
    });
    work.emplace_back([&] {
      for (int i = 0; !stop; ++i)
        custom_saves += call("save_custom_automation",
                             {{"definitionJson", json{{"id", "kept-" + std::to_string(i % 3)},
                                                      {"pad", std::string(40'000 + i, 'c')}}.dump()}})
                            .first;
    });
    work.emplace_back([&] {
      for (int i = 0; !stop; ++i) {
        (void)call("skill_delete_pack", {{"packId", pack_id}});
        imports += call("skill_import_pack", {{"filePath", pack_file.string()}}).first;
        exports_made += call("skill_export_pack",
                   {{"packId", pack_id}, {"destPath", (exports / ("export-" + std::to_string(i) + ".orlopack")).string()}})
                            .first;
      }
    });
    std::this_thread::sleep_for(std::chrono::milliseconds(std::uniform_int_distribution<int>(100, 2500)(rng)));
    ::kill(proc.pid(), SIGKILL);
    stop = true;
    for (auto& t : work) t.join();
  }
  // The state after the last kill is checked at rest and by one more start.
  for (const auto& p : check_at_rest(app_dir)) ADD_FAILURE() << p;
  OrloProcess last(ORLO_TESTHOST, args, limit, data);
  EXPECT_TRUE(ipc_call(last, "skill_list_packs", json::object(), limit).first);
  EXPECT_GT(tasks_seeded, 0);
  EXPECT_GE(tasks_failed, tasks_seeded) << "every task left running is listed as failed at the next start";
  // The kills fell into work: the sync fetched clients, settings were saved, packs imported.
  const auto sync_requests = service.requests().size();
  EXPECT_GT(sync_requests, 100u);
  EXPECT_GT(saves.load(), kRunsPerGroup);
  EXPECT_GT(imports.load(), 0);
  EXPECT_GT(custom_saves.load(), 0);
  std::printf("kill recovery: %d runs; %zu web-service requests, %d settings saves, %d custom automation saves, "
              "%d pack imports, %d exports (%d read back), %d left-running tasks (%d listed failed), %d temporary "
              "files of killed writes (all removed at the next start)\n",
              kRunsPerGroup, sync_requests, saves.load(), custom_saves.load(), imports.load(), exports_made.load(),
              exports_checked, tasks_seeded, tasks_failed, leftovers_found);
}

INSTANTIATE_TEST_SUITE_P(Groups, KillRecovery, ::testing::Range(0, 5));

// Settings saved every 50 ms never leave the delayed save the quiet time it waits for; the
// save still comes about a second after the first unsaved change. After 3 s of saves and a
// kill, the file holds the base address set before them and a save answered no more than the
// bound and a margin before the kill.
TEST(KillRecoverySettings, ASteadyStreamOfSavesReachesTheFileBeforeAKill) {
  TempDir dir;
  const fs::path data = dir.path() / "data";
  fs::create_directories(data);
  ScopedEnv env1("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/orlo-test-bus");
  ScopedEnv env2("HOME", dir.path().c_str());
  ScopedEnv env3("TMPDIR", dir.path().c_str());
  const std::string closed = "http://127.0.0.1:9";
  std::ofstream(dir.path() / "overrides.json")
      << json{{"service_origin", closed}, {"cdn_origin", closed}, {"ollama_origin", closed},
              {"anthropic_messages_url", closed}, {"openai_chat_url", closed}, {"admin_intelligence_origin", closed},
              {"elevenlabs_origin", closed}}
             .dump();
  const auto limit = std::chrono::seconds(30) * kTimeScale;
  OrloProcess proc(ORLO_TESTHOST, {"--serve", "--overrides", (dir.path() / "overrides.json").string()}, limit, data);
  const std::string base = "http://127.0.0.1:8";
  ASSERT_TRUE(ipc_call(proc, "auth_set_base_url", {{"baseUrl", base}}, limit).first);

  using Clock = std::chrono::steady_clock;
  // The newest save the bound (1 s) and a margin put on disk for certain; the stream runs well past it.
  const auto bound = std::chrono::milliseconds(1000) + std::chrono::milliseconds(500) * kTimeScale;
  std::vector<Clock::time_point> answered;  // of save i
  const auto start = Clock::now();
  while (Clock::now() - start < bound + std::chrono::seconds(2)) {
    const int i = static_cast<int>(answered.size());
    ASSERT_TRUE(ipc_call(proc, "save_orlo_settings", {{"settingsJson", json{{"i", i}}.dump()}}, limit).first);
    answered.push_back(Clock::now());
    std::this_thread::sleep_for(std::chrono::milliseconds(50));  // the pace of the stream, not a wait
  }
  ::kill(proc.pid(), SIGKILL);
  const auto killed = Clock::now();

  std::ifstream in(data / kAppDir / "settings.json", std::ios::binary);
  const json stored = json::parse(std::string{std::istreambuf_iterator<char>(in), {}}, nullptr, false);
  ASSERT_TRUE(stored.is_object()) << "settings.json is missing or does not parse";
  EXPECT_EQ(stored.value("api_base_url", ""), base);
  ASSERT_TRUE(stored.contains("orlo_settings")) << "no save of the stream reached the file";
  const int kept = json::parse(stored["orlo_settings"].get<std::string>()).value("i", -1);
  int due = -1;
  for (int i = 0; i < static_cast<int>(answered.size()); ++i)
    if (killed - answered[i] >= bound) due = i;
  ASSERT_GE(due, 0);
  EXPECT_GE(kept, due) << answered.size() << " saves; the file holds save " << kept;
}

// Settings files whose content is no JSON object: the program says so in its log at start, and
// the first save writes the new settings and keeps the old bytes beside them. A kill -9 as soon
// as the save is on disk finds both there, and the next start reads the new settings.
TEST(KillRecoverySettings, UnreadableFilesAreKeptThroughAKillRightAfterTheFirstSave) {
  TempDir dir;
  const fs::path data = dir.path() / "data", app_dir = data / kAppDir;
  fs::create_directories(app_dir);
  // Made-up secrets: the log must never show the files' content.
  const std::pair<const char*, std::string> unreadable[] = {{"settings.json", "{not json \"tok-FAKE-SECRET\""},
                                                            {"orlo-settings.json", "[\"tok-FAKE-SECRET\"]"}};
  for (const auto& [name, bytes] : unreadable) std::ofstream(app_dir / name, std::ios::binary) << bytes;
  ScopedEnv env1("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/orlo-test-bus");
  ScopedEnv env2("HOME", dir.path().c_str());
  ScopedEnv env3("TMPDIR", dir.path().c_str());
  const std::string closed = "http://127.0.0.1:9";
  std::ofstream(dir.path() / "overrides.json") << json{
      {"service_origin", closed},         {"cdn_origin", closed},      {"ollama_origin", closed},
      {"anthropic_messages_url", closed}, {"openai_chat_url", closed}, {"admin_intelligence_origin", closed},
      {"elevenlabs_origin", closed}}.dump();
  const std::vector<std::string> args = {"--serve", "--overrides", (dir.path() / "overrides.json").string()};
  const auto limit = std::chrono::seconds(30) * kTimeScale;
  auto read = [](const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    return std::string{std::istreambuf_iterator<char>(in), {}};
  };
  auto stored_document = [&] {
    const json stored = json::parse(read(app_dir / "settings.json"), nullptr, false);
    return stored.is_object() ? stored.value("orlo_settings", "") : "";
  };
  const std::string doc = R"({"userProfile":{"name":"Ada"}})";
  {
    OrloProcess proc(ORLO_TESTHOST, args, limit, data);
    const std::string log = read(app_dir / "logs" / "ORLO Desktop.log");
    for (const auto& [name, bytes] : unreadable)
      EXPECT_NE(log.find((app_dir / name).string() + " could not be read ("), std::string::npos) << name << "\n" << log;
    EXPECT_NE(
        log.find("the first save keeps the file's bytes as " + (app_dir / "settings.json").string() + ".unreadable-"),
        std::string::npos)
        << log;
    ASSERT_EQ(ipc_call(proc, "load_orlo_settings", json::object(), limit), std::make_pair(true, json("{}")));
    auto saved = ipc_call(proc, "save_orlo_settings", {{"settingsJson", doc}}, limit);
    ASSERT_TRUE(saved.first) << saved.second;
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (stored_document() != doc && std::chrono::steady_clock::now() < deadline)
      std::this_thread::sleep_for(std::chrono::milliseconds(2));  // polls the file for the delayed save
    ::kill(proc.pid(), SIGKILL);
  }
  EXPECT_EQ(stored_document(), doc);
  for (const auto& [name, bytes] : unreadable) {
    SCOPED_TRACE(name);
    std::vector<fs::path> kept;
    for (const auto& e : fs::directory_iterator(app_dir))
      if (e.path().filename().string().starts_with(std::string(name) + ".unreadable-")) kept.push_back(e.path());
    ASSERT_EQ(kept.size(), 1u);
    EXPECT_EQ(read(kept[0]), bytes);
    EXPECT_EQ(fs::status(kept[0]).permissions() & fs::perms::all, fs::perms::owner_read | fs::perms::owner_write);
  }
  EXPECT_TRUE(json::parse(read(app_dir / "orlo-settings.json"), nullptr, false).value("device_id", json()).is_string());
  for (const auto& p : check_at_rest(app_dir)) ADD_FAILURE() << p;
  const std::string log = read(app_dir / "logs" / "ORLO Desktop.log");
  EXPECT_EQ(log.find("FAKE-SECRET"), std::string::npos) << "the files' content reached the log";
  OrloProcess again(ORLO_TESTHOST, args, limit, data);
  EXPECT_EQ(ipc_call(again, "load_orlo_settings", json::object(), limit), std::make_pair(true, json(doc)));
}
