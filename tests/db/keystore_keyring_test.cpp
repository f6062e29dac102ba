// Runs against a real Secret Service: a gnome-keyring daemon in a private D-Bus session.
// Skipped unless ORLO_KEYRING_TEST=1, so that no other run touches a user's keyring:
//   dbus-run-session -- bash -c 'export XDG_DATA_HOME=$(mktemp -d); echo -n throwaway |
//     gnome-keyring-daemon --unlock --components=secrets --daemonize >/dev/null;
//     ORLO_KEYRING_TEST=1 ./build/orlo_tests --gtest_filter=KeyringReal*'
#include <gtest/gtest.h>
#include <libsecret/secret.h>
#include <signal.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <future>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "cloud/commands.hpp"
#include "core/log_output.hpp"
#include "db/commands.hpp"
#include "db/keystore.hpp"
#include "db/keystore_learning.hpp"
#include "db/keystore_service.hpp"
#include "db/settings_test_support.hpp"
#include "mcp/commands.hpp"
#include "support/invoke.hpp"
#include "support/read_back.hpp"
#include "support/session_bus_switch.hpp"
#include "support/time_scale.hpp"
#include "util/build_config.hpp"
#include "util/log.hpp"
#include "util/secrets/known_secrets.hpp"
#include "util/secrets/telemetry_scrub.hpp"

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
    on_secrets_learnt(nullptr);
    build_config() = saved_;
    for (const char* name : kEntries) db::keystore_delete(name);
    if (app_) (void)shell::flush_all(*app_);
    app_.reset();
  }
  shell::Store& settings() { return **shell::open_store(*app_, "settings.json"); }

  // Starts the learning at start as after a restart, and waits for its end.
  void learn() {
    forget_known_secrets();
    std::promise<void> learnt;
    on_secrets_learnt([&] { learnt.set_value(); });
    db::start_secret_learning(*app_);
    ASSERT_EQ(learnt.get_future().wait_for(std::chrono::seconds(10) * kTimeScale), std::future_status::ready);
    on_secrets_learnt(nullptr);
  }

  static constexpr const char* kEntries[] = {"auth.access_token",    "auth.refresh_token",  "cloud.openai.api_key",
                                             "cloud.gemini.api_key", "mcp.orlo-test.token", "mcp.orlo-test.binary"};
  BuildConfig saved_ = build_config();
  TempDataHome home_;
  std::shared_ptr<shell::App> app_ = make_app();
};

