/*
 * Tests the commands that keep the settings document and set up the Google, Microsoft and Slack
 * integrations, comparing each answer with files, stored credentials, events or requests seen by a
 * local HTTP server. Both fixtures build an App over a temporary data home, and a Call holding
 * that App runs a handler on JSON arguments; one test goes through core::invoke_handler instead.
 * The settings tests turn on one key of settings.json, orlo_settings, whose value is the
 * document's text as a JSON string. The integration tests put made-up registrations into the
 * shared build_config(), which handlers read when called, and restore it afterwards.
 */
#include <gtest/gtest.h>

#include <future>
#include <tuple>

#include "core/dispatch.hpp"
#include "db/commands.hpp"
#include "db/keystore.hpp"
#include "db/mcp_credentials.hpp"
#include "db/settings_test_support.hpp"
#include "support/event_recorder.hpp"
#include "support/file_size_limit.hpp"
#include "support/http_server.hpp"
#include "support/invoke.hpp"
#include "support/private_bus.hpp"
#include "support/session_bus_switch.hpp"
#include "util/build_config.hpp"

namespace orlo::testing {
namespace {

using json = nlohmann::json;

// Calls a handler directly, as the dispatcher's task would.
struct Call {
  // Holds its own reference, so a test that replaces its App must assign this pointer too, or
  // calls keep going to the old one.
  std::shared_ptr<shell::App> app;
  Result<json> operator()(core::CommandFn fn, const std::string& command, json args = json::object()) const {
    return orlo::testing::call_handler(app, fn, command, std::move(args));
  }
};

// Members are destroyed in reverse order, so call_ and app_ go before home_ and the App still has
// its data folder while it shuts down.
class SettingsCommands : public ::testing::Test {
 protected:
  void TearDown() override {
    // Written out here while the temporary folder still exists. The result is dropped because a
    // test may leave a store that cannot be written, as SaveErrors does with a directory in the
    // file's place.
    if (app_) (void)shell::flush_all(*app_);
    app_.reset();
  }
  // Uses EXPECT rather than ASSERT because gtest's fatal checks return without a value and so only
  // compile in functions returning void.
  std::string load() {
    auto r = call_(db::cmd_load_orlo_settings, "load_orlo_settings");
    EXPECT_TRUE(r.ok());
    EXPECT_TRUE(r->is_string()) << "the document travels as text, not as an object";
    return r->get<std::string>();
  }
  // Opens the store under the file name the commands use, so a test can plant or remove a value
  // behind their back and see it in the next load.
  shell::Store& settings() { return **shell::open_store(*app_, "settings.json"); }

