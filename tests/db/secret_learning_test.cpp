// The secrets stored before a start are learnt at start, off its path: log lines wait for them,
// and a Secret Service that never answers holds neither the start nor the log for long.
#include <gtest/gtest.h>
#include <libsecret/secret.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <functional>
#include <future>
#include <set>
#include <stdexcept>
#include <thread>

#include "automations/commands.hpp"
#include "cloud/commands.hpp"
#include "core/log_output.hpp"
#include "db/commands.hpp"
#include "db/db_state.hpp"
#include "db/keystore.hpp"
#include "db/keystore_entries.hpp"
#include "db/keystore_service.hpp"
#include "db/schema.hpp"
#include "db/settings_test_support.hpp"
#include "db/stored_secrets.hpp"
#include "mcp/commands.hpp"
#include "support/fake_secret_service.hpp"
#include "support/invoke.hpp"
#include "support/read_back.hpp"
#include "support/session_bus_switch.hpp"
#include "support/stalled_bus.hpp"
#include "support/time_scale.hpp"
#include "util/build_config.hpp"
#include "util/lifetime.hpp"
#include "util/log.hpp"
#include "util/secrets/known_secrets.hpp"
#include "webhooks/commands.hpp"
#include "webhooks/registry.hpp"

namespace orlo::testing {
namespace {

using namespace std::chrono_literals;

class SecretLearning : public ::testing::Test {
 protected:
  void SetUp() override {
    // The settings are put back as each test begins, not as it ends: the store's learning of the
    // test before may still read them then.
    static const BuildConfig first = build_config();
    build_config() = first;
    out_ = std::tmpfile();
    ASSERT_NE(out_, nullptr);
    install_log_output(std::make_shared<core::LogOutput>(std::filesystem::path(), out_));
    // Told when the secrets are known; the held lines go out then, as the log plugin has it.
    on_secrets_learnt([this] {
      learnt_.set_value();
      logger()->flush();
    });
  }
  void TearDown() override {
    on_secrets_learnt(nullptr);
    install_log_output(std::make_shared<core::LogOutput>(std::filesystem::path(), nullptr));
    if (out_) std::fclose(out_);
    db::keystore_force_backend(std::nullopt);
    forget_known_secrets();
  }

  // The app's cache, its tables made.
  Result<db::Connection> new_cache() {
    auto data_dir = app_->app_data_dir();
    if (!data_dir) return fail("no data folder");
    std::filesystem::create_directories(*data_dir);
    ORLO_TRY(db::Connection conn, db::open_cache(*data_dir));
    if (Status made = db::create_schema(conn); !made) return fail(made.error());
    return conn;
  }