// Polls `done` every 5 ms until it holds or `limit` has passed; answers whether it held.
bool within(std::chrono::milliseconds limit, const std::function<bool()>& done) {
  const auto until = std::chrono::steady_clock::now() + limit;
  while (!done()) {
    if (std::chrono::steady_clock::now() >= until) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return true;
}

// A session bus of its own at a fixed address, ended and started again there as a session that
// restarts its bus does, with a keyring daemon on it holding its entries in one folder throughout.
class RestartableBus {
 public:
  explicit RestartableBus(std::filesystem::path dir) : dir_(std::move(dir)) {
    std::filesystem::create_directories(dir_ / "data");
    std::filesystem::create_directories(dir_ / "run");
    std::filesystem::permissions(dir_ / "run", std::filesystem::perms::owner_all);
    std::ofstream(dir_ / "bus.conf")
        << "<!DOCTYPE busconfig PUBLIC \"-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN\"\n"
           " \"http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd\">\n"
           "<busconfig><type>session</type><listen>unix:path="
        << (dir_ / "bus").string()
        << "</listen><auth>EXTERNAL</auth><policy context=\"default\"><allow send_destination=\"*\" "
           "eavesdrop=\"true\"/><allow eavesdrop=\"true\"/><allow own=\"*\"/></policy></busconfig>\n";
  }
  ~RestartableBus() { stop(); }
  std::string address() const { return "unix:path=" + (dir_ / "bus").string(); }

  // The bus, then the keyring daemon on it, unlocked: true once the daemon holds its name.
  bool start() {
    const std::string prefix = "XDG_DATA_HOME='" + (dir_ / "data").string() + "' XDG_RUNTIME_DIR='" +
                               (dir_ / "run").string() + "' DBUS_SESSION_BUS_ADDRESS='" + address() + "' ";
    std::filesystem::remove(dir_ / "bus");
    if (std::system(("dbus-daemon --config-file='" + (dir_ / "bus.conf").string() + "' --fork >/dev/null").c_str()) != 0)
      return false;
    if (std::system(("echo -n throwaway | " + prefix +
                     "gnome-keyring-daemon --unlock --components=secrets --daemonize >/dev/null 2>&1")
                        .c_str()) != 0)
      return false;
    for (int i = 0; i < 400; ++i) {
      if (std::system(("DBUS_SESSION_BUS_ADDRESS='" + address() +
                       "' timeout 2 dbus-send --session --print-reply --dest=org.freedesktop.DBus /org/freedesktop/DBus "
                       "org.freedesktop.DBus.NameHasOwner string:org.freedesktop.secrets 2>/dev/null | grep -q true")
                          .c_str()) == 0)
        return (keyring_pid_ = pid_of("org.freedesktop.secrets")) > 0 && (bus_pid_ = pid_of("org.freedesktop.DBus")) > 0;
      std::this_thread::sleep_for(std::chrono::milliseconds(25));
    }
    return false;
  }
  // Ends the bus at once, as a session that restarts it does, and the keyring daemon that was on it.
  void stop() {
    for (pid_t* pid : {&bus_pid_, &keyring_pid_}) {
      if (*pid > 0) ::kill(*pid, SIGKILL);
      *pid = 0;
    }
  }

 private:
  // The process that holds `name` on the bus (the bus itself for org.freedesktop.DBus).
  pid_t pid_of(const std::string& name) const {
    const std::string cmd = "DBUS_SESSION_BUS_ADDRESS='" + address() +
                            "' timeout 2 dbus-send --session --print-reply --dest=org.freedesktop.DBus /org/freedesktop/DBus "
                            "org.freedesktop.DBus.GetConnectionUnixProcessID string:" + name;
    std::string out;
    if (FILE* p = ::popen(cmd.c_str(), "r")) {
      char buf[256];
      while (std::fgets(buf, sizeof buf, p)) out += buf;
      ::pclose(p);
    }
    const auto at = out.find("uint32 ");
    return at == std::string::npos ? 0 : static_cast<pid_t>(std::atol(out.c_str() + at + 7));
  }

  std::filesystem::path dir_;
  pid_t bus_pid_ = 0;
  pid_t keyring_pid_ = 0;
};

// First of the suite: calls that a stopped daemon never answered (later tests) keep GIO's shared
// connection to the script's bus, which the store would then be handed instead of this test's.
// The session bus restarting does not end the program: the log says why the store is away, the
// store says it is unavailable (never that nothing is stored), and it follows the new bus: the
// Secret Service there is read anew, and reads and saves work again.
TEST_F(KeyringReal, TheStoreFollowsASessionBusThatRestarted) {
  using namespace std::chrono_literals;
  const auto bound = 400ms;
  build_config().secret_learning_bound = bound;
  RestartableBus bus(home_.root() / "restartable-bus");
  ASSERT_TRUE(bus.start());
  {
    SessionBusSwitch on_bus(bus.address());
    const std::string key = "fake-openai-key-bus-0001";
    ASSERT_TRUE(db::keystore_set("cloud.openai.api_key", key).ok());
    learn();
    ASSERT_EQ(mask_known_secrets(key), kKnownSecretMask);
    LogCapture log("keystore");

    bus.stop();
    ASSERT_TRUE(within(10s, [&] { return log.all().find("The session bus closed") != std::string::npos; }))
        << log.all();
    // Still here: the bus closing raised no SIGTERM. The store says where its entries are.
    auto status = call_handler(app_, db::cmd_credential_store_status, "credential_store_status");
    ASSERT_FALSE(status.ok()) << status->dump();
    EXPECT_NE(status.error().find("the session bus closed"), std::string::npos) << status.error();
    auto names = db::keystore_stored_names();
    ASSERT_FALSE(names.ok()) << names->size() << " names while the bus is away";

    forget_known_secrets();  // what is learnt from the new bus must come from it
    ASSERT_TRUE(bus.start());
    const auto back = std::chrono::steady_clock::now();
    EXPECT_TRUE(within(10s, [&] { return mask_known_secrets(key) == kKnownSecretMask; })) << log.all();
    EXPECT_LT(std::chrono::steady_clock::now() - back, 2 * bound + 1s * kTimeScale) << log.all();
    EXPECT_NE(log.all().find("The session bus is back"), std::string::npos) << log.all();
    auto read = db::keystore_read("cloud.openai.api_key");
    ASSERT_TRUE(read.ok()) << read.error();
    EXPECT_EQ(*read, key);
    ASSERT_TRUE(db::keystore_set("cloud.gemini.api_key", "fake-gemini-key-bus-0002").ok());
    status = call_handler(app_, db::cmd_credential_store_status, "credential_store_status");
    ASSERT_TRUE(status.ok()) << status.error();
    EXPECT_EQ((*status)["state"], "persistent");
  }
  bus.stop();
}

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

// The keyring the entries go to, locked as a screen lock or a start without the login password
// leaves it, and unlocked with its password as the login would, without a prompt.
class DefaultKeyring {
 public:
  DefaultKeyring() {
    GError* err = nullptr;
    service_ = secret_service_get_sync(SECRET_SERVICE_NONE, nullptr, &err);
    if (service_)
      collection_ =
          secret_collection_for_alias_sync(service_, SECRET_COLLECTION_DEFAULT, SECRET_COLLECTION_NONE, nullptr, &err);
    if (err) g_error_free(err);
  }
  ~DefaultKeyring() {
    unlock();  // the other tests need it open
    if (collection_) g_object_unref(collection_);
    if (service_) g_object_unref(service_);
  }
  bool lock() {
    if (!collection_) return false;
    GList* objects = g_list_append(nullptr, collection_);
    const gint locked = secret_service_lock_sync(service_, objects, nullptr, nullptr, nullptr);
    g_list_free(objects);
    return locked == 1;
  }
  // Through the keyring daemon's own interface for this, over a session of plain transfer.
  bool unlock() {
    if (!collection_) return false;
    GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
    if (!bus) return false;
    bool ok = false;
    GVariant* opened = g_dbus_connection_call_sync(
        bus, "org.freedesktop.secrets", "/org/freedesktop/secrets", "org.freedesktop.Secret.Service", "OpenSession",
        g_variant_new("(sv)", "plain", g_variant_new_string("")), G_VARIANT_TYPE("(vo)"), G_DBUS_CALL_FLAGS_NONE, 5000,
        nullptr, nullptr);
    if (opened) {
      GVariant* output = nullptr;
      const char* session = nullptr;
      g_variant_get(opened, "(v&o)", &output, &session);
      static constexpr char kPassword[] = "throwaway";
      GVariant* secret = g_variant_new(
          "(o@ay@ays)", session, g_variant_new_fixed_array(G_VARIANT_TYPE_BYTE, "", 0, 1),
          g_variant_new_fixed_array(G_VARIANT_TYPE_BYTE, kPassword, sizeof kPassword - 1, 1), "text/plain");
      GVariant* done = g_dbus_connection_call_sync(
          bus, "org.freedesktop.secrets", "/org/freedesktop/secrets",
          "org.gnome.keyring.InternalUnsupportedGuiltRiddenInterface", "UnlockWithMasterPassword",
          g_variant_new("(o@(oayays))", g_dbus_proxy_get_object_path(G_DBUS_PROXY(collection_)), secret), nullptr,
          G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, nullptr);
      ok = done != nullptr;
      if (done) g_variant_unref(done);
      g_variant_unref(output);
      g_variant_unref(opened);
    }
    g_object_unref(bus);
    return ok;
  }

 private:
  SecretService* service_ = nullptr;
  SecretCollection* collection_ = nullptr;
};

// A keyring locked at start: said once, shown to the page, its keys listed as stored, and its
// entries learnt for masking as soon as it is unlocked.
TEST_F(KeyringReal, ALockedKeyringIsSaidAndItsEntriesLearntOnceUnlocked) {
  const std::string key = "fake-openai-key-locked-0001";
  ASSERT_TRUE(db::keystore_set("cloud.openai.api_key", key).ok());
  ASSERT_TRUE(db::keystore_set("mcp.orlo-test.token", "fake-tool-token-0001").ok());
  db::keystore_force_backend(std::nullopt);  // as at a start: no value held yet
  DefaultKeyring keyring;
  ASSERT_TRUE(keyring.lock());
  build_config().secret_learning_bound = std::chrono::milliseconds(500);  // also the pause between looks
  LogCapture log("keystore");
  learn();
  EXPECT_NE(log.all().find("The keyring is locked: 2 stored credential(s) cannot be read"), std::string::npos)
      << log.all();
  EXPECT_EQ(mask_known_secrets(key), key);  // not known yet, and said so

  auto status = call_handler(app_, db::cmd_credential_store_status, "credential_store_status");
  ASSERT_TRUE(status.ok()) << status.error();
  EXPECT_EQ(*status, (json{{"persistent", true}, {"state", "locked"}}));
  auto providers = call_handler(app_, cloud::cmd_get_cloud_providers, "get_cloud_providers");
  ASSERT_TRUE(providers.ok()) << providers.error();
  EXPECT_EQ((*providers)[1], (json{{"id", "openai"}, {"configured", true}, {"model", ""}}));
  // A tool server's stored key is not said to be missing: the keyring is.
  const json check_args = {{"serverId", "orlo-test"}, {"keys", {"token", "other"}}};
  auto present = call_handler(app_, mcp::cmd_mcp_check_credentials, "mcp_check_credentials", check_args);
  ASSERT_FALSE(present.ok()) << present->dump();
  EXPECT_EQ(present.error(), "The keyring is locked: the stored keys cannot be read until it is unlocked");

  ASSERT_TRUE(keyring.unlock());
  for (int i = 0; i < 400 && mask_known_secrets(key) == key; ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(25));
  EXPECT_EQ(mask_known_secrets(key), "[redacted]");
  for (int i = 0; i < 400 && log.all().find("The keyring was unlocked") == std::string::npos; ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(25));
  EXPECT_NE(log.all().find("info The keyring was unlocked: the stored credentials are masked from now on"),
            std::string::npos)
      << log.all();
  status = call_handler(app_, db::cmd_credential_store_status, "credential_store_status");
  ASSERT_TRUE(status.ok()) << status.error();
  EXPECT_EQ((*status)["state"], "persistent");
  present = call_handler(app_, mcp::cmd_mcp_check_credentials, "mcp_check_credentials", check_args);
  ASSERT_TRUE(present.ok()) << present.error();
  EXPECT_EQ(*present, json::array({"token"}));
}

// Our entries' schema, as another client of the keyring writes them.
const SecretSchema kOurSchema = {
    "ca.vantel.OrloDesktop.Credential",
    SECRET_SCHEMA_NONE,
    {{"service", SECRET_SCHEMA_ATTRIBUTE_STRING},
     {"account", SECRET_SCHEMA_ATTRIBUTE_STRING},
     {nullptr, SECRET_SCHEMA_ATTRIBUTE_STRING}},
};

// The session's gnome-keyring daemon, killed as a crash would end it and started again on the same
// keyring folder, unlocked, as a login or a password manager reopened would start it.
class KeyringDaemon {
 public:
  static bool running() {
    GVariant* r = call("NameHasOwner", G_VARIANT_TYPE("(b)"));
    if (!r) return false;
    gboolean owned = FALSE;
    g_variant_get(r, "(b)", &owned);
    g_variant_unref(r);
    return owned;
  }
  // Whether the bus starts a daemon when a client asks for the name.
  static bool activatable() {
    GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
    if (!bus) return false;
    GVariant* r = g_dbus_connection_call_sync(bus, "org.freedesktop.DBus", "/org/freedesktop/DBus",
                                              "org.freedesktop.DBus", "ListActivatableNames", nullptr,
                                              G_VARIANT_TYPE("(as)"), G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, nullptr);
    g_object_unref(bus);
    if (!r) return false;
    GVariantIter* names = nullptr;
    const gchar* name = nullptr;
    bool found = false;
    g_variant_get(r, "(as)", &names);
    while (g_variant_iter_loop(names, "&s", &name)) found = found || std::string(name) == "org.freedesktop.secrets";
    g_variant_iter_free(names);
    g_variant_unref(r);
    return found;
  }
  static pid_t pid() {
    GVariant* r = call("GetConnectionUnixProcessID", G_VARIANT_TYPE("(u)"));
    if (!r) return 0;
    guint32 pid = 0;
    g_variant_get(r, "(u)", &pid);
    g_variant_unref(r);
    return static_cast<pid_t>(pid);
  }
  static bool kill() {
    const pid_t daemon = pid();
    if (daemon == 0 || ::kill(daemon, SIGKILL) != 0) return false;
    // On a bus that starts one on demand, a client's next call may have started another already.
    return until([daemon] { return !running() || pid() != daemon; });
  }
  // The daemon stopped while this lives, as a frozen keyring looks to its clients.
  class Frozen {
   public:
    Frozen() : pid_(pid()) {
      if (pid_ != 0 && ::kill(pid_, SIGSTOP) != 0) pid_ = 0;
    }
    ~Frozen() {
      if (pid_ != 0) ::kill(pid_, SIGCONT);
    }
    Frozen(const Frozen&) = delete;
    Frozen& operator=(const Frozen&) = delete;
    bool ok() const { return pid_ != 0; }

   private:
    pid_t pid_;
  };
  static bool start() {
    const char* data = std::getenv("ORLO_KEYRING_DATA");
    if (!data) return false;
    const std::string command = "echo -n throwaway | XDG_DATA_HOME='" + std::string(data) +
                                "' gnome-keyring-daemon --replace --unlock --components=secrets --daemonize "
                                ">/dev/null 2>&1";
    if (std::system(command.c_str()) != 0) return false;
    return until([] { return running(); });
  }

 private:
  static GVariant* call(const char* method, const GVariantType* type) {
    GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
    if (!bus) return nullptr;
    GVariant* r = g_dbus_connection_call_sync(bus, "org.freedesktop.DBus", "/org/freedesktop/DBus",
                                              "org.freedesktop.DBus", method,
                                              g_variant_new("(s)", "org.freedesktop.secrets"), type,
                                              G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, nullptr);
    g_object_unref(bus);
    return r;
  }
  template <typename F>
  static bool until(F done) {
    for (int i = 0; i < 400; ++i) {
      if (done()) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(25));
    }
    return false;
  }
};