  TempDataHome home_;
  std::shared_ptr<shell::App> app_ = make_app();
  Call call_{app_};
};

TEST_F(SettingsCommands, SavedTextComesBackByteForByte) {
  EXPECT_EQ(load(), "{}");
  // Uneven spacing and unsorted keys show up any parse and dump on the way: nlohmann::json would
  // sort the keys and give {"a":[],"activeEngine":"ollama","zeta":1}.
  const std::string doc = "{ \"zeta\": 1,\n  \"activeEngine\" : \"ollama\", \"a\": [ ] }";
  auto saved = call_(db::cmd_save_orlo_settings, "save_orlo_settings", {{"settingsJson", doc}});
  ASSERT_TRUE(saved.ok());
  EXPECT_TRUE(saved->is_null());
  EXPECT_EQ(load(), doc);
  // The store holds one JSON string with the document inside, not the parsed object.
  EXPECT_EQ(settings().get("orlo_settings"), json(doc));

  // Not JSON at all: stored and answered as it is.
  ASSERT_TRUE(call_(db::cmd_save_orlo_settings, "save_orlo_settings", {{"settingsJson", "plain"}}).ok());
  EXPECT_EQ(load(), "plain");

  // Flushed and then read by a second App over the same data home, so the text has to come back
  // from the file and not from the first App's memory.
  ASSERT_TRUE(shell::flush_all(*app_).ok());
  app_ = make_app();
  call_.app = app_;
  EXPECT_EQ(load(), "plain");
}

// A save that names the document it was made from is taken only while that one is stored, so a
// page holding an older copy cannot write it over a newer one; every document taken is told.
TEST_F(SettingsCommands, SaveFromAnOlderDocumentIsRefused) {
  auto events = EventRecorder::attach(*app_);
  // Without a base the baseJson key is left out altogether, which makes the save unconditional.
  auto save = [&](const std::string& text, std::optional<std::string> base) {
    json args{{"settingsJson", text}};
    if (base) args["baseJson"] = *base;
    return call_(db::cmd_save_orlo_settings, "save_orlo_settings", args);
  };
  struct Case {
    const char* name;
    std::optional<json> stored;  // the value under the key before the save; none: absent
    std::optional<std::string> base;
    bool taken;
  };
  // The base is compared as text with what a load would answer. Stored {"a":1} against base { "a":
  // 1 } is refused although both mean the same JSON, while an absent or non-text value counts as
  // {} and so matches that base.
  const Case cases[] = {
      {"nothing stored, read as {}", std::nullopt, "{}", true},
      {"a value that is no text, read as {}", json(3), "{}", true},
      {"the document read", json("{\"a\":1}"), "{\"a\":1}", true},
      {"no base: replaced whatever is stored", json("{\"a\":1}"), std::nullopt, true},
      {"changed since it was read", json("{\"a\":2}"), "{\"a\":1}", false},
      {"the same document spelt otherwise", json("{\"a\":1}"), "{ \"a\": 1 }", false},
      {"nothing stored, read as a document", std::nullopt, "{\"a\":1}", false},
  };
  for (const auto& c : cases) {
    // Cleared first, so that a case with nothing stored does not inherit the document the case
    // before it left.
    settings().remove("orlo_settings");
    if (c.stored) settings().set("orlo_settings", *c.stored);
    // Taken from a load and not from the store: in the refused case with nothing stored this is
    // {}, and it must still be {} afterwards.
    const std::string before = load();
    // Counted after the setup, so the difference below belongs to the save alone: one event if
    // taken, none if refused.
    const std::size_t told = events->count("orlo-settings-changed");
    auto r = save("{\"mine\":true}", c.base);
    if (c.taken) {
      ASSERT_TRUE(r.ok()) << c.name << ": " << r.error();
      EXPECT_EQ(load(), "{\"mine\":true}") << c.name;
      EXPECT_EQ(events->count("orlo-settings-changed"), told + 1) << c.name;
    } else {
      ASSERT_FALSE(r.ok()) << c.name;
      EXPECT_EQ(r.error(), db::kStaleSettings) << c.name;
      EXPECT_EQ(load(), before) << c.name;
      EXPECT_EQ(events->count("orlo-settings-changed"), told) << c.name;
    }
  }
  // The event carries null and not the new text, so a page that hears it has to load the document
  // itself.
  EXPECT_EQ(events->named("orlo-settings-changed").back(), json(nullptr));

  // Pages saving at once from the same document: one is taken, the others are told to read again.
  ASSERT_TRUE(save("{\"v\":0}", std::nullopt).ok());
  // The first save to get through changes the stored text, so the other seven no longer match
  // their base. This holds only if comparing and storing are one step; with a gap between them two
  // threads could both match {"v":0} and both be taken.
  std::vector<std::future<Result<json>>> racing;
  for (int i = 0; i < 8; ++i)
    racing.push_back(std::async(std::launch::async, [&, i] {
      // Values run from 1 to 8, never 0: a save that put {"v":0} back would make the base match
      // again and let a second one through.
      return save("{\"v\":" + std::to_string(i + 1) + "}", "{\"v\":0}");
    }));
  int taken = 0;
  // Each ok() adds 0 or 1, and get() waits for its thread, so all eight saves are over before the
  // load below.
  for (auto& f : racing) taken += f.get().ok();
  EXPECT_EQ(taken, 1);
  EXPECT_NE(load(), "{\"v\":0}");
}

TEST_F(SettingsCommands, StoredValueThatIsNotTextLoadsAsEmptyDocument) {
  // An object, a number and null: even the object is not turned into text for the page, because
  // only a stored string counts as a document.
  for (const json& stored : {json{{"activeEngine", "x"}}, json(3), json(nullptr)}) {
    settings().set("orlo_settings", stored);
    EXPECT_EQ(load(), "{}") << stored.dump();
  }
}

TEST_F(SettingsCommands, SaveErrors) {
  auto missing = call_(db::cmd_save_orlo_settings, "save_orlo_settings", json::object());
  ASSERT_FALSE(missing.ok());
  EXPECT_EQ(missing.error(),
            "invalid args `settingsJson` for command `save_orlo_settings`: command save_orlo_settings missing "
            "required key settingsJson");
  // The document has to be sent as text; an object is refused, not serialised. Only the start of
  // the message is compared, since rfind with position 0 matches nowhere but at the beginning.
  auto wrong = call_(db::cmd_save_orlo_settings, "save_orlo_settings", {{"settingsJson", json{{"a", 1}}}});
  ASSERT_FALSE(wrong.ok());
  EXPECT_EQ(wrong.error().rfind("invalid args `settingsJson` for command `save_orlo_settings`: ", 0), 0u);

  // A settings file that cannot be read at all is left as it is; reads give the defaults.
  fs::create_directories(home_.data_dir() / "settings.json");
  // A directory under the file's name makes reading fail with EISDIR, errno 21. The load hides
  // that failure behind {}, while the save below reports it and does not replace the directory,
  // unlike a file with bad content, which gives way to the first save.
  EXPECT_EQ(load(), "{}");
  auto r = call_(db::cmd_save_orlo_settings, "save_orlo_settings", {{"settingsJson", "{}"}});
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error(), "Store error: failed to read settings.json: Is a directory (os error 21)");
  EXPECT_TRUE(fs::is_directory(home_.data_dir() / "settings.json"));
}

// A save answers only once the document is on disk: a full disk is told to the page, the
// file keeps the document before, and the new one is written once there is room.
TEST_F(SettingsCommands, ASaveThatCannotBeWrittenFailsAndIsWrittenLater) {
  // The retry delay is shared configuration, so the old value is put back at the end. At 50 ms the
  // later write falls well inside the 5 seconds allowed for it.
  const auto saved_retry = build_config().store_save_retry;
  build_config().store_save_retry = std::chrono::milliseconds(50);
  const fs::path path = home_.data_dir() / "settings.json";
  ASSERT_TRUE(call_(db::cmd_save_orlo_settings, "save_orlo_settings", {{"settingsJson", R"({"v":1})"}}).ok());
  // Read without flush_all, so the save itself must have written the file.
  EXPECT_EQ(json::parse(read_file(path))["orlo_settings"], R"({"v":1})") << "on disk when the save answers";
  const std::string big = R"({"v":2,"pad":")" + std::string(64 * 1024, 'p') + R"("})";
  {
    // Attached after the first save, so the single event counted below comes from the save that
    // could not be written.
    auto events = EventRecorder::attach(*app_);
    // Leaves room for 16 bytes more than the present file, while the new document needs over
    // 65,536, so writing fails with EFBIG, errno 27. The limit lasts until the end of this block.
    FileSizeLimit full(read_file(path).size() + 16);
    auto r =
        call_(db::cmd_save_orlo_settings, "save_orlo_settings", {{"settingsJson", big}, {"baseJson", R"({"v":1})"}});
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error(), "Store error: could not write settings.json: File too large (os error 27)");
    EXPECT_EQ(json::parse(read_file(path))["orlo_settings"], R"({"v":1})");
    // Kept and in force: told as a change, and the document a later save builds on.
    EXPECT_EQ(load(), big);
    EXPECT_EQ(events->count("orlo-settings-changed"), 1u);
    // The file still holds {"v":1}, yet that base is stale: it is checked against the document in
    // memory, which is already the big one.
    auto stale =
        call_(db::cmd_save_orlo_settings, "save_orlo_settings", {{"settingsJson", "{}"}, {"baseJson", R"({"v":1})"}});
    ASSERT_FALSE(stale.ok());
    EXPECT_EQ(stale.error(), db::kStaleSettings);
  }
  // No further command starts this write; it comes from the store's own retry. Each look parses
  // the whole file, and json::parse throws on cut-off text, so the file must be complete whenever
  // it is read.
  EXPECT_TRUE(eventually([&] { return json::parse(read_file(path))["orlo_settings"] == big; }, std::chrono::seconds(5)));
  EXPECT_EQ(load(), big);
  build_config().store_save_retry = saved_retry;
}