  std::FILE* out_ = nullptr;
  std::promise<void> learnt_;
  TempDataHome home_;
  std::shared_ptr<shell::App> app_ = make_app();
};

TEST_F(SecretLearning, StoredSecretsAreMaskedFromTheStartWithoutACommandReadingThem) {
  db::keystore_force_backend(db::KeystoreBackend::Memory);
  ASSERT_TRUE(db::keystore_set("tts.elevenlabs.api_key", "fake-speech-key-0001"));
  ASSERT_TRUE(db::keystore_set("admin.api_key", "fake-admin-key-0002"));
  auto conn = new_cache();
  ASSERT_TRUE(conn) << conn.error();
  ASSERT_TRUE(db::run_with_texts(*conn, "INSERT INTO webhooks (id, name, secret) VALUES ('w1', 'CRM', ?1)",
                                 {"fakewebhooksecret0004"}));
  app_->manage(std::make_shared<DbState>(std::move(conn).value()));
  build_config().slack_client_secret = "fake-build-client-secret-0005";
  forget_known_secrets();  // as after a restart: the store holds them, nothing has read them
  (**shell::open_store(*app_, "settings.json")).set("cloud_gemini_api_key", "fake-legacy-key-0003");

  // A source that fails is said and leaves the others learnt.
  db::start_secret_learning(
      *app_, {webhooks::stored_webhook_secrets,
              [](shell::App&) -> Result<std::vector<std::string>> { return fail("the cache is locked"); }});
  ASSERT_EQ(learnt_.get_future().wait_for(5s * kTimeScale), std::future_status::ready);
  logger("voice")->warn(
      "keys fake-speech-key-0001 fake-admin-key-0002 fake-legacy-key-0003 fakewebhooksecret0004 "
      "fake-build-client-secret-0005 refused");
  const std::string printed = read_stream(out_);
  EXPECT_NE(printed.find("keys [redacted] [redacted] [redacted] [redacted] [redacted] refused"), std::string::npos)
      << printed;
  EXPECT_NE(printed.find("could not be read for masking: the cache is locked"), std::string::npos) << printed;
}

// One secret of every kind the program keeps, each stored as the program stores it, is masked in
// the run that stores it and after a restart, without a command reading it; a header whose meaning
// is public keeps its value in the text.
TEST_F(SecretLearning, EveryKindOfStoredSecretIsMaskedInItsRunAndAfterARestart) {
  db::keystore_force_backend(db::KeystoreBackend::Memory);
  auto conn = new_cache();
  ASSERT_TRUE(conn) << conn.error();
  app_->manage(std::make_shared<DbState>(std::move(conn).value()));

  struct Kind {
    std::string_view name;
    std::function<std::vector<std::string>()> store;  // answers the values it stored
    bool by_this_version = true;                      // else left by an earlier one: known after a start
  };
  const Kind kinds[] = {
      {"credential store entries",
       [] {
         EXPECT_TRUE(db::keystore_set("mcp.crm.token", "fake-tool-token-0101"));
         return std::vector<std::string>{"fake-tool-token-0101"};
       }},
      {"credentials of earlier versions",
       [&] {
         (**shell::open_store(*app_, "settings.json")).set("cloud_custom_api_key", "fake-legacy-key-0102");
         return std::vector<std::string>{"fake-legacy-key-0102"};
       },
       false},
      {"webhook signing secrets",
       [&] {
         auto made = call_handler(app_, webhooks::cmd_webhook_create, "webhook_create",
                                  {{"name", "CRM"},
                                   {"direction", "outgoing"},
                                   {"url", "https://crm.example.test/hook"},
                                   {"events", {"lead.created"}},
                                   {"headers",
                                    {{"X-Hook-Token", "fake-hook-token-0103"},
                                     {"Authorization", "Bearer fake-hook-bearer-0104"},
                                     {"Content-Type", "application/json"}}}});
         EXPECT_TRUE(made.ok()) << made.error();
         auto secrets = webhooks::stored_webhook_secrets(*app_);
         EXPECT_TRUE(secrets.ok() && secrets->size() == 1u);
         return secrets.ok() ? *secrets : std::vector<std::string>{};
       }},
      {"outgoing webhook header values",
       [] {
         return std::vector<std::string>{"fake-hook-token-0103", "Bearer fake-hook-bearer-0104",
                                         "fake-hook-bearer-0104"};
       }},
      {"automation webhook header values",
       [&] {
         const nlohmann::json action = {
             {"type", "webhook"},
             {"config",
              {{"url", "https://crm.example.test/run"},
               {"headers", {{"X-Run-Token", "fake-run-token-0105"}, {"Accept", "application/json"}}}}}};
         auto made = call_handler(app_, automations::cmd_create_automation, "create_automation",
                                  {{"data", nlohmann::json{{"name", "Nightly"},
                                                           {"trigger", {{"type", "manual"}, {"config", {}}}},
                                                           {"actions", {action}}}
                                                .dump()}});
         EXPECT_TRUE(made.ok()) << made.error();
         return std::vector<std::string>{"fake-run-token-0105"};
       }},
      {"custom automation header values",
       [&] {
         const nlohmann::json step = {{"name", "post"},
                                      {"request", {{"headers", {{"Authorization", "Token fake-step-token-0106"}}}}}};
         auto saved = call_handler(app_, automations::cmd_save_custom_automation, "save_custom_automation",
                                   {{"definitionJson", nlohmann::json{{"id", "crm-sync"}, {"steps", {step}}}.dump()}});
         EXPECT_TRUE(saved.ok()) << saved.error();
         return std::vector<std::string>{"Token fake-step-token-0106", "fake-step-token-0106"};
       }},
  };
  std::set<std::string_view> listed;
  for (const auto& kind : db::stored_secret_kinds()) listed.insert(kind.name);
  std::set<std::string_view> stored;
  std::string planted = "Content-Type: application/json; Accept: application/json;", masked = planted, in_run = planted;
  for (const auto& kind : kinds) {
    stored.insert(kind.name);
    for (const auto& value : kind.store()) {
      planted += " " + value;
      masked += " " + std::string(kKnownSecretMask);
      in_run += " " + (kind.by_this_version ? std::string(kKnownSecretMask) : value);
    }
  }
  EXPECT_EQ(stored, listed) << "a kind of stored secret without its case here";
  EXPECT_EQ(mask_known_secrets(planted), in_run) << "in the run that stored them";

  forget_known_secrets();  // as after a restart
  db::start_secret_learning(*app_);
  ASSERT_EQ(learnt_.get_future().wait_for(5s * kTimeScale), std::future_status::ready);
  logger("webhooks")->warn("{}", planted);
  const std::string printed = read_stream(out_);
  EXPECT_NE(printed.find(masked + "\n"), std::string::npos) << printed;
}

// An entry that cannot be read (gone between the search and the read, as "No such secret item at
// path …/login/455" once was among 600) is said and skipped: the values read before and after it
// are learnt, and the learning ends.
TEST_F(SecretLearning, AnEntryThatCannotBeReadIsSaidAndTheOthersAreLearnt) {
  struct Case {
    const char* what;
    std::size_t entries;
    std::set<std::size_t> unreadable;  // positions
    std::vector<std::string> said;     // in the one warning, in order
  };
  const Case cases[] = {
      {"one in the middle",
       5,
       {2},
       {"1 stored credential(s) could not be read for masking (the others are learnt): 'mcp.srv-3.token' (No such secret item "
        "at path: /org/freedesktop/secrets/collection/login/3)\n"}},
      {"the first and the last",
       5,
       {0, 4},
       {"2 stored credential(s) could not be read for masking (the others are learnt): 'mcp.srv-1.token' (",
        "), 'mcp.srv-5.token' (No such secret item at path: /org/freedesktop/secrets/collection/login/5)\n"}},
      {"all but one, more than are named",
       13,
       {0, 1, 2, 3, 4, 5, 7, 8, 9, 10, 11, 12},
       {"12 stored credential(s) could not be read for masking (the others are learnt): 'mcp.srv-1.token' (",
        "'mcp.srv-11.token' (No such secret item at path: /org/freedesktop/secrets/collection/login/11) and 2 more\n"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    std::vector<FakeSecretItem> items;
    for (std::size_t i = 0; i < c.entries; ++i)
      items.push_back({"mcp.srv-" + std::to_string(i + 1) + ".token", "fake-stored-token-" + std::to_string(7000 + i),
                       !c.unreadable.contains(i)});
    FakeSecretService service(items);
    SessionBusSwitch on_bus(service.address());
    forget_known_secrets();
    std::promise<void> learnt;
    on_secrets_learnt([&] {
      learnt.set_value();
      logger()->flush();
    });
    const long from = std::ftell(out_);

    db::start_secret_learning(*app_);
    ASSERT_EQ(learnt.get_future().wait_for(5s * kTimeScale), std::future_status::ready);
    std::string line = "values", shown = "values";
    for (const auto& item : items) {
      line += " " + item.value;
      shown += " " + (item.readable ? std::string(kKnownSecretMask) : item.value);
    }
    logger("voice")->warn("{}", line);
    logger()->flush();
    const std::string printed = read_stream(out_).substr(from);
    std::string calls;
    for (const auto& call : service.calls()) calls += call + "\n";
    EXPECT_NE(printed.find(shown + "\n"), std::string::npos) << printed << calls;
    std::size_t at = printed.find("could not be read for masking");
    EXPECT_NE(at, std::string::npos) << printed << calls;
    EXPECT_EQ(printed.find("could not be read for masking", at + 1), std::string::npos)
        << "said more than once: " << printed;
    at = 0;
    for (const auto& part : c.said) {
      at = printed.find(part, at);
      EXPECT_NE(at, std::string::npos) << part << " in\n" << printed;
    }
    EXPECT_EQ(printed.find("were not read for masking"), std::string::npos) << printed;
    on_secrets_learnt(nullptr);
    std::fseek(out_, 0, SEEK_END);
  }
}

// Whatever stops the learning, a throw included, ends it: the held lines go out and it is said.
TEST_F(SecretLearning, ALearningThatThrowsStillEnds) {
  db::keystore_force_backend(db::KeystoreBackend::Memory);
  db::start_secret_learning(*app_, {[](shell::App&) -> Result<std::vector<std::string>> {
                              throw std::runtime_error("the cache went away");
                            }});
  ASSERT_EQ(learnt_.get_future().wait_for(5s * kTimeScale), std::future_status::ready);
  EXPECT_TRUE(secrets_learnt());
  logger()->flush();
  const std::string printed = read_stream(out_);
  EXPECT_NE(printed.find("The learning of the stored credentials for masking failed: the cache went away"),
            std::string::npos)
      << printed;
}

// A Secret Service that never answers holds neither the start nor the reading longer than the
// bound (its own D-Bus time-out is 25 s), and says so; but the log's lines stay held, since any of
// them may quote a value not read yet, until the store's values are known.
TEST_F(SecretLearning, AStalledSecretServiceHoldsTheLogButNotTheStartAndSaysSo) {
  StalledBus bus({"org.freedesktop.secrets"});
  SessionBusSwitch on_bus(bus.address());
  build_config().secret_learning_bound = 300ms;
  on_secrets_learnt([] { logger()->flush(); });
  LogCapture said("keystore");  // sees the learning's lines as they are written, held or not

  const auto started = std::chrono::steady_clock::now();
  db::start_secret_learning(*app_);
  EXPECT_LT(std::chrono::steady_clock::now() - started, 100ms * kTimeScale) << "the start waited for the service";
  logger("core")->info("a line written while the secrets are read");
  const std::string reason = "could not be read for masking (the Secret Service did not answer within 300 ms)";
  for (int i = 0; i < 1000 && said.all().find(reason) == std::string::npos; ++i) std::this_thread::sleep_for(5ms);
  const auto took = std::chrono::steady_clock::now() - started;
  EXPECT_NE(said.all().find(reason), std::string::npos) << said.all();
  EXPECT_GE(took, 300ms);
  EXPECT_LT(took, 300ms + 1500ms * kTimeScale);
  EXPECT_GT(bus.calls(), 0);
  logger()->flush();
  EXPECT_FALSE(secrets_learnt());
  EXPECT_EQ(read_stream(out_), "") << "a line went out before the secrets were known";

  // Once they are known (here: the store found in memory by a new learning), the held lines go
  // out, the reason after the line it held.
  db::keystore_force_backend(db::KeystoreBackend::Memory);
  db::start_secret_learning(*app_);
  for (int i = 0; i < 1000 && !secrets_learnt(); ++i) std::this_thread::sleep_for(5ms);
  ASSERT_TRUE(secrets_learnt());
  logger()->flush();
  const std::string printed = read_stream(out_);
  const auto line = printed.find("a line written while the secrets are read\n");
  const auto reason_at = printed.find(reason);
  EXPECT_NE(line, std::string::npos) << printed;
  EXPECT_NE(reason_at, std::string::npos) << printed;
  EXPECT_LT(line, reason_at) << printed;
}

// Polls `done` every 5 ms until it holds or `limit` has passed; answers whether it held.
bool within(std::chrono::milliseconds limit, const std::function<bool()>& done) {
  const auto until = std::chrono::steady_clock::now() + limit;
  while (!done()) {
    if (std::chrono::steady_clock::now() >= until) return false;
    std::this_thread::sleep_for(5ms);
  }
  return true;
}

std::vector<FakeSecretItem> tokens(std::size_t count, const std::string& kind) {
  std::vector<FakeSecretItem> items;
  for (std::size_t i = 0; i < count; ++i)
    items.push_back(
        {"mcp." + kind + "-" + std::to_string(i) + ".token", "fake-" + kind + "-token-" + std::to_string(8000 + i)});
  return items;
}

// A keyring locked at the start and unlocked later, whose service then does not answer the first
// reading of the unlocked entries within the bound: those are read at the next look, so that their
// values are masked and the store counts as read (tool servers waiting for their keys start).
TEST_F(SecretLearning, EntriesUnlockedButNotReadInTimeAreReadAtTheNextLook) {
  const auto items = tokens(5, "unlocked");
  FakeSecretService service(items);
  service.set_locked(true);
  SessionBusSwitch on_bus(service.address());
  build_config().secret_learning_bound = 300ms;  // also the pause between looks
  LogCapture said("keystore");
  auto masked = [&] {
    return std::all_of(items.begin(), items.end(),
                       [](const auto& item) { return mask_known_secrets(item.value) == kKnownSecretMask; });
  };
  db::start_secret_learning(*app_);
  // The locked entries are said, and the held lines go out with that.
  ASSERT_EQ(learnt_.get_future().wait_for(5s * kTimeScale), std::future_status::ready);
  EXPECT_NE(said.all().find("The keyring is locked: 5 stored credential(s) cannot be read"), std::string::npos)
      << said.all();
  EXPECT_FALSE(db::keystore_read_yet());
  EXPECT_FALSE(masked());

  service.hold("GetSecret", static_cast<int>(items.size()));  // the first reading after the unlock
  service.set_locked(false);
  EXPECT_TRUE(within(10s * kTimeScale, [&] { return db::keystore_read_yet() && masked(); })) << said.all();
  EXPECT_EQ(service.held(), items.size()) << "the first reading after the unlock was answered";
  EXPECT_NE(said.all().find("info The keyring was unlocked: the stored credentials are masked from now on"),
            std::string::npos)
      << said.all();
}

// A service that goes away between two batches of a reading: every entry not read yet is left, and
// said, each once.
TEST_F(SecretLearning, EntriesLeftWhenTheServiceGoesBetweenBatchesAreCountedOnce) {
  const auto items = tokens(db::keyring::kBatch + 4, "gone");
  FakeSecretService service(items);
  SessionBusSwitch on_bus(service.address());
  build_config().secret_learning_bound = 5s * kTimeScale;  // not what cuts this reading
  LogCapture said("keystore");
  service.hold("GetSecret", static_cast<int>(db::keyring::kBatch));  // the first batch's values
  db::start_secret_learning(*app_);
  ASSERT_TRUE(within(5s * kTimeScale, [&] { return service.held() == db::keyring::kBatch; }));
  service.release_name();
  // Answered once the store has seen the name go, so that the next batch finds it gone.
  ASSERT_TRUE(within(5s * kTimeScale, [] { return db::keyring::service_owner() == std::string(); }));
  service.answer_held();
  ASSERT_TRUE(within(5s * kTimeScale, [&] { return said.all().find("were not read") != std::string::npos; }))
      << said.all();
  EXPECT_NE(said.all().find("warning 4 stored credential(s) were not read for masking (the Secret Service went away)"),
            std::string::npos)
      << said.all();
  for (std::size_t i = 0; i < items.size(); ++i)
    EXPECT_EQ(mask_known_secrets(items[i].value) == kKnownSecretMask, i < db::keyring::kBatch) << items[i].name;
  EXPECT_FALSE(secrets_learnt());
}

// A caller whose bound was spent before it asked (on the wait for the credential migration, say)
// fails without waiting, but does not make the service count as silent: the next caller waits for
// the opening under way and gets the service once it answers.
TEST_F(SecretLearning, ACallerOutOfTimeBeforeItAsksLeavesTheServiceToTheNext) {
  FakeSecretService service(tokens(1, "opened"));
  SessionBusSwitch on_bus(service.address());
  build_config().secret_learning_bound = 5s * kTimeScale;  // not reached: the service answers
  service.hold("OpenSession", 1);
  auto late = db::keyring::open_service(std::chrono::steady_clock::now());
  ASSERT_FALSE(late.ok());
  auto next = std::async(std::launch::async, [] { return db::keyring::open_service(db::keyring::bound_from_now()); });
  ASSERT_TRUE(within(5s * kTimeScale, [&] { return service.held() == 1; }));
  service.answer_held();
  auto opened = next.get();
  ASSERT_TRUE(opened.ok()) << opened.error();
  EXPECT_NE(opened->service, nullptr);
}

// The settings page asks where keys are kept and which are stored, and a tool server's switch which
// of its keys are: a service that never answers gives each an error within the bound, not a wait of
// the D-Bus time-out nor keys claimed absent.
TEST_F(SecretLearning, AStalledSecretServiceFailsThePageCommandsWithinTheBound) {
  StalledBus bus({"org.freedesktop.secrets"});
  SessionBusSwitch on_bus(bus.address());
  build_config().secret_learning_bound = 300ms;
  const struct {
    const char* name;
    core::CommandFn fn;
    nlohmann::json args;
  } commands[] = {
      {"credential_store_status", db::cmd_credential_store_status, nlohmann::json::object()},
      {"get_cloud_providers", cloud::cmd_get_cloud_providers, nlohmann::json::object()},
      {"mcp_check_credentials", mcp::cmd_mcp_check_credentials, {{"serverId", "github"}, {"keys", {"TOKEN", "OTHER"}}}},
  };
  for (const auto& [name, fn, args] : commands) {
    const auto started = std::chrono::steady_clock::now();
    auto answer = call_handler(app_, fn, name, args);
    const auto took = std::chrono::steady_clock::now() - started;
    ASSERT_FALSE(answer.ok()) << name << ": " << answer->dump();
    EXPECT_NE(answer.error().find("the Secret Service did not answer within 300 ms"), std::string::npos)
        << name << ": " << answer.error();
    EXPECT_LT(took, 300ms + 1500ms * kTimeScale) << name;
  }
  EXPECT_GT(bus.calls(), 0);
}

// Once a reading has found every entry, the settings page's list of which providers hold a key is
// answered from it: 600 entries cost no call to the Secret Service.
TEST_F(SecretLearning, OnceTheStoreIsReadItsNamesAreAnsweredWithoutAskingItAgain) {
  std::vector<FakeSecretItem> items;
  for (int i = 0; i < 600; ++i)
    items.push_back({"mcp.crm-" + std::to_string(i) + ".token", "fake-many-" + std::to_string(i)});
  items.push_back({"cloud.openai.api_key", "fake-openai-key-0600"});
  FakeSecretService service(std::move(items));
  SessionBusSwitch on_bus(service.address());
  EXPECT_FALSE(db::keystore_read_yet());
  db::start_secret_learning(*app_);
  ASSERT_EQ(learnt_.get_future().wait_for(10s * kTimeScale), std::future_status::ready);
  ASSERT_TRUE(db::keystore_read_yet());
  const std::size_t asked = service.calls().size();
  auto providers = call_handler(app_, cloud::cmd_get_cloud_providers, "get_cloud_providers");
  ASSERT_TRUE(providers.ok()) << providers.error();
  for (const auto& p : *providers) EXPECT_EQ(p["configured"], p["id"] == "openai") << p.dump();
  EXPECT_EQ(service.calls().size(), asked) << "the store was asked again";
}

TEST_F(SecretLearning, WithoutASessionBusItSaysThatNoCredentialStoreRuns) {
  const char* old = std::getenv("DBUS_SESSION_BUS_ADDRESS");
  const std::optional<std::string> saved_bus = old ? std::optional<std::string>(old) : std::nullopt;
  ::setenv("DBUS_SESSION_BUS_ADDRESS", ("unix:path=" + (home_.root() / "no-bus").string()).c_str(), 1);
  db::keystore_force_backend(std::nullopt);
  secret_service_disconnect();
  db::start_secret_learning(*app_);
  ASSERT_EQ(learnt_.get_future().wait_for(5s * kTimeScale), std::future_status::ready);
  logger()->flush();
  const std::string printed = read_stream(out_);
  EXPECT_NE(printed.find("No credential store is running (no session bus: "), std::string::npos) << printed;
  EXPECT_EQ(printed.find("could not be read for masking"), std::string::npos) << printed;
  secret_service_disconnect();
  if (saved_bus)
    ::setenv("DBUS_SESSION_BUS_ADDRESS", saved_bus->c_str(), 1);
  else
    ::unsetenv("DBUS_SESSION_BUS_ADDRESS");
}

// A call waiting on a Secret Service that never answers, and the store's own threads (the owner
// of the proxy, the learning), end as soon as the quit begins, well before their bound: nothing
// of them waits for a timer to notice it. In a fresh process: the quit signal lasts for the process.
TEST(SecretLearningQuit, TheStoresThreadsAndCallsEndAtTheQuit) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        bool ended = false;
        {
          StalledBus bus({"org.freedesktop.secrets"});  // gone before the exit, with its daemon
          SessionBusSwitch on_bus(bus.address());
          build_config().secret_learning_bound = std::chrono::seconds(20);
          TempDataHome home;
          auto app = make_app();
          db::start_secret_learning(*app);
          std::thread reader([] { (void)db::keystore_read("cloud.openai.api_key"); });
          for (int i = 0; i < 400 && bus.calls() == 0; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(5));
          std::this_thread::sleep_for(std::chrono::milliseconds(100));  // the calls are waiting
          const auto started = std::chrono::steady_clock::now();
          lifetime::begin_quit();
          reader.join();
          const std::size_t left = lifetime::join_threads(started + std::chrono::seconds(5));
          ended = bus.calls() > 0 && left == 0 && std::chrono::steady_clock::now() - started < std::chrono::seconds(2);
        }
        std::_Exit(ended ? 0 : 1);
      },
      ::testing::ExitedWithCode(0), "");
}

}  // namespace
}  // namespace orlo::testing
