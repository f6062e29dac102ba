// The update check against a real local HTTP server standing in for the release endpoint.
#include <gtest/gtest.h>

#include "shell/plugins.hpp"
#include "shell/updater/semver.hpp"
#include "shell/updater/updater.hpp"
#include "support/http_server.hpp"
#include "support/invoke.hpp"
#include "support/test_app.hpp"

namespace {

using json = nlohmann::json;
using orlo::testing::HttpResponse;
using orlo::testing::HttpServer;
namespace up = orlo::shell::updater;

// The placeholders stay unexpanded in the endpoint because the check fills them in itself. No
// target is set here, yet the requests arrive with linux in their path. The architecture is fixed
// so that the platform map is looked up under linux-x86_64 whatever the configuration's default
// is.
up::UpdaterConfig config_for(const HttpServer& server) {
  up::UpdaterConfig cfg;
  cfg.endpoint = server.origin() + "/orlo-desktop/{{target}}/{{current_version}}";
  cfg.current_version = "1.0.2-beta";
  cfg.arch = "x86_64";
  cfg.check_timeout = std::chrono::milliseconds(5000);
  return cfg;
}

// Complete and acceptable as it stands, so a test that erases or overwrites one field knows that
// this field alone caused the refusal.
json manifest(const std::string& version) {
  return {{"version", version},
          {"notes", "Fixes"},
          {"pub_date", "2025-01-02T03:04:05Z"},
          {"url", "https://releases.example/orlo.AppImage"},
          {"signature", "c2ln"}};
}

TEST(UpdaterCheck, AnswersByStatusVersionAndManifest) {
  struct Case {
    const char* name;
    HttpResponse response;
    // None and Found are both successful checks: the outer result holds a value, and the optional
    // inside it is empty or filled. Error means that the outer result itself failed.
    enum { None, Found, Error } outcome;
    std::string error_part;  // for errors
  };
  json no_sig = manifest("1.1.0");
  no_sig.erase("signature");
  json no_url = manifest("1.1.0");
  no_url.erase("url");
  // Notes that would pass every other bound, in an answer far larger than a manifest.
  json too_large = manifest("1.1.0");
  // 300 * 1024 is 307200 bytes, above the limit of 262144. As a single string it adds neither
  // values nor depth, so only the size limit can refuse it.
  too_large["notes"] = std::string(300 * 1024, 'n');
  // Every version is judged against the running 1.0.2-beta. Byte positions in errors count from 1:
  // the stray byte follows 17 good ones, so it is reported at 18. The 20000 ones take about 40 kB
  // and the 200 brackets open and close in 400 bytes, so both pass the size limit and meet the
  // limit they are meant for.
  const Case cases[] = {
      {"no content", {204, ""}, Case::None, ""},
      {"newer", {200, manifest("1.1.0").dump()}, Case::Found, ""},
      {"release of the running pre-release", {200, manifest("1.0.2").dump()}, Case::Found, ""},
      {"later pre-release", {200, manifest("1.0.2-rc.1").dump()}, Case::Found, ""},
      {"same", {200, manifest("1.0.2-beta").dump()}, Case::None, ""},
      {"earlier pre-release", {200, manifest("1.0.2-alpha").dump()}, Case::None, ""},
      {"older", {200, manifest("1.0.1").dump()}, Case::None, ""},
      {"not found", {404, "nope", "text/plain"}, Case::Error, "404 Not Found"},
      {"server error", {500, "", "text/plain"}, Case::Error, "500 Internal Server Error"},
      {"missing signature", {200, no_sig.dump()}, Case::Error, "no signature"},
      {"missing url", {200, no_url.dump()}, Case::Error, "no url"},
      {"not json", {200, "<html>", "text/html"}, Case::Error, "the answer is not valid JSON (at byte 1)"},
      {"not UTF-8", {200, "{\"version\":\"1.1.0\xE9\"}"}, Case::Error, "the answer is not UTF-8 text (at byte 18)"},
      {"number out of range",
       {200, R"({"version":"1.1.0","n":1e999999})"},
       Case::Error,
       "the answer is not valid JSON (a number out of range)"},
      {"an array", {200, "[1]"}, Case::Error, "the answer is not a JSON object"},
      {"too many values", {200, json(std::vector<int>(20'000, 1)).dump()}, Case::Error, "more than 10000 values"},
      {"too large", {200, too_large.dump()}, Case::Error, "it exceeds 262144 bytes"},
      {"too deep", {200, std::string(200, '[') + std::string(200, ']')}, Case::Error, "nested deeper than 127 levels"},
  };
  for (const auto& c : cases) {
    // A fresh server for each case keeps the request count at exactly one, which also shows that a
    // failed answer is not retried. The handler refers to the loop variable, which outlives the
    // server.
    HttpServer server([&](const auto&) { return c.response; });
    auto result = up::check(config_for(server));
    ASSERT_EQ(server.requests().size(), 1u) << c.name;
    EXPECT_EQ(server.requests()[0].target, "/orlo-desktop/linux/1.0.2-beta") << c.name;
    if (c.outcome == Case::Error) {
      ASSERT_FALSE(result) << c.name;
      EXPECT_NE(result.error().find(c.error_part), std::string::npos) << c.name << ": " << result.error();
      continue;
    }
    ASSERT_TRUE(result) << c.name << ": " << result.error();
    EXPECT_EQ(result->has_value(), c.outcome == Case::Found) << c.name;
  }
}

TEST(UpdaterCheck, PackageFromThePlatformMap) {
  json m = manifest("2.0.0");
  m.erase("url");
  m.erase("signature");
  m["platforms"] = {{"windows-x86_64", {{"url", "https://w"}, {"signature", "dw=="}}},
                    {"linux-x86_64", {{"url", "https://l"}, {"signature", "bA=="}}}};
  // The handler refers to the manifest and serialises it when a request comes, so the manifest may
  // only be changed once the check has returned.
  HttpServer server([&](const auto&) { return HttpResponse{200, m.dump()}; });
  auto result = up::check(config_for(server));
  ASSERT_TRUE(result) << result.error();
  ASSERT_TRUE(result->has_value());
  const auto& u = **result;
  EXPECT_EQ(u.url, "https://l");
  EXPECT_EQ(u.signature, "bA==");
  EXPECT_EQ(u.version, "2.0.0");
  EXPECT_EQ(u.current_version, "1.0.2-beta");
  EXPECT_EQ(u.date, "2025-01-02T03:04:05Z");
  EXPECT_EQ(u.body, "Fixes");
  EXPECT_EQ(u.raw, m);

  // The Windows entry remains, so this shows that another platform's package is never taken as a
  // substitute. The error has to name the missing key.
  m["platforms"].erase("linux-x86_64");
  HttpServer other([&](const auto&) { return HttpResponse{200, m.dump()}; });
  auto missing = up::check(config_for(other));
  ASSERT_FALSE(missing);
  EXPECT_NE(missing.error().find("linux-x86_64"), std::string::npos);
}

TEST(UpdaterCheck, UnreachableEndpointIsAnError) {
  up::UpdaterConfig cfg;
  // Relies on nothing listening on port 9 of the loopback interface, so that the connection fails
  // at once instead of reaching a server.
  cfg.endpoint = "http://127.0.0.1:9/orlo-desktop/{{target}}/{{current_version}}";
  cfg.current_version = "1.0.2-beta";
  auto result = up::check(cfg);
  ASSERT_FALSE(result);
  EXPECT_NE(result.error().find("Could not fetch"), std::string::npos);
}

TEST(UpdaterCheck, UpdateUrlEndsInProductTargetAndVersion) {
  auto url =
      up::update_url("https://releases.example/orlo-desktop/{{target}}/{{current_version}}", "linux", "1.0.2-beta");
  EXPECT_EQ(url, "https://releases.example/orlo-desktop/linux/1.0.2-beta");
}

TEST(UpdaterSemver, PrecedenceTable) {
  struct Case {
    const char* a;
    const char* b;
    int expected;
  };
  // The expected values are compared exactly, so the comparison must return -1, 0 or 1 and not
  // just the right sign. Numeric parts compare as numbers (10 after 9, beta.11 after beta.2), a
  // numeric identifier comes before a word, a leading v is accepted and build metadata is ignored.
  const Case cases[] = {
      {"1.0.2", "1.0.2-beta", 1},     {"1.0.2-beta", "1.0.2-beta", 0}, {"1.0.10", "1.0.9", 1},
      {"1.0.0-alpha", "1.0.0-alpha.1", -1}, {"1.0.0-alpha.1", "1.0.0-alpha.beta", -1},
      {"1.0.0-beta.2", "1.0.0-beta.11", -1}, {"1.0.0-rc.1", "1.0.0", -1}, {"v2.0.0", "1.99.99", 1},
      {"1.0.0+build.7", "1.0.0", 0},  {"0.9.0", "1.0.2-beta", -1},
  };
  for (const auto& c : cases) {
    auto a = up::parse_semver(c.a);
    auto b = up::parse_semver(c.b);
    ASSERT_TRUE(a && b) << c.a << " " << c.b;
    EXPECT_EQ(up::compare(*a, *b), c.expected) << c.a << " vs " << c.b;
  }
  // Three numbers are required, without leading zeros, and no pre-release identifier may be empty,
  // whether after a trailing hyphen or between two dots.
  for (const char* bad : {"", "1", "1.0", "1.0.0.0", "01.0.0", "1.0.0-", "1.0.0-a..b", "x.y.z"})
    EXPECT_FALSE(up::parse_semver(bad)) << bad;
}

TEST(PluginUpdater, CheckAnswersTheDescriptionWithAResourceId) {
  orlo::testing::TempDir dir;
  HttpServer server([&](const auto&) { return HttpResponse{200, manifest("1.1.0").dump()}; });
  ::setenv("XDG_DATA_HOME", dir.path().c_str(), 1);
  orlo::shell::AppContext ctx;
  ctx.product_name = "ORLO Desktop";
  ctx.version = "1.0.2-beta";
  ctx.identifier = "ca.vantel.orlo-desktop";
  ctx.plugin_settings["updater"] = {
      {"endpoints", {server.origin() + "/orlo-desktop/{{target}}/{{current_version}}"}}, {"pubkey", ""}};
  auto app = orlo::shell::AppBuilder().plugin(orlo::shell::updater_plugin()).build(std::move(ctx));
  ASSERT_TRUE(app);
  auto* plugin = (*app)->plugin("updater");

  // The reply is recorded apart from the call, so the outcome may only be read after the wait has
  // succeeded. A true return from the handler means that the command was taken, not that it
  // worked: the unknown id below is also handled, and its reply is a failure.
  auto rec = std::make_shared<orlo::testing::RecordedReply>();
  auto inv = orlo::testing::make_invocation("plugin:updater|check", json::object(), rec, *app);
  ASSERT_TRUE(plugin->handle("check", inv));
  ASSERT_TRUE(rec->wait());
  ASSERT_TRUE(*rec->ok) << rec->value;
  EXPECT_TRUE(rec->value["rid"].is_number_integer());
  EXPECT_EQ(rec->value["currentVersion"], "1.0.2-beta");
  EXPECT_EQ(rec->value["version"], "1.1.0");
  EXPECT_EQ(rec->value["date"], "2025-01-02T03:04:05Z");
  EXPECT_EQ(rec->value["body"], "Fixes");
  EXPECT_EQ(rec->value["rawJson"], manifest("1.1.0"));

  // An unknown resource id is refused before anything is downloaded.
  auto rec2 = std::make_shared<orlo::testing::RecordedReply>();
  auto inv2 = orlo::testing::make_invocation("plugin:updater|download_and_install", {{"rid", 999}}, rec2, *app);
  ASSERT_TRUE(plugin->handle("download_and_install", inv2));
  ASSERT_TRUE(rec2->wait());
  EXPECT_FALSE(*rec2->ok);
  // Still only the request made by the check, so the refused command never contacted the server.
  EXPECT_EQ(server.requests().size(), 1u);
}

}  // namespace