// A settings file whose content is not a JSON object keeps no setting from being saved: the
// first save answers success, and the file's bytes are kept beside it.
TEST_F(SettingsCommands, UnreadableFileGivesWayToTheFirstSave) {
  const fs::path path = home_.data_dir() / "settings.json";
  write_file(path, "{not json");
  EXPECT_EQ(load(), "{}");
  const std::string doc = R"({"activeEngine":"ollama"})";
  auto saved = call_(db::cmd_save_orlo_settings, "save_orlo_settings", {{"settingsJson", doc}});
  ASSERT_TRUE(saved.ok()) << saved.error();
  EXPECT_TRUE(saved->is_null());
  EXPECT_EQ(load(), doc);

  ASSERT_TRUE(shell::flush_all(*app_).ok());
  // The whole file is compared, so nothing but the saved key may be in it.
  EXPECT_EQ(json::parse(read_file(path)), (json{{"orlo_settings", doc}}));
  // Only the start of the kept file's name is fixed. Comparing the list demands exactly one such
  // file, with the original bytes.
  std::vector<std::string> kept;
  for (const auto& e : fs::directory_iterator(home_.data_dir()))
    if (e.path().filename().string().starts_with("settings.json.unreadable-")) kept.push_back(read_file(e.path()));
  EXPECT_EQ(kept, std::vector<std::string>{"{not json"});
}

