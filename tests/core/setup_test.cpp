/*
 * Runs the application's set-up on temporary data folders and checks what it leaves behind: files,
 * managed states, log lines and database rows. The set-up tests put any files of an earlier run
 * into the data folder first, because setup_app reads that folder, and then look at the states
 * through the app or at the disk. Log captures are created before set-up so that they see its
 * lines. Tests that start several apps in turn release one before making the next. Pruning of the
 * speech cache is tested directly on a folder, without an app.
 */
#include "core/setup.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>
#include <iterator>
#include <thread>
#include <vector>

#include "account/sync_state.hpp"
#include "account/telemetry.hpp"
#include "core/speech_cache.hpp"
#include "db/db_state.hpp"
#include "db/schema.hpp"
#include "mcp/state.hpp"
#include "relay/state.hpp"
#include "support/log_capture.hpp"
#include "support/test_app.hpp"
#include "tasks/state.hpp"
#include "voice/state.hpp"
#include "webhooks/state.hpp"

namespace fs = std::filesystem;
using orlo::testing::TempDir;

namespace {

// Returns the raw bytes. A file that cannot be opened gives an empty string, just as an empty file
// does.
std::string read_file(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), {}};
}

}  // namespace

TEST(Setup, FirstStartPreparesDataDirectoryCacheAndStates) {
  TempDir dir;
  auto app = orlo::testing::make_test_app(dir);
  ASSERT_TRUE(orlo::core::setup_app(*app));

  fs::path data = dir.path() / "ca.vantel.orlo-desktop";
  struct stat st {};
  ASSERT_EQ(::stat(data.c_str(), &st), 0);
  // st_mode also carries the file type, so the mask keeps only the permission bits: a directory's
  // 040700 becomes 0700.
  EXPECT_EQ(st.st_mode & 0777, 0700u);
  ASSERT_TRUE(fs::exists(data / "orlo_cache.db"));
  EXPECT_FALSE(fs::exists(data / "tts-cache"));  // pruning never creates it

  auto names = app->managed_state_names();
  // An assertion that ends the test, because front() on an empty vector is undefined.
  ASSERT_FALSE(names.empty());
  EXPECT_EQ(names.front(), typeid(orlo::DbState).name());
  EXPECT_EQ(app->state<orlo::account::SyncModeState>().interval_secs.load(), 900u);
  EXPECT_TRUE(app->state<orlo::mcp::McpState>().servers.lock()->empty());
  EXPECT_FALSE(*app->state<orlo::relay::RelayState>().connected.lock());
  EXPECT_FALSE(app->state<orlo::relay::RelayState>().key.lock()->has_value());
  EXPECT_FALSE(app->state<orlo::webhooks::WebhookState>().port.lock()->has_value());
  EXPECT_FALSE(app->state<orlo::voice::SpeakerIdState>().embedding.lock()->has_value());
}

TEST(Setup, ADatabaseThatIsAFolderEndsStartUpNamingIt) {
  TempDir dir;
  auto app = orlo::testing::make_test_app(dir);
  const fs::path db = dir.path() / "ca.vantel.orlo-desktop" / "orlo_cache.db";
  // Creates the data folder and, inside it, a folder with the database's own name.
  fs::create_directories(db);
  auto s = orlo::core::setup_app(*app);
  ASSERT_FALSE(s);
  EXPECT_EQ(s.error(), "failed to open " + db.string() + ": it is a folder, not a regular file");
  // A start that fails on the database must leave no state registered.
  EXPECT_TRUE(app->managed_state_names().empty());
}