// The Secret Service killed and started again, started only after the program, or its keyring
// unlocked a while after the start: every stored value is learnt anew within the bound, so an
// upload quoting them carries none, and the store answers from the service that runs now (its
// entries listed, never an empty list while it is away, a tool server's keys found, reads and
// saves working).
TEST_F(KeyringReal, TheStoreFollowsTheSecretServiceAwayAndBack) {
  using namespace std::chrono_literals;
  enum class How { UnlockedLater, Restarted, StartedLate };
  struct Case {
    const char* what;
    How how;
  };
  const Case cases[] = {
      {"the keyring unlocked after a few looks", How::UnlockedLater},
      {"the daemon killed and started again", How::Restarted},
      {"the daemon started after the program", How::StartedLate},
  };
  constexpr int kStored = 40;
  auto name = [](int i) { return "mcp.orlo-test-" + std::to_string(i) + ".token"; };
  auto value = [](int i) { return "fake-followed-token-" + std::to_string(31000 + i); };
  for (int i = 0; i < kStored; ++i) ASSERT_TRUE(db::keystore_set(name(i), value(i)).ok());
  auto leaked = [&] {
    std::string upload = "{\"error\":\"tool server refused";
    for (int i = 0; i < kStored; ++i) upload += " " + value(i);
    upload = secrets::scrub_telemetry_text(upload + "\"}");
    int count = 0;
    for (int i = 0; i < kStored; ++i) count += upload.find(value(i)) != std::string::npos;
    return count;
  };
  const auto bound = 400ms;
  build_config().secret_learning_bound = bound;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    LogCapture log("keystore");
    std::chrono::steady_clock::time_point back;
    if (c.how == How::UnlockedLater) {
      secret_service_disconnect();  // the test's own proxy may be of a daemon an earlier case ended
      DefaultKeyring keyring;
      ASSERT_TRUE(keyring.lock());
      db::keystore_force_backend(std::nullopt);
      learn();
      EXPECT_EQ(leaked(), kStored);
      // The unlock comes after several looks at the locked keyring: the looks must not thin out.
      std::this_thread::sleep_for(bound * 6);
      ASSERT_TRUE(keyring.unlock());
      back = std::chrono::steady_clock::now();
    } else {
      if (c.how == How::Restarted) {
        learn();
        EXPECT_EQ(leaked(), 0);
        ASSERT_TRUE(KeyringDaemon::kill());
        forget_known_secrets();  // what was learnt from the daemon that went must come back from the new one
      } else {
        ASSERT_TRUE(KeyringDaemon::kill());
        db::keystore_force_backend(std::nullopt);  // as at a start
        learn();
      }
      // Away, on a bus that starts no daemon on demand (on Debian's, one started so answers for
      // itself): a store that kept its entries in the service says it cannot list them rather than
      // none (once its watch has seen the service go), and one that found no service at its start
      // says that it has not been read yet, not that it keeps keys in memory, nor that none are
      // stored.
      if (!KeyringDaemon::activatable()) {
        if (c.how == How::Restarted) {
          auto names = db::keystore_stored_names();
          for (int i = 0; i < 200 && names.ok(); ++i) {
            std::this_thread::sleep_for(10ms);
            names = db::keystore_stored_names();
          }
          ASSERT_FALSE(names.ok()) << names->size() << " names while the daemon is away";
          EXPECT_NE(names.error().find("the Secret Service is not running"), std::string::npos) << names.error();
        } else {
          auto status = call_handler(app_, db::cmd_credential_store_status, "credential_store_status");
          ASSERT_TRUE(status.ok()) << status.error();
          EXPECT_EQ(*status, (json{{"persistent", false}, {"state", "unread"}}));
          const struct {
            const char* what;
            core::CommandFn fn;
            json args;
          } commands[] = {{"get_cloud_providers", cloud::cmd_get_cloud_providers, json::object()},
                          {"mcp_check_credentials",
                           mcp::cmd_mcp_check_credentials,
                           {{"serverId", "orlo-test-7"}, {"keys", {"token"}}}}};
          for (const auto& [what, fn, args] : commands) {
            auto answer = call_handler(app_, fn, what, args);
            ASSERT_FALSE(answer.ok()) << what << ": " << answer->dump();
            EXPECT_NE(answer.error().find("the credential store has not been read yet"), std::string::npos)
                << what << ": " << answer.error();
          }
        }
      }
      ASSERT_TRUE(KeyringDaemon::start());
      back = std::chrono::steady_clock::now();
    }
    while (leaked() > 0 && std::chrono::steady_clock::now() - back < 10s)
      std::this_thread::sleep_for(10ms);
    const auto took = std::chrono::steady_clock::now() - back;
    EXPECT_EQ(leaked(), 0) << log.all();
    EXPECT_LT(took, bound + 1s * kTimeScale) << log.all();

    auto names = db::keystore_stored_names();
    ASSERT_TRUE(names.ok()) << names.error();
    for (int i = 0; i < kStored; ++i) EXPECT_TRUE(names->contains(name(i))) << name(i);
    const json check_args = {{"serverId", "orlo-test-7"}, {"keys", {"token", "other"}}};
    auto present = call_handler(app_, mcp::cmd_mcp_check_credentials, "mcp_check_credentials", check_args);
    ASSERT_TRUE(present.ok()) << present.error();
    EXPECT_EQ(*present, json::array({"token"}));
    auto read = db::keystore_read(name(3));
    ASSERT_TRUE(read.ok()) << read.error();
    EXPECT_EQ(*read, value(3));
    ASSERT_TRUE(db::keystore_set("mcp.orlo-test.token", "fake-saved-after-return-0001").ok());
    EXPECT_EQ(db::keystore_get("mcp.orlo-test.token"), "fake-saved-after-return-0001");
    auto status = call_handler(app_, db::cmd_credential_store_status, "credential_store_status");
    ASSERT_TRUE(status.ok()) << status.error();
    EXPECT_EQ(*status, (json{{"persistent", true}, {"state", "persistent"}}));
  }
  secret_service_disconnect();
  for (int i = 0; i < kStored; ++i) db::keystore_delete(name(i));
}