// The rows of the command table reach these handlers as tasks and answer the page.
TEST_F(SettingsCommands, DispatchedAsTasks) {
  auto invoke = [&](const std::string& command, json args) {
    // Shared with the reply callback, so the promise stays alive until the task answers, whichever
    // side lets go first.
    auto answer = std::make_shared<std::promise<std::pair<bool, std::string>>>();
    shell::Invocation inv{.command = command, .args = std::move(args),
                          .reply = std::make_shared<shell::Reply>([answer](bool ok, std::string text) {
                            answer->set_value({ok, std::move(text)});
                          }),
                          .app = app_};
    EXPECT_TRUE(core::invoke_handler(inv));
    auto f = answer->get_future();
    EXPECT_EQ(f.wait_for(std::chrono::seconds(5)), std::future_status::ready);
    return f.get();
  };
  // The reply is serialised JSON. A save's null arrives as the text null, and a loaded document,
  // being a JSON string already, arrives quoted with its inner quotes escaped.
  EXPECT_EQ(invoke("save_orlo_settings", {{"settingsJson", "{\"a\":1}"}}), std::make_pair(true, std::string("null")));
  EXPECT_EQ(invoke("load_orlo_settings", json::object()), std::make_pair(true, json("{\"a\":1}").dump()));
  // These rows are only looked up, not run. The flag stays false both when the row is absent and
  // when its mode is not Task.
  for (const char* name : {"slack_oauth_exchange", "write_google_credentials", "write_microsoft_credentials"}) {
    bool found = false;
    for (const auto& row : core::command_table())
      if (row.name == name) found = row.mode == core::Mode::Task;
    EXPECT_TRUE(found) << name;
  }
}

// The page learns whether a stored credential outlives this run (a locked keyring: see the
// keyring test).
TEST_F(SettingsCommands, CredentialStoreStatusSaysWhetherValuesOutliveTheRun) {
  // A bus of its own, where no Secret Service runs.
  PrivateBus bus({}, [](GDBusConnection*, GDBusMessage* m, gboolean, gpointer) { return m; }, nullptr);
  // Declared after the bus, so it is destroyed before the bus whose address it was given.
  SessionBusSwitch on_bus(bus.address());
  db::keystore_force_backend(db::KeystoreBackend::Memory);
  auto r = call_(db::cmd_credential_store_status, "credential_store_status");
  ASSERT_TRUE(r.ok()) << r.error();
  EXPECT_EQ(*r, (json{{"persistent", false}, {"state", "memory"}}));
  // Values kept in a Secret Service that is not running now: what it holds is not known, and the
  // page is not told that the store is ready.
  db::keystore_force_backend(db::KeystoreBackend::SecretService);
  r = call_(db::cmd_credential_store_status, "credential_store_status");
  ASSERT_FALSE(r.ok()) << r->dump();
  EXPECT_EQ(r.error(), "The credential store cannot be read: the Secret Service is not running");
  // The forced backend is not part of what the fixture restores, so the test gives the choice back
  // itself.
  db::keystore_force_backend(std::nullopt);
}

// --- Integration credentials ---

