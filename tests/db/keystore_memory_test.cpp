#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>

#include "db/keystore.hpp"
#include "db/settings_test_support.hpp"
#include "mcp/commands.hpp"
#include "support/invoke.hpp"
#include "support/time_scale.hpp"

namespace orlo::testing {
namespace {

using json = nlohmann::json;

// The in-memory store that serves when no Secret Service answers.
class KeystoreMemory : public ::testing::Test {
 protected:
  void SetUp() override {
    db::keystore_force_backend(db::KeystoreBackend::Memory);
    for (const char* name : kEntries) db::keystore_delete(name);
  }
  void TearDown() override {
    for (const char* name : kEntries) db::keystore_delete(name);
    if (app_) (void)shell::flush_all(*app_);
    app_.reset();
    db::keystore_force_backend(std::nullopt);
  }
  shell::Store& settings() { return **shell::open_store(*app_, "settings.json"); }

  static constexpr const char* kEntries[] = {"auth.access_token",       "auth.refresh_token",
                                             "cloud.anthropic.api_key", "cloud.openai.api_key",
                                             "cloud.gemini.api_key",    "cloud.custom.api_key",
                                             "mcp.github.token"};
  TempDataHome home_;
  std::shared_ptr<shell::App> app_ = make_app();
};

TEST_F(KeystoreMemory, SetGetHasDelete) {
  EXPECT_EQ(db::keystore_backend(), db::KeystoreBackend::Memory);
  EXPECT_FALSE(db::keystore_has("mcp.github.token"));
  db::keystore_delete("mcp.github.token");  // never stored: nothing happens

  ASSERT_TRUE(db::keystore_set("mcp.github.token", "first").ok());
  ASSERT_TRUE(db::keystore_set("mcp.github.token", "second").ok());
  EXPECT_EQ(db::keystore_get("mcp.github.token"), "second");
  EXPECT_TRUE(db::keystore_has("mcp.github.token"));
  EXPECT_FALSE(db::keystore_has("mcp.github"));  // names match whole

  db::keystore_delete("mcp.github.token");
  EXPECT_FALSE(db::keystore_has("mcp.github.token"));
  EXPECT_EQ(db::keystore_get("mcp.github.token"), std::nullopt);
}

// A read and a save (or a delete) of the same entry at once, many times over: whichever the read
// answers, once the save has returned every read answers what it saved, and once the delete has
// returned nothing. The copy of read values never puts back what was read before the change.
TEST_F(KeystoreMemory, AReadBesideASaveOrDeleteNeverLeavesTheOldValue) {
  struct Case {
    const char* what;
    bool deletes;
  };
  const Case cases[] = {{"a save", false}, {"a delete", true}};
  constexpr int kTrials = 2000;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    int stale = 0;
    for (int trial = 0; trial < kTrials; ++trial) {
      // Two values in turn: each trial's new value is the last one's old.
      const std::string before = trial % 2 ? "fake-value-one" : "fake-value-two";
      const std::string after = trial % 2 ? "fake-value-two" : "fake-value-one";
      ASSERT_TRUE(db::keystore_set("mcp.github.token", before).ok());
      db::keystore_force_backend(db::KeystoreBackend::Memory);  // nothing read yet in this run
      std::atomic<int> ready{0};
      const auto at_once = [&] {
        ++ready;
        while (ready < 2) std::this_thread::yield();
      };
      std::thread reader([&] {
        at_once();
        (void)db::keystore_read("mcp.github.token");
      });
      at_once();
      if (c.deletes)
        db::keystore_delete("mcp.github.token");
      else
        ASSERT_TRUE(db::keystore_set("mcp.github.token", after).ok());
      reader.join();
      const auto now = db::keystore_get("mcp.github.token");
      stale += c.deletes ? now.has_value() : now != after;
    }
    EXPECT_EQ(stale, 0) << "of " << kTrials << " trials";
  }
}

TEST_F(KeystoreMemory, EmptyOrOverlongNameCannotBeAnEntry) {
  for (const std::string& name : {std::string(), std::string(db::kMaxEntryName + 1, 'n')}) {
    auto s = db::keystore_set(name, "value");
    ASSERT_FALSE(s.ok()) << name.size();
    EXPECT_EQ(s.error().rfind("Keystore error: ", 0), 0u) << s.error();
    EXPECT_EQ(db::keystore_get(name), std::nullopt);
  }
  const std::string longest(db::kMaxEntryName, 'n');
  ASSERT_TRUE(db::keystore_set(longest, "value").ok());
  EXPECT_EQ(db::keystore_get(longest), "value");
  db::keystore_delete(longest);
  auto e = db::keystore_entry("auth.access_token");
  ASSERT_TRUE(e.ok());
  EXPECT_EQ(e->service, "orlo-desktop");
  EXPECT_EQ(e->name, "auth.access_token");
}

// The tool-server credential commands with an 8 MiB server id and 2,000 keys, and with
// 2,000 keys of 4 KiB: each answers well within a second.
TEST_F(KeystoreMemory, CredentialCommandsWithLargeInputsAnswerInTime) {
  ASSERT_TRUE(call_handler(app_, mcp::cmd_mcp_store_credential, "mcp_store_credential",
                           {{"serverId", "github"}, {"key", "TOKEN"}, {"value", "v"}}));
  json many = json::array(), long_keys = json::array({"TOKEN"});
  for (int i = 0; i < 2000; ++i) {
    many.push_back("KEY_" + std::to_string(i));
    long_keys.push_back(std::string(4096, 'k') + std::to_string(i));
  }
  struct Case {
    std::string server;
    json keys;
    json present;
  };
  for (const Case& c : {Case{std::string(8u << 20, 's'), many, json::array()},
                        Case{"github", long_keys, json::array({"TOKEN"})}}) {
    const std::pair<core::CommandFn, std::string> commands[] = {
        {mcp::cmd_mcp_check_credentials, "mcp_check_credentials"},
        {mcp::cmd_mcp_delete_server_credentials, "mcp_delete_server_credentials"}};
    for (const auto& [fn, name] : commands) {
      const auto start = std::chrono::steady_clock::now();
      auto r = call_handler(app_, fn, name, {{"serverId", c.server}, {"keys", c.keys}});
      const auto took = std::chrono::steady_clock::now() - start;
      ASSERT_TRUE(r) << name << ": " << r.error();
      EXPECT_EQ(*r, name == "mcp_check_credentials" ? c.present : json(nullptr)) << name;
      EXPECT_LT(took, std::chrono::seconds(1) * kTimeScale) << name << " with a " << c.server.size() << "-byte id";
    }
  }
  EXPECT_FALSE(db::keystore_has("mcp.github.TOKEN")) << "the second deletion still deletes";
}

// With only the in-memory store the copy in settings.json is the only one that outlives the
// process: the secrets serve this session from memory and stay in the file.
TEST_F(KeystoreMemory, MigrationKeepsTheFileCopyWhenTheStoreIsNotDurable) {
  settings().set("auth_access_token", "access-from-file");
  settings().set("cloud_openai_api_key", "openai-from-file");
  settings().set("cloud_gemini_api_key", "");
  settings().set("cloud_custom_api_key", 7);
  settings().set("admin_api_key", "admin-from-file");
  ASSERT_TRUE(db::keystore_set("auth.refresh_token", "refresh-newer").ok());
  settings().set("auth_refresh_token", "refresh-older");

  LogCapture log("keystore");
  db::migrate_credentials(*app_);

  EXPECT_EQ(db::keystore_get("auth.access_token"), "access-from-file");
  EXPECT_EQ(db::keystore_get("cloud.openai.api_key"), "openai-from-file");
  EXPECT_EQ(db::keystore_get("auth.refresh_token"), "refresh-newer");
  EXPECT_EQ(db::keystore_get("admin.api_key"), "admin-from-file");
  EXPECT_FALSE(db::keystore_has("cloud.gemini.api_key"));
  EXPECT_FALSE(db::keystore_has("cloud.custom.api_key"));
  for (const char* key : {"auth_access_token", "cloud_openai_api_key", "auth_refresh_token", "cloud_gemini_api_key",
                          "cloud_custom_api_key", "admin_api_key"})
    EXPECT_TRUE(settings().has(key)) << key;

  auto text = log.all();
  EXPECT_EQ(text.find("from-file"), std::string::npos) << text;
  EXPECT_EQ(text.find("refresh-"), std::string::npos) << text;
  EXPECT_EQ(log.lines().size(), 1u) << text;  // one warning, no "Migrated" records
  EXPECT_EQ(text.find("Migrated"), std::string::npos);
}

TEST_F(KeystoreMemory, MigrationWithoutSettingsFileDoesNothing) {
  LogCapture log("keystore");
  db::migrate_credentials(*app_);
  EXPECT_TRUE(log.lines().empty());
  EXPECT_FALSE(db::keystore_has("auth.access_token"));
  ASSERT_TRUE(shell::flush_all(*app_).ok());
  EXPECT_FALSE(fs::exists(home_.data_dir() / "settings.json"));
}

}  // namespace
}  // namespace orlo::testing