// A key read once is not waited for again: with the daemon stopped (as a frozen keyring looks to
// its clients) a cloud turn's key is answered at once. What it answers follows the store: a key
// saved since is the new one, a deleted one is gone, and after the daemon comes back holding
// another value, that value.
TEST_F(KeyringReal, AKeyReadOnceIsNotWaitedForAgain) {
  using namespace std::chrono_literals;
  build_config().secret_learning_bound = 400ms;
  const std::string first = "fake-openai-key-frozen-0001";
  ASSERT_TRUE(db::keystore_set("cloud.openai.api_key", first).ok());
  ASSERT_TRUE(db::keystore_set("cloud.gemini.api_key", "fake-gemini-key-frozen-0002").ok());
  db::keystore_force_backend(std::nullopt);  // as at a start: nothing read yet
  learn();
  ASSERT_EQ(db::keystore_get("cloud.openai.api_key"), first);
  {
    KeyringDaemon::Frozen frozen;
    ASSERT_TRUE(frozen.ok());
    const auto started = std::chrono::steady_clock::now();
    EXPECT_EQ(db::keystore_get("cloud.openai.api_key"), first);
    EXPECT_EQ(db::keystore_get("cloud.gemini.api_key"), "fake-gemini-key-frozen-0002");  // learnt at start
    EXPECT_LT(std::chrono::steady_clock::now() - started, 100ms * kTimeScale);
  }
  ASSERT_TRUE(db::keystore_set("cloud.openai.api_key", "fake-openai-key-second-0003").ok());
  EXPECT_EQ(db::keystore_get("cloud.openai.api_key"), "fake-openai-key-second-0003");
  db::keystore_delete("cloud.gemini.api_key");
  EXPECT_EQ(db::keystore_get("cloud.gemini.api_key"), std::nullopt);

  // Another client changes the entry; the daemon that comes back after a crash holds that value,
  // and the store answers it.
  const std::string changed = "fake-openai-key-changed-0004";
  secret_service_disconnect();  // the test's own proxy may be of a daemon an earlier test ended
  GError* err = nullptr;
  ASSERT_TRUE(secret_password_store_sync(&kOurSchema, SECRET_COLLECTION_DEFAULT, "changed", changed.c_str(), nullptr,
                                         &err, "service", "orlo-desktop", "account", "cloud.openai.api_key", nullptr))
      << err->message;
  EXPECT_EQ(db::keystore_get("cloud.openai.api_key"), "fake-openai-key-second-0003");  // read once: not asked again
  ASSERT_TRUE(KeyringDaemon::kill());
  ASSERT_TRUE(KeyringDaemon::start());
  secret_service_disconnect();
  const auto back = std::chrono::steady_clock::now();
  while (db::keystore_get("cloud.openai.api_key") != changed && std::chrono::steady_clock::now() - back < 10s)
    std::this_thread::sleep_for(10ms);
  EXPECT_EQ(db::keystore_get("cloud.openai.api_key"), changed);
  EXPECT_LT(std::chrono::steady_clock::now() - back, 400ms + 1s * kTimeScale);
}

