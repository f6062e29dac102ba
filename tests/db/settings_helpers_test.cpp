/*
 * Runs the settings helpers against a real app whose settings.json lives in a temporary data
 * directory. Tests plant or inspect raw JSON values through store(), call the helpers on the same
 * app, and use restart() to tell what reached the disk from what was only held in memory. A fresh
 * home and app are built for each test, so no settings carry over. The last two tests put a folder
 * or broken JSON in place of settings.json before the first helper call.
 */
#include <gtest/gtest.h>

#include <regex>
#include <set>
#include <thread>

#include "db/settings.hpp"
#include "db/settings_test_support.hpp"
#include "util/build_config.hpp"

namespace orlo::testing {
namespace {

using json = nlohmann::json;

class SettingsHelpers : public ::testing::Test {
 protected:
  // The app is flushed and released while home_ still exists, because the destructor of home_
  // deletes the folder. The flush result is dropped: a test may have left the store in any state.
  void TearDown() override {
    if (app_) (void)shell::flush_all(*app_);
    app_.reset();
  }
  // Both dereferences are unchecked, so this is only for tests whose settings.json can be opened.
  shell::Store& store() { return **shell::open_store(*app_, "settings.json"); }
  // Flushing first puts pending changes on disk for the new app to read. A failed ASSERT here
  // returns from restart() only, not from the calling test.
  void restart() {
    ASSERT_TRUE(shell::flush_all(*app_).ok());
    app_ = make_app();
  }

  // Must stay declared before app_: its constructor sets XDG_DATA_HOME, which make_app() needs to
  // find the temporary folder.
  TempDataHome home_;
  std::shared_ptr<shell::App> app_ = make_app();
};

TEST_F(SettingsHelpers, GetSettingYieldsOnlyStrings) {
  struct Case {
    const char* name;
    json stored;
    std::optional<std::string> expected;
  };
  // Nothing is converted, so 5 does not become "5". A stored empty string counts as a value and
  // differs from an absent key.
  const Case cases[] = {
      {"string", "qwen3:8b", "qwen3:8b"},
      {"empty string", "", ""},
      {"number", 5, std::nullopt},
      {"boolean", true, std::nullopt},
      {"null", nullptr, std::nullopt},
      {"object", json{{"a", "b"}}, std::nullopt},
      {"list", json::array({"a"}), std::nullopt},
  };
  for (const auto& c : cases) {
    store().set("key", c.stored);
    EXPECT_EQ(db::get_setting(*app_, "key"), c.expected) << c.name;
  }
  EXPECT_EQ(db::get_setting(*app_, "absent"), std::nullopt);
}

TEST_F(SettingsHelpers, SetSettingReplacesAnyValueWithAString) {
  store().set("ollama_model", 5);
  ASSERT_TRUE(db::set_setting(*app_, "ollama_model", "llama3").ok());
  EXPECT_EQ(store().get("ollama_model"), json("llama3"));
  restart();
  EXPECT_EQ(db::get_setting(*app_, "ollama_model"), "llama3");
}

TEST_F(SettingsHelpers, ApiBaseUrl) {
  EXPECT_EQ(db::get_api_base_url(*app_), build_config().service_origin);
  // The shipped default (tests redirect the live value) is an https origin without a path.
  const std::string shipped = BuildConfig{}.service_origin;
  EXPECT_EQ(shipped.rfind("https://", 0), 0u);
  EXPECT_NE(shipped.back(), '/');
  // An empty string that is stored wins over the built-in default; only a missing value falls back
  // to it.
  ASSERT_TRUE(db::set_setting(*app_, "api_base_url", "").ok());
  EXPECT_EQ(db::get_api_base_url(*app_), "");
  ASSERT_TRUE(db::set_setting(*app_, "api_base_url", "http://127.0.0.1:9").ok());
  EXPECT_EQ(db::get_api_base_url(*app_), "http://127.0.0.1:9");
}

TEST_F(SettingsHelpers, DeviceIdIsMadeOnceAndKept) {
  // The fixed 4 and the [89ab] digit are the version and variant marks of a random UUID.
  const std::regex uuid4("[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}");
  auto first = db::get_or_create_device_id(*app_);
  EXPECT_TRUE(std::regex_match(first, uuid4)) << first;
  EXPECT_EQ(db::get_or_create_device_id(*app_), first);
  restart();
  EXPECT_EQ(db::get_or_create_device_id(*app_), first);

  store().set("device_id", 42);  // not a string: replaced by a new identifier
  auto replaced = db::get_or_create_device_id(*app_);
  EXPECT_NE(replaced, first);
  EXPECT_EQ(store().get("device_id"), json(replaced));

  store().set("device_id", "");  // any stored text is used unchanged
  EXPECT_EQ(db::get_or_create_device_id(*app_), "");
}

TEST_F(SettingsHelpers, ConcurrentFirstCallsAgreeOnOneDeviceId) {
  std::vector<std::string> ids(8);
  std::vector<std::thread> threads;
  // The vector is sized beforehand and each thread writes only its own element, so ids needs no
  // lock. The index is captured by value because the loop goes on changing it.
  for (int i = 0; i < 8; ++i) threads.emplace_back([&, i] { ids[i] = db::get_or_create_device_id(*app_); });
  for (auto& t : threads) t.join();
  EXPECT_EQ(std::set<std::string>(ids.begin(), ids.end()).size(), 1u);
  EXPECT_EQ(store().get("device_id"), json(ids[0]));
}

// A settings file that cannot be read at all (here a folder in its place) opens no store.
TEST_F(SettingsHelpers, UnopenableStore) {
  fs::create_directories(home_.data_dir() / "settings.json" / "inner");
  EXPECT_EQ(db::get_setting(*app_, "device_id"), std::nullopt);
  EXPECT_EQ(db::get_api_base_url(*app_), build_config().service_origin);

  auto s = db::set_setting(*app_, "api_base_url", "x");
  ASSERT_FALSE(s.ok());
  EXPECT_EQ(s.error(), "Store error: failed to read settings.json: Is a directory (os error 21)");

  // A fresh identifier each time, none stored.
  EXPECT_NE(db::get_or_create_device_id(*app_), db::get_or_create_device_id(*app_));
  ASSERT_TRUE(shell::flush_all(*app_).ok());
  EXPECT_TRUE(fs::is_directory(home_.data_dir() / "settings.json" / "inner"));
}

// A settings file whose content is no JSON object reads as defaults and takes the first change.
TEST_F(SettingsHelpers, UnreadableStoreTakesTheFirstChange) {
  // The text breaks off after the comma, so it does not parse, and the "kept" identifier is not
  // salvaged from it.
  write_file(home_.data_dir() / "settings.json", "{\"device_id\": \"kept\",");
  EXPECT_EQ(db::get_setting(*app_, "device_id"), std::nullopt);
  EXPECT_EQ(db::get_api_base_url(*app_), build_config().service_origin);
  ASSERT_TRUE(db::set_setting(*app_, "api_base_url", "http://127.0.0.1:8").ok());
  EXPECT_EQ(db::get_api_base_url(*app_), "http://127.0.0.1:8");
  const std::string id = db::get_or_create_device_id(*app_);
  EXPECT_EQ(db::get_or_create_device_id(*app_), id) << "the new identifier is stored";
  ASSERT_TRUE(shell::flush_all(*app_).ok());
  // Comparing the whole document shows that just the two new keys were written.
  EXPECT_EQ(json::parse(read_file(home_.data_dir() / "settings.json")),
            (json{{"api_base_url", "http://127.0.0.1:8"}, {"device_id", id}}));
}

}  // namespace
}  // namespace orlo::testing
