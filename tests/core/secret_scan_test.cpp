// Secrets on disk: the real program (test entry point, credentials kept by the credential store
// in memory) is given known secrets through its commands as the page gives them (a sign-in
// against the web-service fake with its access and refresh tokens, cloud provider keys, the
// administration key, the speech key, tool-server credentials), used (sync, a cloud turn, cloud
// speech, exports) or quoted in a page's error report, then ended. No file it left behind (data
// folder with logs, settings, the database and its journal, home, temporary folder with
// exports) may hold any of them.
#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <nlohmann/json.hpp>

#include "support/fake_service.hpp"
#include "support/http_server.hpp"
#include "support/ipc_call.hpp"
#include "local_llm/scripts.hpp"
#include "support/orlo_process.hpp"
#include "support/temp_dir.hpp"
#include "support/time_scale.hpp"

namespace fs = std::filesystem;
using json = nlohmann::json;
using namespace orlo::testing;

namespace {

const std::vector<std::string> kSecrets = {
    "ACCESS-SEEDED-7c1e90d4", "REFRESH-SEEDED-2b8f11aa", "sk-ant-SEEDED-5d0c3e77", "sk-oai-SEEDED-91ab02fe",
    "ADMIN-SEEDED-44e0c9b1",  "sk_SEEDED_speech_0f3d",   "MCP-SEEDED-token-a1b2",  "ACCESS-SEEDED-refreshed-e5f6",
    "tok-SEEDED-page-3f9a0c",
};

std::string read_all(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), {}};
}

}  // namespace

TEST(SecretScan, NoSeededSecretLeavesTheCredentialStore) {
  TempDir dir;
  const fs::path data = dir.path() / "data", home = dir.path() / "home", tmp = dir.path() / "tmp";
  for (const auto& p : {data, home, tmp}) fs::create_directories(p);

  FakeService service;
  service.serve_business(3);
  service.on_json("POST", "/api/auth/token/",
                  {{"access_token", kSecrets[0]},
                   {"refresh_token", kSecrets[1]},
                   {"user", {{"id", 7}, {"email", "ada@example.com"}, {"first_name", "Ada"}, {"last_name", "L"}}}});
  service.on_json("POST", "/api/auth/token/refresh/", {{"access", kSecrets[7]}});
  service.on("POST", "/api/orlo/devices/register/", {{.status = 201}});
  HttpServer speech([](const HttpRequest& req) {
    if (req.headers.contains("xi-api-key") && req.headers.at("xi-api-key") == kSecrets[5])
      return HttpResponse{200, "MP3DATA", "audio/mpeg"};
    return HttpResponse{401, "{\"detail\":\"bad key\"}"};
  });

  const std::string closed = "http://127.0.0.1:9";
  std::ofstream(dir.path() / "overrides.json")
      << json{{"elevenlabs_origin", speech.origin()}, {"admin_intelligence_origin", closed},
              {"anthropic_messages_url", service.origin() + "/v1/messages"},
              {"openai_chat_url", service.origin() + "/v1/chat/completions"}, {"ollama_origin", closed},
              {"cdn_origin", closed}, {"http_timeout", 5000}}
             .dump();
  ScopedEnv env1("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/orlo-test-bus");
  ScopedEnv env2("HOME", home.c_str());
  ScopedEnv env3("TMPDIR", tmp.c_str());
  {
    OrloProcess proc(ORLO_TESTHOST, {"--serve", "--overrides", (dir.path() / "overrides.json").string()},
                     std::chrono::seconds(20) * kTimeScale, data);
    auto call = [&](const std::string& cmd, const json& args = json::object()) {
      return ipc_call(proc, cmd, args, std::chrono::seconds(30) * kTimeScale);
    };
    ASSERT_TRUE(call("auth_set_base_url", {{"baseUrl", service.origin()}}).first);
    auto [signed_in, state] = call("auth_login", {{"email", "ada@example.com"}, {"password", "pw-not-a-seed"}});
    ASSERT_TRUE(signed_in) << state;
    for (const auto& [provider, key] : {std::pair{"anthropic", kSecrets[2]}, std::pair{"openai", kSecrets[3]}}) {
      auto saved = call("save_cloud_provider",
                        {{"providerId", provider}, {"apiKey", key}, {"model", "m-1"}, {"baseUrl", service.origin()}});
      ASSERT_TRUE(saved.first) << saved.second;
    }
    ASSERT_TRUE(call("admin_set_api_key", {{"key", kSecrets[4]}}).first);
    ASSERT_TRUE(call("mcp_store_credential", {{"serverId", "github"}, {"key", "TOKEN"}, {"value", kSecrets[6]}}).first);
    auto spoken = call("tts_speak", {{"text", "hello"}, {"apiKey", kSecrets[5]}, {"voiceId", "v1"}});
    ASSERT_TRUE(spoken.first) << spoken.second;

    // Use them: a sync, a refreshed session, a cloud turn that fails (its error text is
    // logged), the administration console against a closed service, settings and exports.
    EXPECT_TRUE(call("sync_now").first);
    (void)call("validate_auth");
    (void)call("chat_cloud", {{"message", "hi"}, {"conversationId", "c1"}, {"history", json::array()},
                              {"providerId", "anthropic"}, {"siteDomain", ""}, {"siteProducts", json::array()}});
    (void)call("admin_sync_now");
    auto settings = call("load_orlo_settings");
    ASSERT_TRUE(settings.first) << settings.second;
    (void)call("save_orlo_settings", {{"settingsJson", settings.second.is_string() ? settings.second.get<std::string>()
                                                                                   : settings.second.dump()}});
    auto pack = call("skill_create_pack", {{"name", "Export me"}, {"description", "d"}, {"tags", json::array()}});
    ASSERT_TRUE(pack.first) << pack.second;
    (void)call("skill_export_pack", {{"packId", pack.second["id"]}, {"destPath", (tmp / "export.orlopack").string()}});
    (void)call("generate_document", {{"docType", "client_report"}, {"format", "markdown"}, {"openWith", ""}});
    // A page's error report that quotes a request header.
    ASSERT_TRUE(call("send_frontend_error", {{"message", "fetch failed; Authorization: Bearer " + kSecrets[8]},
                                             {"stack", "at load (x.js:1)"},
                                             {"component", "Chat"}})
                    .first);
    ASSERT_TRUE(call("auth_get_state").first);
  }  // ended with SIGTERM: settings and the database are flushed as at a normal exit

  std::size_t files = 0;
  std::vector<std::string> leaks;
  // The scan sees what the program wrote: the pack's name in its folder and in the export.
  int controls = 0;
  for (fs::recursive_directory_iterator it(dir.path()), end; it != end; ++it) {
    if (!it->is_regular_file() || it->path().filename() == "overrides.json") continue;
    ++files;
    const std::string bytes = read_all(it->path());
    for (const auto& s : kSecrets)
      if (bytes.find(s) != std::string::npos) leaks.push_back(s + " in " + fs::relative(it->path(), dir.path()).string());
    if (bytes.find("Export me") != std::string::npos) ++controls;
  }
  EXPECT_GT(files, 3u) << "the run left its database, settings and logs";
  EXPECT_GE(controls, 2);
  EXPECT_TRUE(leaks.empty()) << ::testing::PrintToString(leaks);
}