// A reading of the stored entries that does not complete lets no held line go: with the daemon
// killed or stopped during the first reading, or stopped before the start, a line quoting every
// stored value waits (as the telemetry does) until a reading completes, and then goes out with
// none of them; a reading left alone lets it go as soon as it ends. A daemon that answers again
// after it was silent is used again: its entries are read, and the store answers from it.
// 600 entries, as a password manager's keyring may hold, so that the first reading lasts long
// enough to be cut: storing and deleting them takes most of this test's time.
TEST_F(KeyringReal, AReadingThatDoesNotCompleteReleasesNothing) {
  using namespace std::chrono_literals;
  enum class Cut { None, Killed, Stopped, StoppedAtStart };
  struct Case {
    const char* what;
    Cut cut;
  };
  const Case cases[] = {
      {"the reading left alone", Cut::None},
      {"the daemon killed during the first reading, then started again", Cut::Killed},
      {"the daemon stopped during the first reading, then resumed", Cut::Stopped},
      {"the daemon stopped before the start, then resumed", Cut::StoppedAtStart},
  };
  constexpr int kStored = 600;
  auto name = [](int i) { return "mcp.orlo-cut-" + std::to_string(i) + ".token"; };
  auto value = [](int i) { return "fake-cut-token-" + std::to_string(52000 + i); };
  for (int i = 0; i < kStored; ++i) ASSERT_TRUE(db::keystore_set(name(i), value(i)).ok());
  std::string quoted = "tool server refused:";
  for (int i = 0; i < kStored; ++i) quoted += " " + value(i);
  auto leaked = [&](const std::string& text) {
    int n = 0;
    for (int i = 0; i < kStored; ++i) n += text.find(value(i)) != std::string::npos;
    return n;
  };
  std::FILE* out = std::tmpfile();
  ASSERT_NE(out, nullptr);
  install_log_output(std::make_shared<core::LogOutput>(std::filesystem::path(), out));
  on_secrets_learnt([] { logger()->flush(); });  // as the log plugin has it
  const auto bound = 1000ms;
  build_config().secret_learning_bound = bound;
  std::chrono::steady_clock::duration whole{};  // of the reading left alone
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    std::fseek(out, 0, SEEK_END);
    const long from = std::ftell(out);
    auto printed = [&] {
      // The log writes to the same stream from other threads: none comes between the look back
      // and the return to the end, where it would write over what is already there.
      ::flockfile(out);
      std::string all = read_stream(out);
      std::fseek(out, 0, SEEK_END);
      ::funlockfile(out);
      const auto at = static_cast<std::size_t>(from);
      return all.size() > at ? all.substr(at) : std::string();
    };
    LogCapture log("keystore");  // sees the learning's lines as they are written, held or not
    forget_known_secrets();
    secret_service_disconnect();  // the test's own proxy may be of a daemon an earlier case ended
    db::keystore_force_backend(std::nullopt);  // as at a start: nothing read yet
    std::optional<KeyringDaemon::Frozen> frozen;
    if (c.cut == Cut::StoppedAtStart) {
      frozen.emplace();
      ASSERT_TRUE(frozen->ok());
    }
    db::start_secret_learning(*app_);
    if (c.cut == Cut::Killed || c.cut == Cut::Stopped) {
      // The first values learnt: the reading is under way.
      ASSERT_TRUE(within(10s, [&] { return mask_known_secrets(quoted) != quoted || secrets_learnt(); }));
      ASSERT_FALSE(secrets_learnt()) << "the reading ended before it could be cut";
      if (c.cut == Cut::Killed) {
        ASSERT_TRUE(KeyringDaemon::kill());
      } else {
        frozen.emplace();
        ASSERT_TRUE(frozen->ok());
      }
    }
    logger("mcp")->warn("{}", quoted);
    if (c.cut != Cut::None) {
      // The reading ends cut off, and says so; nothing goes out, and the telemetry waits.
      ASSERT_TRUE(within(10s, [&] { return log.all().find("for masking") != std::string::npos; })) << log.all();
      EXPECT_FALSE(secrets_learnt());
      EXPECT_FALSE(db::keystore_read_yet());
      EXPECT_EQ(printed(), "");
      if (c.cut == Cut::Killed)
        ASSERT_TRUE(KeyringDaemon::start());
      else
        frozen.reset();
    }
    const auto back = std::chrono::steady_clock::now();
    EXPECT_TRUE(within(10s, [&] { return printed().find("tool server refused:") != std::string::npos; }))
        << "the held line never went out\n" << log.all();
    const auto took = std::chrono::steady_clock::now() - back;
    EXPECT_EQ(leaked(printed()), 0) << log.all();
    // Once it answers again: within a look's pause and a whole reading (the one left alone, in
    // this run, taken twice: a daemon just started reads slower than one warmed up, and a busy
    // machine slows either), far from the next day's look that a reading given up would wait for.
    if (c.cut == Cut::None)
      whole = took;
    else
      EXPECT_LT(took, bound + 2 * whole + 1000ms * kTimeScale) << log.all();
    EXPECT_TRUE(db::keystore_read_yet());
    auto read = db::keystore_read(name(7));
    ASSERT_TRUE(read.ok()) << read.error();
    EXPECT_EQ(*read, value(7));
    auto status = call_handler(app_, db::cmd_credential_store_status, "credential_store_status");
    ASSERT_TRUE(status.ok()) << status.error();
    EXPECT_EQ(*status, (json{{"persistent", true}, {"state", "persistent"}}));
  }
  on_secrets_learnt(nullptr);
  install_log_output(std::make_shared<core::LogOutput>(std::filesystem::path(), nullptr));
  std::fclose(out);
  secret_service_disconnect();
  for (int i = 0; i < kStored; ++i) db::keystore_delete(name(i));
}

