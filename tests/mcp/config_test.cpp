// The server list read from the settings document: which entries are kept, the markers of
// arguments, and the environment filled from the credential store.
#include "mcp/config.hpp"

#include <gtest/gtest.h>

#include <fstream>

#include "db/keystore.hpp"
#include "db/mcp_credentials.hpp"
#include "db/settings.hpp"
#include "support/test_app.hpp"

namespace orlo::testing {
namespace {

using json = nlohmann::json;

// The settings live in an app made fresh for the test, but the keystore is reached through free
// functions and outlives that app, so the fixture clears it by hand.
class McpConfig : public ::testing::Test {
 protected:
  McpConfig() { db::keystore_force_backend(db::KeystoreBackend::Memory); }
  ~McpConfig() override {
    // A secret left behind would alter the environment a later test reads, so a test that stores
    // under a new name must add it here.
    for (const char* name : {"auth.access_token", "mcp.gh.TOKEN", "mcp.vantel-products.EXTRA"})
      db::keystore_delete(name);
  }
  // Goes through the stored text, not a value in memory. The check is an EXPECT because an ASSERT
  // cannot stand in a function that returns a value.
  std::vector<mcp::McpServerConfig> read(const json& servers) {
    EXPECT_TRUE(db::set_setting(*app, "orlo_settings", json{{"mcpServers", servers}}.dump()));
    return mcp::read_mcp_server_configs(*app);
  }
  static std::vector<std::string> ids(const std::vector<mcp::McpServerConfig>& list) {
    std::vector<std::string> out;
    for (const auto& c : list) out.push_back(c.id);
    return out;
  }