class IntegrationCommands : public ::testing::Test {
 protected:
  // Runs after the members are built, so app_ exists before these values are set; they still take
  // effect because the handlers look at build_config() on each call.
  void SetUp() override {
    saved_ = build_config();
    auto& cfg = build_config();
    // Made-up registrations of the right shapes; none of them is a real credential.
    cfg.slack_client_id = "000000000000.00000000000000";
    cfg.slack_client_secret = "fabr5qvgio3rkwohq1drsn6sndig0kxl";
    cfg.microsoft_client_id = "00000000-0000-0000-0000-000000000000";
    cfg.microsoft_client_secret = "fake~microsoft~secret~for~tests~00000000";
    cfg.google_client_id = "0000000000-fakefakefakefakefakefakefakefake.apps.googleusercontent.com";
    cfg.google_client_secret = "GOCSPX-fakefakefakefakefakefakefake";
    cfg.google_project_id = "orlo-test-project0";
  }
  // Puts the whole configuration back, so a test may clear a registration or move the Slack
  // endpoint without undoing it.
  void TearDown() override { build_config() = saved_; }

  BuildConfig saved_;
  TempDataHome home_;
  std::shared_ptr<shell::App> app_ = make_app();
  Call call_{app_};
};

TEST_F(IntegrationCommands, MicrosoftFileIsWrittenAndRestored) {
  auto r = call_(db::cmd_write_microsoft_credentials, "write_microsoft_credentials");
  ASSERT_TRUE(r.ok()) << r.error();
  const fs::path path = home_.data_dir() / "microsoft" / "graph.env";
  EXPECT_EQ(*r, json(path.string()));
  const std::string expected =
      "MSGRAPH_CLIENT_ID=00000000-0000-0000-0000-000000000000\n"
      "MSGRAPH_TENANT_ID=common\n"
      "MSGRAPH_CLIENT_SECRET=fake~microsoft~secret~for~tests~00000000\n";
  EXPECT_EQ(read_file(path), expected);
  // Three lines of 55, 25 and 63 bytes, each with its newline.
  EXPECT_EQ(expected.size(), 143u);
  EXPECT_EQ(file_mode(path), 0600u);
  EXPECT_EQ(file_mode(path.parent_path()), 0700u);
  EXPECT_EQ(file_mode(home_.data_dir()), 0700u);

  // Changed content and a wider mode stand in for a file touched by the user: the second write
  // must replace the text and bring the mode back to 0600, not keep that of the existing file.
  write_file(path, "edited by hand\n");
  ::chmod(path.c_str(), 0644);
  ASSERT_TRUE(call_(db::cmd_write_microsoft_credentials, "write_microsoft_credentials").ok());
  EXPECT_EQ(read_file(path), expected);
  EXPECT_EQ(file_mode(path), 0600u);
}

TEST_F(IntegrationCommands, GoogleFileHasTheInstalledClientForm) {
  auto r = call_(db::cmd_write_google_credentials, "write_google_credentials");
  ASSERT_TRUE(r.ok()) << r.error();
  const fs::path path = home_.data_dir() / "google" / "credentials.json";
  EXPECT_EQ(*r, json(path.string()));
  // Keys are sorted, the indent is two spaces and there is no newline at the end, unlike
  // graph.env, which ends with one.
  EXPECT_EQ(read_file(path),
            "{\n"
            "  \"installed\": {\n"
            "    \"auth_provider_x509_cert_url\": \"https://www.googleapis.com/oauth2/v1/certs\",\n"
            "    \"auth_uri\": \"https://accounts.google.com/o/oauth2/auth\",\n"
            "    \"client_id\": \"0000000000-fakefakefakefakefakefakefakefake.apps.googleusercontent.com\",\n"
            "    \"client_secret\": \"GOCSPX-fakefakefakefakefakefakefake\",\n"
            "    \"project_id\": \"orlo-test-project0\",\n"
            "    \"redirect_uris\": [\n"
            "      \"http://localhost\"\n"
            "    ],\n"
            "    \"token_uri\": \"https://oauth2.googleapis.com/token\"\n"
            "  }\n"
            "}");
  EXPECT_EQ(file_mode(path), 0600u);
  EXPECT_EQ(file_mode(path.parent_path()), 0700u);
}