// Every call into a Secret Service that does not answer ends within the bound: a read of a value
// not copied yet, a save and a delete, with the daemon stopped, and a read of an entry of a locked
// keyring, whose unlock prompt nobody answers. The store answers again once the daemon does.
TEST_F(KeyringReal, EveryCallIntoTheSecretServiceEndsWithinTheBound) {
  using namespace std::chrono_literals;
  const auto bound = 400ms;
  build_config().secret_learning_bound = bound;
  ASSERT_TRUE(db::keystore_set("cloud.openai.api_key", "fake-openai-key-bounded-0001").ok());
  ASSERT_TRUE(db::keystore_set("cloud.gemini.api_key", "fake-gemini-key-bounded-0002").ok());
  struct Call {
    const char* what;
    std::function<bool()> run;  // whether it answered as it should without the service
  };
  const Call calls[] = {
      {"a read of a value not copied yet", [] { return !db::keystore_read("cloud.openai.api_key").ok(); }},
      {"a save", [] { return !db::keystore_set("auth.access_token", "fake-access-token-bounded-0003").ok(); }},
      {"a delete",
       [] {
         db::keystore_delete("cloud.gemini.api_key");
         return true;
       }},
  };
  for (const char* how : {"the daemon stopped", "the keyring locked"}) {
    SCOPED_TRACE(how);
    const bool stopped = std::string(how) == "the daemon stopped";
    secret_service_disconnect();
    db::keystore_force_backend(std::nullopt);  // nothing copied: every call asks the service
    ASSERT_EQ(db::keystore_backend(), db::KeystoreBackend::SecretService);
    std::optional<KeyringDaemon::Frozen> frozen;
    DefaultKeyring keyring;
    if (stopped) {
      frozen.emplace();
      ASSERT_TRUE(frozen->ok());
    } else {
      ASSERT_TRUE(keyring.lock());
    }
    for (const auto& call : calls) {
      SCOPED_TRACE(call.what);
      const auto started = std::chrono::steady_clock::now();
      if (stopped) {
        EXPECT_TRUE(call.run());
      } else if (std::string(call.what) == "a read of a value not copied yet") {
        // Whatever the prompt that cannot be shown here makes of it, never the locked value.
        auto read = db::keystore_read("cloud.openai.api_key");
        EXPECT_TRUE(!read.ok() || !read->has_value());
      } else {
        continue;
      }
      EXPECT_LT(std::chrono::steady_clock::now() - started, bound + 1500ms * kTimeScale);
    }
    frozen.reset();
    ASSERT_TRUE(keyring.unlock());
  }
  // Answering again, the service is used again.
  const auto back = std::chrono::steady_clock::now();
  std::optional<std::string> read;
  while (!(read = db::keystore_get("cloud.openai.api_key")) && std::chrono::steady_clock::now() - back < 10s)
    std::this_thread::sleep_for(10ms);
  EXPECT_EQ(read, "fake-openai-key-bounded-0001");
  EXPECT_TRUE(db::keystore_set("auth.access_token", "fake-access-token-bounded-0004").ok());
  EXPECT_EQ(db::keystore_get("auth.access_token"), "fake-access-token-bounded-0004");
}

