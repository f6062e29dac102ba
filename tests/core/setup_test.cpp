#include "core/setup.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>
#include <thread>

#include "account/sync_state.hpp"
#include "core/speech_cache.hpp"
#include "db/db_state.hpp"
#include "mcp/state.hpp"
#include "relay/state.hpp"
#include "support/test_app.hpp"
#include "voice/state.hpp"
#include "webhooks/state.hpp"

namespace fs = std::filesystem;
using orlo::testing::TempDir;

TEST(Setup, FirstStartPreparesDataDirectoryCacheAndStates) {
  TempDir dir;
  auto app = orlo::testing::make_test_app(dir);
  ASSERT_TRUE(orlo::core::setup_app(*app));

  fs::path data = dir.path() / "ca.vantel.orlo-desktop";
  struct stat st {};
  ASSERT_EQ(::stat(data.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);
  ASSERT_TRUE(fs::exists(data / "orlo_cache.db"));
  EXPECT_FALSE(fs::exists(data / "tts-cache"));  // pruning never creates it

  auto names = app->managed_state_names();
  ASSERT_FALSE(names.empty());
  EXPECT_EQ(names.front(), typeid(orlo::DbState).name());
  EXPECT_EQ(app->state<orlo::account::SyncModeState>().interval_secs.load(), 900u);
  EXPECT_TRUE(app->state<orlo::mcp::McpState>().servers.lock()->empty());
  EXPECT_FALSE(*app->state<orlo::relay::RelayState>().connected.lock());
  EXPECT_FALSE(app->state<orlo::relay::RelayState>().key.lock()->has_value());
  EXPECT_FALSE(app->state<orlo::webhooks::WebhookState>().port.lock()->has_value());
  EXPECT_FALSE(app->state<orlo::voice::SpeakerIdState>().embedding.lock()->has_value());
}

TEST(Setup, UnopenableDatabaseEndsStartUpWithTheDatabaseText) {
  TempDir dir;
  auto app = orlo::testing::make_test_app(dir);
  // A directory where the database file should be cannot be opened as a database.
  fs::create_directories(dir.path() / "ca.vantel.orlo-desktop" / "orlo_cache.db");
  auto s = orlo::core::setup_app(*app);
  ASSERT_FALSE(s);
  EXPECT_NE(s.error().find("unable to open database file"), std::string::npos) << s.error();
  EXPECT_TRUE(app->managed_state_names().empty());
}

TEST(SpeechCache, KeepsTheFiftyNewestClipsOnly) {
  for (std::size_t count : {50u, 51u}) {
    TempDir dir;
    auto now = fs::file_time_type::clock::now();
    for (std::size_t i = 0; i < count; ++i) {
      auto p = dir.path() / ("tts_" + std::to_string(i) + ".mp3");
      std::ofstream(p) << "x";
      fs::last_write_time(p, now - std::chrono::minutes(count - i));
    }
    std::ofstream(dir.path() / "other.wav") << "x";
    EXPECT_EQ(orlo::core::prune_speech_cache(dir.path()), count - 50) << count;
    EXPECT_EQ(fs::exists(dir.path() / "tts_0.mp3"), count == 50) << count;
    EXPECT_TRUE(fs::exists(dir.path() / "other.wav"));
  }
  EXPECT_EQ(orlo::core::prune_speech_cache("/nonexistent/tts-cache"), 0u);
}