TEST_F(IntegrationCommands, RegistrationValuesGoToTheCredentialStoreOfTheirServers) {
  // Writing the file has a second effect: the client id and secret also go to the credential
  // store, under a name made from the server and the variable.
  ASSERT_TRUE(call_(db::cmd_write_google_credentials, "write_google_credentials").ok());
  EXPECT_EQ(db::keystore_get(db::mcp_credential_name("google-drive", "GOOGLE_CLIENT_ID")),
            "0000000000-fakefakefakefakefakefakefakefake.apps.googleusercontent.com");
  EXPECT_EQ(db::keystore_get(db::mcp_credential_name("google-drive", "GOOGLE_CLIENT_SECRET")),
            "GOCSPX-fakefakefakefakefakefakefake");
  ASSERT_TRUE(call_(db::cmd_write_microsoft_credentials, "write_microsoft_credentials").ok());
  EXPECT_EQ(db::keystore_get(db::mcp_credential_name("microsoft-graph", "MSGRAPH_CLIENT_ID")),
            "00000000-0000-0000-0000-000000000000");
  EXPECT_EQ(db::keystore_get(db::mcp_credential_name("microsoft-graph", "MSGRAPH_CLIENT_SECRET")),
            "fake~microsoft~secret~for~tests~00000000");

  auto url = call_(db::cmd_slack_authorize_url, "slack_authorize_url");
  ASSERT_TRUE(url.ok()) << url.error();
  EXPECT_EQ(*url, json("https://slack.com/oauth/v2/authorize?client_id=000000000000.00000000000000&scope=channels:read,"
                       "channels:history,chat:write,files:read,files:write,users:read,users:read.email,im:read,"
                       "im:history,groups:read,groups:history&redirect_uri=http%3A%2F%2Flocalhost%3A9876"));
}

// A build without a service's client registration refuses every step of connecting it: no file,
// no credential entry, no request, and the page is told which services it cannot connect.
TEST_F(IntegrationCommands, WithoutRegistrationConnectingIsRefusedAndNothingIsWritten) {
  db::keystore_force_backend(db::KeystoreBackend::Memory);
  int requests = 0;
  HttpServer slack([&](const HttpRequest&) {
    ++requests;
    return HttpResponse{};
  });
  build_config().slack_token_endpoint = slack.origin() + "/api/oauth.v2.access";
  const std::pair<const char*, const char*> entries[] = {{"google-drive", "GOOGLE_CLIENT_ID"},
                                                         {"microsoft-graph", "MSGRAPH_CLIENT_SECRET"}};
  // Removed beforehand, so an entry found at the end could only come from the commands below.
  for (auto [server, key] : entries) db::keystore_delete(db::mcp_credential_name(server, key));
  auto& cfg = build_config();
  // Each service loses one half of its registration, the id for Microsoft and the secret for the
  // other two: either half missing counts as not registered.
  cfg.google_client_secret.clear();
  cfg.microsoft_client_id.clear();
  cfg.slack_client_secret.clear();
  EXPECT_EQ(*call_(db::cmd_integration_registrations, "integration_registrations"),
            (json{{"google", false}, {"microsoft", false}, {"slack", false}}));

  struct Case {
    core::CommandFn fn;
    const char* command;
    json args;
    const char* error;
  };
  const Case cases[] = {
      {db::cmd_write_google_credentials, "write_google_credentials", json::object(),
       "This build of ORLO Desktop cannot connect Google Workspace: it has no Google client registration"},
      {db::cmd_write_microsoft_credentials, "write_microsoft_credentials", json::object(),
       "This build of ORLO Desktop cannot connect Microsoft 365: it has no Microsoft client registration"},
      {db::cmd_slack_authorize_url, "slack_authorize_url", json::object(),
       "This build of ORLO Desktop cannot connect Slack: it has no Slack client registration"},
      {db::cmd_slack_oauth_exchange, "slack_oauth_exchange", {{"code", "c"}, {"redirectUri", "r"}},
       "This build of ORLO Desktop cannot connect Slack: it has no Slack client registration"},
  };
  for (const auto& c : cases) {
    auto r = call_(c.fn, c.command, c.args);
    ASSERT_FALSE(r.ok()) << c.command;
    EXPECT_EQ(r.error(), c.error);
  }
  EXPECT_FALSE(fs::exists(home_.data_dir() / "google"));
  EXPECT_FALSE(fs::exists(home_.data_dir() / "microsoft"));
  for (auto [server, key] : entries)
    EXPECT_FALSE(db::keystore_has(db::mcp_credential_name(server, key))) << key;
  EXPECT_EQ(requests, 0);

  // Giving Google its secret back flips only its own flag, in the same App, so the answer is
  // worked out on each call and not remembered.
  cfg.google_client_secret = "GOCSPX-fakefakefakefakefakefakefake";
  EXPECT_EQ(*call_(db::cmd_integration_registrations, "integration_registrations"),
            (json{{"google", true}, {"microsoft", false}, {"slack", false}}));
  db::keystore_force_backend(std::nullopt);
}