// Entries stored before a start are all learnt, however many, on a bus with dbus-daemon's own
// limits too (the script runs this suite there as well), while other threads use the store as the
// relay of an enabled incoming webhook (it reads the session's token) and the settings page do:
// none of them takes the service away from the others, and none waits the whole bound.
TEST_F(KeyringReal, StoredEntriesAreAllLearntWhileOtherThreadsUseTheStore) {
  struct Case {
    const char* what;
    int stored;
    int rounds;  // starts, each learning every entry again
  };
  const Case cases[] = {{"50 entries, three starts", 50, 3}, {"200 entries", 200, 1}};
  auto name = [](int i) { return "mcp.orlo-test-" + std::to_string(i) + ".token"; };
  auto value = [](int i) { return "fake-stored-token-" + std::to_string(90000 + i); };
  ASSERT_TRUE(db::keystore_set("auth.access_token", "fake-access-token-0001").ok());
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    for (int i = 0; i < c.stored; ++i) ASSERT_TRUE(db::keystore_set(name(i), value(i)).ok());
    for (int round = 0; round < c.rounds; ++round) {
      SCOPED_TRACE("start " + std::to_string(round + 1));
      db::keystore_force_backend(std::nullopt);  // as at a start: nothing decided yet
      LogCapture log("keystore");
      std::atomic<bool> learnt{false};
      std::vector<std::thread> users;
      users.emplace_back([&] {
        while (!learnt) (void)db::keystore_get("auth.access_token");
      });
      users.emplace_back([&] {
        while (!learnt) (void)db::keystore_state();
      });
      learn();
      learnt = true;
      for (auto& user : users) user.join();
      int leaked = 0;
      for (int i = 0; i < c.stored; ++i) leaked += mask_known_secrets(value(i)) != kKnownSecretMask;
      EXPECT_EQ(leaked, 0) << log.all();
      EXPECT_EQ(log.all().find("for masking"), std::string::npos) << log.all();
    }
    for (int i = 0; i < c.stored; ++i) db::keystore_delete(name(i));
  }
}