  // Declared before the app, which is built on this folder, and so removed only after the app is
  // gone.
  TempDir dir;
  std::shared_ptr<shell::App> app = make_test_app(dir);
};

TEST_F(McpConfig, KeepsOnlySwitchedOnCompleteEntriesInOrder) {
  // Dropped here: b's switch is a string, c has no transport and so needs a command, e is an sse
  // entry without a url, f's transport is in capitals, the seventh id is empty, and the last item
  // is a string.
  auto list = read(json::parse(R"([
    {"id": "a", "enabled": true, "command": "node"},
    {"id": "b", "enabled": "true", "command": "node"},
    {"id": "c", "enabled": true, "url": "http://x"},
    {"id": "d", "enabled": true, "transport": "sse", "url": "http://x"},
    {"id": "e", "enabled": true, "transport": "sse", "command": "node"},
    {"id": "f", "enabled": true, "transport": "STDIO", "command": "node"},
    {"id": "", "enabled": true, "command": "node"},
    {"id": "a", "enabled": true, "command": "npx", "args": [1, "kept", null], "envVars": {"S": "x", "N": 5}},
    "not an object"
  ])"));
  // A repeated id does not replace the earlier entry: both a's stay, each in its own place.
  EXPECT_EQ(ids(list), (std::vector<std::string>{"a", "d", "a"}));
  EXPECT_EQ(list[0].transport, "stdio");
  // Items that are not strings are left out rather than converted, so `[1, "kept", null]` shrinks
  // to one argument.
  EXPECT_EQ(list[2].args, (std::vector<std::string>{"kept"}));
  EXPECT_EQ(list[2].env, (std::map<std::string, std::string>{{"S", "x"}}));

  // Broken text, a missing list and an object where an array belongs all give an empty list, not
  // an error.
  for (const char* doc : {"not json", "{}", R"({"mcpServers": {"a": {"enabled": true, "command": "node"}}})"}) {
    ASSERT_TRUE(db::set_setting(*app, "orlo_settings", doc));
    EXPECT_TRUE(mcp::read_mcp_server_configs(*app).empty()) << doc;
  }
}

TEST_F(McpConfig, MarkersResolveToTheDataAndScriptFolders) {
  auto data = *app->app_data_dir();
  // Only the marker is replaced; the rest is expected character for character, hence the appended
  // string instead of a path join.
  EXPECT_EQ(mcp::resolve_mcp_path_markers(*app, "__CUSTOM__/job.json"),
            (data / "custom-automations").string() + "/job.json");
  EXPECT_EQ(mcp::resolve_mcp_path_markers(*app, "plain"), "plain");
  // A value that is not a string has no path at all, which is different from an empty one.
  EXPECT_EQ(mcp::resolve_mcp_path_markers(*app, 5), std::nullopt);
  // A script missing from the resource folder points into mcp-servers beside the working
  // directory; one present there is taken from the resources.
  auto parent = std::filesystem::current_path().parent_path();
  EXPECT_EQ(mcp::resolve_mcp_path_markers(*app, "__BUNDLED__/mcp-servers/none-such/index.mjs"),
            (parent / "mcp-servers").string() + "/none-such/index.mjs");
  std::filesystem::create_directories(app->resource_dir() / "mcp-servers");
  auto script = app->resource_dir() / "mcp-servers" / "orlo-config-test.mjs";
  // An empty file is enough, since the lookup depends on the script being there and not on its
  // content.
  std::ofstream(script) << "";
  EXPECT_EQ(mcp::resolve_mcp_path_markers(*app, "__BUNDLED__/mcp-servers/orlo-config-test.mjs"),
            app->resource_dir().string() + "/mcp-servers/orlo-config-test.mjs");
  std::filesystem::remove(script);
}

TEST_F(McpConfig, EnvironmentTakesStoredSecretsAndTheProductServersSession) {
  ASSERT_TRUE(db::keystore_set("auth.access_token", "session-token"));
  ASSERT_TRUE(db::keystore_set(db::mcp_credential_name("gh", "TOKEN"), "stored"));
  auto list = read(json::parse(R"([
    {"id": "gh", "enabled": true, "command": "node", "envVars": {"TOKEN": "typed", "OTHER": "o"},
     "secureKeys": ["TOKEN", "MISSING", 3]},
    {"id": "vantel-products", "enabled": true, "command": "node",
     "args": ["__BUNDLED__/mcp-servers/products/index.mjs"],
     "envVars": {"ORLO_API_TOKEN": "", "ORLO_API_BASE_URL": "https://mine.example"}},
    {"id": "vantel-products", "enabled": true, "command": "node", "args": ["/home/me/own.mjs"]}
  ])"));
  ASSERT_EQ(list.size(), 3u);
  // The stored secret wins over the typed value, while a secure key with nothing stored adds no
  // entry.
  EXPECT_EQ(list[0].env, (std::map<std::string, std::string>{{"TOKEN", "stored"}, {"OTHER", "o"}}));
  // An empty value counts as not set and is filled in; the base URL typed by the user stays.
  EXPECT_EQ(list[1].env.at("ORLO_API_TOKEN"), "session-token");
  EXPECT_EQ(list[1].env.at("ORLO_API_BASE_URL"), "https://mine.example");
  // A product server that runs a script of the user's own gets no session token.
  EXPECT_FALSE(list[2].env.contains("ORLO_API_TOKEN"));
  // The base URL is no secret, so the server's id alone is enough to receive it.
  EXPECT_EQ(list[2].env.at("ORLO_API_BASE_URL"), db::get_api_base_url(*app));
}

TEST_F(McpConfig, AnHttpServerTakesItsHeadersWithStoredValuesAndOnlyIt) {
  ASSERT_TRUE(db::keystore_set(db::mcp_credential_name("gh", "TOKEN"), "stored"));
  auto list = read(json::parse(R"([
    {"id": "gh", "enabled": true, "transport": "http", "url": "https://x/mcp",
     "headers": {"TOKEN": "", "X-Plain": "p", "N": 5}, "envVars": {"E": "e"}, "secureKeys": ["TOKEN"]},
    {"id": "old", "enabled": true, "transport": "sse", "url": "https://x", "headers": {"X-Plain": "p"}},
    {"id": "bare", "enabled": true, "transport": "http"}
  ])"));
  ASSERT_EQ(ids(list), (std::vector<std::string>{"gh", "old"}));
  // For an http entry the secure keys fill headers, and the stored TOKEN does not show up in the
  // environment checked next.
  EXPECT_EQ(list[0].headers, (std::map<std::string, std::string>{{"TOKEN", "stored"}, {"X-Plain", "p"}}));
  EXPECT_EQ(list[0].env, (std::map<std::string, std::string>{{"E", "e"}}));
  EXPECT_TRUE(list[1].headers.empty());
}

TEST(McpCredentials, EntryNamesOfDifferentPairsNeverCollide) {
  EXPECT_EQ(db::mcp_credential_name("github", "TOKEN"), "mcp.github.TOKEN");
  // Joined by dots alone, both pairs would read `mcp.a.b.c`.
  EXPECT_NE(db::mcp_credential_name("a.b", "c"), db::mcp_credential_name("a", "b.c"));
  // If a dot were escaped as %2E but the percent sign left alone, these two ids would meet in one
  // name.
  EXPECT_NE(db::mcp_credential_name("a%2Eb", "c"), db::mcp_credential_name("a.b", "c"));
}

}  // namespace
}  // namespace orlo::testing