TEST(Setup, RetentionFailureIsLoggedAndTheStartGoesOn) {
  TempDir dir;
  fs::path data = dir.path() / "ca.vantel.orlo-desktop";
  {
    // conn lives only in this block, so it is gone before setup_app opens the same database.
    fs::create_directories(data);
    auto conn = orlo::db::open_cache(data);
    ASSERT_TRUE(conn);
    ASSERT_TRUE(orlo::db::create_schema(*conn));
    // An old alert that a trigger refuses to let go of: the deletion of alerts fails.
    ASSERT_TRUE(conn->exec(R"sql(
      INSERT INTO clients (id, name) VALUES ('c1', 'Acme');
      INSERT INTO alerts (client_id, severity, message, timestamp) VALUES ('c1', 'high', 'm', '2000-01-01T00:00:00Z');
      INSERT INTO activity_feed VALUES ('old', 'p', 't', 's', '2000-01-01T00:00:00Z', datetime('now'));
      CREATE TRIGGER keep_alerts BEFORE DELETE ON alerts BEGIN SELECT RAISE(ABORT, 'alerts are kept'); END;
    )sql"));
  }
  orlo::testing::LogCapture log("setup");
  auto app = orlo::testing::make_test_app(dir);
  ASSERT_TRUE(orlo::core::setup_app(*app));
  // The text after the colon is the trigger's own RAISE message, which shows that the refused
  // deletion, and no other error, was logged.
  EXPECT_NE(log.all().find("warning [setup] Cache retention failed: alerts are kept"), std::string::npos) << log.all();

  // Declared before st, so st is destroyed first, while the connection is still held.
  auto db = app->state<orlo::DbState>().conn.lock();
  auto st = (*db)->prepare("SELECT (SELECT COUNT(*) FROM alerts), (SELECT COUNT(*) FROM activity_feed)");
  // A failed prepare stops at st, and a step that ends in an error counts as false, so the columns
  // are read only when there is a row.
  ASSERT_TRUE(st && st->step().value_or(false));
  EXPECT_EQ(st->column_int64(0), 1);  // kept by the trigger
  // The activity row's last value is the current time, yet the row has to go: its age is judged by
  // the date in 2000.
  EXPECT_EQ(st->column_int64(1), 0);  // the other statements still ran
}

// Tests both sides of the limit: with 50 clips nothing is removed, with 51 exactly one is.
TEST(SpeechCache, KeepsTheFiftyNewestClipsOnly) {
  for (std::size_t count : {50u, 51u}) {
    TempDir dir;
    // Read once per round, so that the clips' ages differ by whole minutes however long the loop
    // takes.
    auto now = fs::file_time_type::clock::now();
    for (std::size_t i = 0; i < count; ++i) {
      auto p = dir.path() / ("tts_" + std::to_string(i) + ".mp3");
      // The temporary stream closes at the end of this statement. Were it still open, its late
      // write would replace the time set next.
      std::ofstream(p) << "x";
      // A lower index is older: with 51 clips, tts_0 is 51 minutes old and tts_50 one minute, so
      // tts_0 is the one to go.
      fs::last_write_time(p, now - std::chrono::minutes(count - i));
    }
    // Not a clip by name. With 50 clips it makes 51 files, so the expected result of 0 shows that
    // it is not counted either.
    std::ofstream(dir.path() / "other.wav") << "x";
    EXPECT_EQ(orlo::core::prune_speech_cache(dir.path()), count - 50) << count;
    EXPECT_EQ(fs::exists(dir.path() / "tts_0.mp3"), count == 50) << count;
    EXPECT_TRUE(fs::exists(dir.path() / "other.wav"));
  }
  // A folder that does not exist is no error and counts as nothing removed.
  EXPECT_EQ(orlo::core::prune_speech_cache("/nonexistent/tts-cache"), 0u);
}

TEST(Setup, InterruptedTasksAreFailedAndTheNewestFiftyLoaded) {
  TempDir dir;
  fs::path data = dir.path() / "ca.vantel.orlo-desktop";
  {
    // A previous run left 60 tasks, the oldest ones still running.
    fs::create_directories(data);
    auto conn = orlo::db::open_cache(data);
    ASSERT_TRUE(conn);
    ASSERT_TRUE(orlo::db::create_schema(*conn));
    for (int i = 0; i < 60; ++i) {
      auto st = conn->prepare(
          "INSERT INTO background_tasks (id, title, prompt, status, created_at) VALUES (?1, 't', 'p', ?2, ?3)");
      ASSERT_TRUE(st);
      ASSERT_TRUE(st->bind_text(1, "task-" + std::to_string(i)));
      // Tasks 0 to 4 are running, 5 to 9 pending and 10 to 59 completed. Running and pending both
      // count as interrupted, which makes the 10 expected below.
      ASSERT_TRUE(st->bind_text(2, i < 5 ? "running" : (i < 10 ? "pending" : "completed")));
      char when[32];
      // The index serves as the minute, so it must stay below 60. Two digits keep text order equal
      // to time order.
      std::snprintf(when, sizeof when, "2026-01-01T00:%02d:00+00:00", i);
      ASSERT_TRUE(st->bind_text(3, when));
      ASSERT_TRUE(st->run());
    }
  }
  auto app = orlo::testing::make_test_app(dir);
  ASSERT_TRUE(orlo::core::setup_app(*app));

  auto tasks = app->state<orlo::tasks::TaskManagerState>().tasks.lock();
  ASSERT_TRUE(tasks);
  EXPECT_EQ((*tasks)->size(), 50u);
  // The newest 50 of 60 are task-10 to task-59, so task-9 is the first one left out.
  EXPECT_EQ((*tasks)->count("task-9"), 0u);  // older than the newest 50
  EXPECT_EQ((*tasks)->count("task-59"), 1u);

  // The interrupted tasks are the ten oldest and so are not in the loaded map; only the database
  // can show what became of them.
  auto db = app->state<orlo::DbState>().conn.lock();
  auto st = (*db)->prepare(
      "SELECT COUNT(*) FROM background_tasks WHERE status = 'failed' AND error_message = 'App restarted during "
      "execution' AND completed_at IS NOT NULL");
  ASSERT_TRUE(st && st->step().value_or(false));
  EXPECT_EQ(st->column_int64(0), 10);  // every interrupted one, not only those among the newest 50
}

TEST(Setup, TelemetryDeviceIdIsKeptInTheSecondStoreFile) {
  struct Case {
    const char* name;
    const char* stored;  // file content, or nullptr for no file
    bool kept;
    bool unreadable = false;  // the file's bytes are kept beside it by the start's save
  } cases[] = {
      {"no file", nullptr, false},
      {"a number", R"({"device_id": 42})", false},
      {"an empty text", R"({"device_id": ""})", true},
      {"a text", R"({"device_id": "abc"})", true},
      {"not JSON", "{not json", false, true},
      {"an array", R"(["abc"])", false, true},
  };
  for (const auto& c : cases) {
    TempDir dir;
    fs::path data = dir.path() / "ca.vantel.orlo-desktop";
    fs::create_directories(data);
    // Without stored content no file is made. The temporary stream is closed, and its text
    // written, before set-up reads it.
    if (c.stored) std::ofstream(data / "orlo-settings.json") << c.stored;
    auto app = orlo::testing::make_test_app(dir);
    ASSERT_TRUE(orlo::core::setup_app(*app)) << c.name;
    // The call takes no app: it reads state shared by the whole process, which is why the cases
    // must not overlap.
    std::string id = orlo::account::telemetry_identity(orlo::account::IdentityField::DeviceId);
    // Read without waiting, so the identifier must already be on disk when setup_app returns.
    auto stored = nlohmann::json::parse(std::ifstream(data / "orlo-settings.json"), nullptr, false);
    EXPECT_EQ(stored["device_id"], id) << c.name;
    // An empty text is kept as it is; a number, unreadable content or no file at all leads to a
    // new identifier of 36 characters.
    if (c.kept)
      EXPECT_EQ(id, nlohmann::json::parse(c.stored)["device_id"]) << c.name;
    else
      EXPECT_EQ(id.size(), 36u) << c.name;
    std::vector<std::string> kept;
    for (const auto& e : fs::directory_iterator(data))
      if (e.path().filename().string().starts_with("orlo-settings.json.unreadable-"))
        kept.push_back(read_file(e.path()));
    // Comparing whole vectors checks the number of copies as well as their bytes. The string is
    // built from c.stored only in the unreadable cases, where it is not null.
    EXPECT_EQ(kept, c.unreadable ? std::vector<std::string>{c.stored} : std::vector<std::string>{}) << c.name;
    // The next case changes the environment: nothing of this set-up may still be running then.
    EXPECT_TRUE(orlo::testing::release_app(app)) << c.name;
  }
  // A second start reuses the identifier.
  TempDir dir;
  auto first = orlo::testing::make_test_app(dir);
  ASSERT_TRUE(orlo::core::setup_app(*first));
  std::string id = orlo::account::telemetry_identity(orlo::account::IdentityField::DeviceId);
  EXPECT_TRUE(orlo::testing::release_app(first));
  auto second = orlo::testing::make_test_app(dir);
  ASSERT_TRUE(orlo::core::setup_app(*second));
  EXPECT_EQ(orlo::account::telemetry_identity(orlo::account::IdentityField::DeviceId), id);
  EXPECT_EQ(orlo::account::telemetry_identity(orlo::account::IdentityField::Platform), "linux");
}

// Start-up opens both settings stores, so a file that cannot be read is in the log from the
// start: one whose content is no JSON object opens empty, with where its bytes will be kept;
// one that cannot be read at all (a folder or a named pipe in its place) is named with the
// reason, and a named pipe without a writer does not hold the start up.
TEST(Setup, UnreadableSettingsFilesAreReportedAtStart) {
  struct Case {
    const char* special;  // the store file with something that is no regular file in its place
    bool pipe;            // a named pipe there, else a folder
    const char* content;  // the store file holding "{not json"
  } cases[] = {{"orlo-settings.json", false, "settings.json"},
               {"settings.json", false, "orlo-settings.json"},
               {"orlo-settings.json", true, "settings.json"},
               {"settings.json", true, "orlo-settings.json"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.special) + (c.pipe ? " is a named pipe" : " is a folder"));
    TempDir dir;
    fs::path data = dir.path() / "ca.vantel.orlo-desktop";
    fs::create_directories(data);
    if (c.pipe)
      ASSERT_EQ(::mkfifo((data / c.special).c_str(), 0600), 0);
    else
      fs::create_directories(data / c.special);
    std::ofstream(data / c.content) << "{not json";
    // Two captures, because the stores report in different places: bad content under "store", a
    // file that cannot be read at all under "setup".
    orlo::testing::LogCapture setup_log("setup"), store_log("store");
    auto app = orlo::testing::make_test_app(dir);
    ASSERT_TRUE(orlo::core::setup_app(*app));
    // Byte 3 is the "o" of "{not json": after the brace, "n" can only begin null, so the parser
    // stops at the next letter. The search ends at ".unreadable-" and leaves the rest of the name
    // open.
    EXPECT_NE(store_log.all().find("warning " + (data / c.content).string() +
                                   " could not be read (not valid JSON (at byte 3)): its settings read as their "
                                   "defaults, and the first save keeps the file's bytes as " +
                                   (data / c.content).string() + ".unreadable-"),
              std::string::npos)
        << store_log.all();
    EXPECT_NE(setup_log.all().find(
                  std::string("warning [setup] Settings store unavailable: failed to read ") + c.special + ": " +
                  (c.pipe ? "it is a named pipe, not a regular file" : "Is a directory (os error 21)") +
                  "; its settings read as their defaults and are not saved until it can be read"),
              std::string::npos)
        << setup_log.all();
    // Looks at the type without opening the file, so the check cannot block on the pipe. An
    // unchanged type shows that start-up did not replace it.
    EXPECT_EQ(fs::symlink_status(data / c.special).type(), c.pipe ? fs::file_type::fifo : fs::file_type::directory);
    EXPECT_TRUE(orlo::testing::release_app(app));
  }
}