// Values saved in memory before a Secret Service ran move into it when it appears. While they move,
// one thread reads the entries and another saves half of them anew and deletes the others, those
// the move reaches last first (the learning reads the new service meanwhile): the keyring ends with
// the new values and without the deleted entries, and the store answers the same, run after run.
TEST_F(KeyringReal, SavesAndDeletesDuringTheMoveFromMemoryAreKept) {
  if (KeyringDaemon::activatable()) GTEST_SKIP() << "this bus starts the daemon on demand: memory is never chosen";
  using namespace std::chrono_literals;
  // Long enough that a save beside the move is not given up on a busy machine; one that is
  // given up is said so, and is checked as such below.
  build_config().secret_learning_bound = 2000ms;
  constexpr int kEntries = 100, kRuns = 6;
  std::vector<std::string> names;
  for (int i = 0; i < kEntries; ++i) names.push_back("mcp.orlo-move-" + std::to_string(i) + ".token");
  std::sort(names.begin(), names.end());  // the order the move takes them in
  auto in_keyring = [&](const std::string& name) -> std::optional<std::string> {
    gchar* found = secret_password_lookup_sync(&kOurSchema, nullptr, nullptr, "service", "orlo-desktop", "account",
                                               name.c_str(), nullptr);
    if (!found) return std::nullopt;
    std::string out(found);
    secret_password_free(found);
    return out;
  };
  for (int run = 0; run < kRuns; ++run) {
    SCOPED_TRACE("run " + std::to_string(run + 1));
    auto old_value = [&](int i) { return "fake-in-memory-" + std::to_string(run * 1000 + i); };
    auto new_value = [&](int i) { return "fake-saved-during-move-" + std::to_string(run * 1000 + i); };
    ASSERT_TRUE(KeyringDaemon::kill());
    db::keystore_force_backend(std::nullopt);  // as at a start
    for (int i = 0; i < kEntries; ++i) ASSERT_TRUE(db::keystore_set(names[i], old_value(i)).ok());
    ASSERT_EQ(db::keystore_backend(), db::KeystoreBackend::Memory);
    learn();
    ASSERT_TRUE(KeyringDaemon::start());
    // The store's watch sees the service: the next use of the store moves memory into it.
    for (int i = 0; i < 400 && db::keyring::service_owner().value_or("").empty(); ++i)
      std::this_thread::sleep_for(10ms);
    std::atomic<bool> reading{false}, done{false};
    std::thread reader([&] {
      reading = true;
      (void)db::keystore_backend();  // the first use since the service came: it moves memory into it
      while (!done)
        for (const auto& name : names) (void)db::keystore_read(name);
    });
    while (!reading) std::this_thread::yield();
    std::vector<char> refused(kEntries, 0);  // saves that failed, and said so
    std::thread writer([&] {
      for (int i = kEntries - 1; i >= 0; --i) {
        if (i % 2 == 0)
          refused[i] = !db::keystore_set(names[i], new_value(i)).ok();
        else
          db::keystore_delete(names[i]);
      }
    });
    writer.join();
    // The service has taken memory's place (this call moves what memory holds, if no thread did);
    // a move under way in the reader ends before it does.
    const auto until = std::chrono::steady_clock::now() + 10s * kTimeScale;
    while (db::keystore_backend() != db::KeystoreBackend::SecretService && std::chrono::steady_clock::now() < until)
      std::this_thread::sleep_for(10ms);
    done = true;
    reader.join();
    secret_service_disconnect();  // this test's own lookups go to the daemon that runs now
    int undone = 0, back = 0, answered_wrong = 0, failed = 0;
    for (int i = 0; i < kEntries; ++i) {
      const auto held = in_keyring(names[i]);
      const auto answered = db::keystore_get(names[i]);
      if (refused[i]) {
        // A save given up leaves the entry as it was, or as saved: the store answers what the
        // keyring holds.
        ++failed;
        answered_wrong += answered != held || (held && *held != old_value(i) && *held != new_value(i));
        continue;
      }
      const auto expected = i % 2 == 0 ? std::optional<std::string>(new_value(i)) : std::nullopt;
      if (i % 2 == 0)
        undone += held != expected;
      else
        back += held.has_value();
      answered_wrong += answered != expected;
    }
    EXPECT_LT(failed, kEntries / 8) << "most saves beside the move must go through";
    EXPECT_EQ(undone, 0) << "saves undone by the move";
    EXPECT_EQ(back, 0) << "deletes brought back by the move";
    EXPECT_EQ(answered_wrong, 0) << "the store answers otherwise than the saves and deletes";
  }
  for (const auto& name : names) db::keystore_delete(name);
}

// What a reading of the service found is kept only for the entries no save or delete touched since
// it began: a save made while it ran is what is read after it, a delete stays a delete, and an
// untouched entry is answered from the reading without asking the service.
TEST_F(KeyringReal, AReadingNeverPutsBackAValueOlderThanASave) {
  for (const bool all : {false, true}) {
    SCOPED_TRACE(all ? "everything the service holds" : "some entries");
    ASSERT_TRUE(db::keystore_set("cloud.openai.api_key", "fake-before-save-0001").ok());
    ASSERT_TRUE(db::keystore_set("cloud.gemini.api_key", "fake-before-delete-0002").ok());
    const auto mark = db::keystore_learning::begin_reading();
    ASSERT_TRUE(db::keystore_set("cloud.openai.api_key", "fake-after-save-0003").ok());
    db::keystore_delete("cloud.gemini.api_key");
    db::keystore_learning::keep_read_values(mark,
                                            {{"cloud.openai.api_key", "fake-before-save-0001"},
                                             {"cloud.gemini.api_key", "fake-before-delete-0002"},
                                             {"auth.refresh_token", "fake-read-untouched-0004"}},
                                            all);
    EXPECT_EQ(db::keystore_get("cloud.openai.api_key"), "fake-after-save-0003");
    EXPECT_EQ(db::keystore_get("cloud.gemini.api_key"), std::nullopt);
    EXPECT_EQ(db::keystore_get("auth.refresh_token"), "fake-read-untouched-0004");
    db::keystore_force_backend(std::nullopt);  // the copy let go of
  }
}

}  // namespace
}  // namespace orlo::testing
