// Runs against a real Secret Service: a gnome-keyring daemon in a private D-Bus session.
// Skipped unless ORLO_KEYRING_TEST=1, so that no other run touches a user's keyring:
//   dbus-run-session -- bash -c 'export XDG_DATA_HOME=$(mktemp -d); echo -n throwaway |
//     gnome-keyring-daemon --unlock --components=secrets --daemonize >/dev/null;
//     ORLO_KEYRING_TEST=1 ./build/orlo_tests --gtest_filter=KeyringReal*'
#include <gtest/gtest.h>
#include <libsecret/secret.h>

#include <cstdlib>

#include "db/keystore.hpp"
#include "db/settings_test_support.hpp"

namespace orlo::testing {
namespace {

using json = nlohmann::json;

class KeyringReal : public ::testing::Test {
 protected:
  void SetUp() override {
    const char* flag = std::getenv("ORLO_KEYRING_TEST");
    if (!flag || std::string(flag) != "1") GTEST_SKIP() << "set ORLO_KEYRING_TEST=1 inside a private D-Bus session";
    db::keystore_force_backend(std::nullopt);  // ask the Secret Service afresh
    ASSERT_EQ(db::keystore_backend(), db::KeystoreBackend::SecretService) << "no Secret Service answered";
    for (const char* name : kEntries) db::keystore_delete(name);
  }
  void TearDown() override {
    for (const char* name : kEntries) db::keystore_delete(name);
    if (app_) (void)shell::flush_all(*app_);
    app_.reset();
  }
  shell::Store& settings() { return **shell::open_store(*app_, "settings.json"); }

  static constexpr const char* kEntries[] = {"auth.access_token", "auth.refresh_token", "cloud.openai.api_key",
                                             "cloud.gemini.api_key", "mcp.orlo-test.token"};
  TempDataHome home_;
  std::shared_ptr<shell::App> app_ = make_app();
};

TEST_F(KeyringReal, EntriesLiveInTheSecretService) {
  ASSERT_TRUE(db::keystore_set("mcp.orlo-test.token", "first").ok());
  ASSERT_TRUE(db::keystore_set("mcp.orlo-test.token", "second \xE2\x9C\x93").ok());
  EXPECT_EQ(db::keystore_get("mcp.orlo-test.token"), "second \xE2\x9C\x93");

  // The entry is in the keyring under the service and entry name, as any other client sees it.
  GError* err = nullptr;
  GHashTable* attrs = g_hash_table_new_full(g_str_hash, g_str_equal, g_free, g_free);
  g_hash_table_insert(attrs, g_strdup("service"), g_strdup("orlo-desktop"));
  g_hash_table_insert(attrs, g_strdup("account"), g_strdup("mcp.orlo-test.token"));
  GList* items = secret_service_search_sync(nullptr, nullptr, attrs, SECRET_SEARCH_ALL, nullptr, &err);
  g_hash_table_unref(attrs);
  ASSERT_EQ(err, nullptr) << err->message;
  EXPECT_EQ(g_list_length(items), 1u) << "a replaced credential must not leave a second item";
  g_list_free_full(items, g_object_unref);

  db::keystore_delete("mcp.orlo-test.token");
  EXPECT_FALSE(db::keystore_has("mcp.orlo-test.token"));
  db::keystore_delete("mcp.orlo-test.token");  // already gone: nothing happens
}

TEST_F(KeyringReal, MigrationMovesLegacySecretsAndKeepsNewerOnes) {
  settings().set("auth_access_token", "access-from-file");
  settings().set("cloud_openai_api_key", "openai-from-file");
  settings().set("auth_refresh_token", "refresh-older");
  settings().set("cloud_gemini_api_key", "");
  settings().set("unrelated", "stays");
  ASSERT_TRUE(db::keystore_set("auth.refresh_token", "refresh-newer").ok());

  LogCapture log("keystore");
  db::migrate_credentials(*app_);

  EXPECT_EQ(db::keystore_get("auth.access_token"), "access-from-file");
  EXPECT_EQ(db::keystore_get("cloud.openai.api_key"), "openai-from-file");
  EXPECT_EQ(db::keystore_get("auth.refresh_token"), "refresh-newer");
  EXPECT_FALSE(db::keystore_has("cloud.gemini.api_key"));

  ASSERT_TRUE(shell::flush_all(*app_).ok());
  auto file = json::parse(read_file(home_.data_dir() / "settings.json"));
  EXPECT_EQ(file, (json{{"cloud_gemini_api_key", ""}, {"unrelated", "stays"}}));

  auto lines = log.lines();
  ASSERT_EQ(lines.size(), 4u) << log.all();
  EXPECT_EQ(lines[0], "info Migrated 'auth_access_token' to OS keychain");
  EXPECT_NE(lines[1].find("'auth_refresh_token'"), std::string::npos) << lines[1];
  EXPECT_EQ(lines[2], "info Migrated 'cloud_openai_api_key' to OS keychain");
  EXPECT_EQ(lines[3], "info Credential migration to OS keychain complete");
  EXPECT_EQ(log.all().find("-from-file"), std::string::npos);
  EXPECT_EQ(log.all().find("refresh-"), std::string::npos);

  // A second start finds nothing left to move.
  LogCapture again("keystore");
  db::migrate_credentials(*app_);
  EXPECT_TRUE(again.lines().empty()) << again.all();
}

}  // namespace
}  // namespace orlo::testing