TEST_F(IntegrationCommands, FileErrors) {
  // A file where the folder should be: the operating system's text, nothing written.
  write_file(home_.data_dir() / "google", "in the way");
  auto r = call_(db::cmd_write_google_credentials, "write_google_credentials");
  ASSERT_FALSE(r.ok());
  // Errno 17 is EEXIST, from making a folder where a plain file already has the name.
  EXPECT_EQ(r.error(), "File exists (os error 17)");
  EXPECT_EQ(read_file(home_.data_dir() / "google"), "in the way");

  // A folder where the file should be.
  fs::create_directories(home_.data_dir() / "microsoft" / "graph.env");
  auto m = call_(db::cmd_write_microsoft_credentials, "write_microsoft_credentials");
  ASSERT_FALSE(m.ok());
  EXPECT_EQ(m.error(), "Is a directory (os error 21)");
  // The one entry is the graph.env folder made above; a leftover temporary file would make it two.
  EXPECT_EQ(std::distance(fs::directory_iterator(home_.data_dir() / "microsoft"), fs::directory_iterator()), 1)
      << "the temporary file must not be left behind";

  // No data directory could be resolved when the application was built.
  std::optional<std::string> home;
  // Copied into a string because the pointer from getenv may not outlive unsetenv, and optional
  // because HOME may not have been set at all.
  if (const char* h = std::getenv("HOME")) home = h;
  ::unsetenv("XDG_DATA_HOME");
  ::unsetenv("HOME");
  // Both variables are absent only while this App is built. They are back before the command runs,
  // and it still answers unknown path, so the data folder is settled at construction.
  auto homeless = make_app();
  if (home) ::setenv("HOME", home->c_str(), 1);
  ::setenv("XDG_DATA_HOME", home_.root().c_str(), 1);
  auto unknown = Call{homeless}(db::cmd_write_microsoft_credentials, "write_microsoft_credentials");
  ASSERT_FALSE(unknown.ok());
  EXPECT_EQ(unknown.error(), "unknown path");
}

TEST_F(IntegrationCommands, SlackExchangeAnswersTheBodyOfA2xxAndFailsOnAnyOther) {
  struct Case {
    const char* name;
    int status;
    std::string body;
    std::string expected;
  };
  // In the UTF-8 case the byte FF can start no character and becomes one U+FFFD (EF BF BD), and
  // the cut-off pair E2 82 becomes one more, not two. The literals are split because \xFFb would
  // be read as a single hex escape.
  const Case cases[] = {
      {"success", 200, R"({"ok":true,"access_token":"xoxb-fake"})", R"({"ok":true,"access_token":"xoxb-fake"})"},
      {"expired code", 200, R"({"ok":false,"error":"invalid_code"})", R"({"ok":false,"error":"invalid_code"})"},
      {"invalid UTF-8", 200, "a\xFF" "b\xE2\x82", "a\xEF\xBF\xBD" "b\xEF\xBF\xBD"},
      // Outside 2xx the service exchanged nothing: an error, never a result.
      {"error status", 500, "upstream down", "Slack token exchange failed: the service answered 500 Internal Server Error: upstream down"},
      {"redirect", 302, "", "Slack token exchange failed: the service answered 302 Found"},
  };
  for (const auto& c : cases) {
    // A new server for each case, so its request list holds that case's exchange alone.
    HttpServer server([&](const HttpRequest&) {
      HttpResponse resp;
      resp.status = c.status;
      resp.body = c.body;
      return resp;
    });
    build_config().slack_token_endpoint = server.origin() + "/api/oauth.v2.access";
    auto r = call_(db::cmd_slack_oauth_exchange, "slack_oauth_exchange",
                   {{"code", "12.34/ab cd"}, {"redirectUri", "http://localhost:1420/slack?x=1&y=2"}});
    // Integer division keeps the hundreds: 200 gives 2, 302 gives 3, 500 gives 5. The HTTP status
    // alone decides, so a 200 whose body says "ok":false is still a success here and the page has
    // to read the body.
    if (c.status / 100 == 2) {
      ASSERT_TRUE(r.ok()) << c.name << ": " << r.error();
      EXPECT_EQ(*r, json(c.expected)) << c.name;
    } else {
      ASSERT_FALSE(r.ok()) << c.name;
      EXPECT_EQ(r.error(), c.expected) << c.name;
    }

    auto seen = server.requests();
    ASSERT_EQ(seen.size(), 1u) << c.name;
    EXPECT_EQ(seen[0].method, "POST");
    EXPECT_EQ(seen[0].target, "/api/oauth.v2.access");
    EXPECT_EQ(seen[0].headers["content-type"], "application/x-www-form-urlencoded");
    // A slash becomes %2F and a space %20, not a plus sign. The & and = inside the redirect
    // address are escaped as well, or its y=2 would be read as a separate form field.
    EXPECT_EQ(seen[0].body,
              "client_id=000000000000.00000000000000&client_secret=fabr5qvgio3rkwohq1drsn6sndig0kxl"
              "&code=12.34%2Fab%20cd&redirect_uri=http%3A%2F%2Flocalhost%3A1420%2Fslack%3Fx%3D1%26y%3D2");
  }
}

TEST_F(IntegrationCommands, SlackUnreachableGivesTheClientErrorWithoutTheSecret) {
  // A server started and stopped at once yields a port that nothing listens on any more, so the
  // connection is refused.
  int port = 0;
  {
    HttpServer closed([](const HttpRequest&) { return HttpResponse{}; });
    port = closed.port();
  }
  build_config().slack_token_endpoint = "http://127.0.0.1:" + std::to_string(port) + "/api/oauth.v2.access";
  auto r = call_(db::cmd_slack_oauth_exchange, "slack_oauth_exchange", {{"code", "c"}, {"redirectUri", "r"}});
  ASSERT_FALSE(r.ok());
  EXPECT_TRUE(r.error().starts_with("the server could not be reached (details: ")) << r.error();
  // The secret is part of the form being sent, so it must not reach the page through the error's
  // details.
  EXPECT_EQ(r.error().find(build_config().slack_client_secret), std::string::npos);

  // The endpoint is still unreachable, yet the answer names the missing key: arguments are checked
  // before any connection is tried.
  auto missing = call_(db::cmd_slack_oauth_exchange, "slack_oauth_exchange", {{"code", "c"}});
  ASSERT_FALSE(missing.ok());
  EXPECT_EQ(missing.error(),
            "invalid args `redirectUri` for command `slack_oauth_exchange`: command slack_oauth_exchange missing "
            "required key redirectUri");
}

// libcurl refuses to escape a text whose escaped form passes its input limit (24 MiB of
// letters does); the command answers an error for it instead of sending or crashing.
TEST_F(IntegrationCommands, SlackFieldTooLongToEncodeAnswersAnError) {
  HttpServer server([](const HttpRequest&) { return HttpResponse{200, "{}"}; });
  build_config().slack_token_endpoint = server.origin() + "/api/oauth.v2.access";
  // 25,165,824 letters. Z needs no escaping, so the escaped form is just as long and the length
  // alone goes past the limit.
  const std::string huge(24u << 20, 'Z');
  struct Case {
    std::string code, redirect, field;
  };
  // Each field is overlong in turn. The error names the form field, so the redirectUri argument is
  // reported as redirect_uri.
  for (const Case& c : {Case{huge, "r", "code"}, Case{"c", huge, "redirect_uri"}}) {
    auto r = call_(db::cmd_slack_oauth_exchange, "slack_oauth_exchange",
                   {{"code", c.code}, {"redirectUri", c.redirect}});
    ASSERT_FALSE(r.ok()) << c.field;
    EXPECT_EQ(r.error(), "the form field `" + c.field + "` is too long to encode");
  }
  // Both fields are encoded before anything is sent, so the server sees no request, not even one
  // with part of the form.
  EXPECT_TRUE(server.requests().empty());
}

}  // namespace
}  // namespace orlo::testing
