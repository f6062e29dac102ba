#include "db/keystore.hpp"

#include <libsecret/secret.h>

#include <atomic>
#include <condition_variable>
#include <map>
#include <memory>
#include <mutex>

#include "db/settings.hpp"
#include "shell/app.hpp"
#include "shell/store.hpp"
#include "util/build_config.hpp"
#include "util/gerror_text.hpp"
#include "util/known_secrets.hpp"
#include "util/lifetime.hpp"
#include "util/log.hpp"
#include "util/result.hpp"

namespace orlo::db {

namespace {

// Our own schema: lookups match it, so entries of other programs never answer for ours.
const SecretSchema kSchema = {
    "ca.vantel.OrloDesktop.Credential",
    SECRET_SCHEMA_NONE,
    {
        {"service", SECRET_SCHEMA_ATTRIBUTE_STRING},
        {"account", SECRET_SCHEMA_ATTRIBUTE_STRING},
        {nullptr, SECRET_SCHEMA_ATTRIBUTE_STRING},
    },
};

struct GErrorFree {
  void operator()(GError* e) const { g_error_free(e); }
};
using ErrorPtr = std::unique_ptr<GError, GErrorFree>;

enum class Choice { Undecided, SecretService, Memory };

struct Backend {
  std::mutex mu;
  Choice choice = Choice::Undecided;  // guarded by mu
};
Backend& backend() {
  static Backend* b = new Backend();  // used by tasks that may outlive static destruction
  return *b;
}

// The fallback store, for the life of the process.
struct MemoryStore {
  std::mutex mu;
  std::map<std::string, std::string, std::less<>> entries;  // guarded by mu
};
MemoryStore& memory() {
  static MemoryStore* m = new MemoryStore();
  return *m;
}

Choice choose() {
  auto& b = backend();
  {
    std::lock_guard lk(b.mu);
    if (b.choice != Choice::Undecided) return b.choice;
  }
  // Opening a session is a real call to the service: a bus without a Secret Service fails
  // here rather than at the first read. No lock is held across it (a stalled service may take
  // the D-Bus time-out to fail); callers that race here each ask, and the first answer stays.
  GError* raw = nullptr;
  SecretService* service = secret_service_get_sync(SECRET_SERVICE_OPEN_SESSION, nullptr, &raw);
  ErrorPtr err(raw);
  if (service) g_object_unref(service);
  std::lock_guard lk(b.mu);
  if (b.choice != Choice::Undecided) return b.choice;
  b.choice = service ? Choice::SecretService : Choice::Memory;
  if (!service)
    logger("keystore")
        ->warn("No Secret Service answered ({}); credentials are kept in memory until the program ends",
               util::gerror_text(err.get()));
  return b.choice;
}

// The credential migration of the set-up step runs on a thread of its own; the store's other
// users wait for it, so that nobody reads an entry that is still being moved out of
// settings.json. The wait is bounded: a migration stuck on D-Bus does not hold its callers.
struct MigrationGate {
  std::mutex mu;
  std::condition_variable done;
  bool running = false;  // guarded by mu
};
MigrationGate& migration_gate() {
  static MigrationGate* g = new MigrationGate();
  return *g;
}
void end_migration() {
  auto& g = migration_gate();
  {
    std::lock_guard lk(g.mu);
    g.running = false;
  }
  g.done.notify_all();
}
void wait_for_migration() {
  auto& g = migration_gate();
  std::unique_lock lk(g.mu);
  if (!g.done.wait_for(lk, build_config().keystore_migration_wait, [&] { return !g.running; }))
    logger("keystore")->warn("The credential migration is still running; going on without it");
}

// Reads an entry, telling an absent entry (nothing) from a failed read (an error).
Result<std::optional<std::string>> lookup(const KeystoreEntry& entry) {
  if (choose() == Choice::Memory) {
    auto& m = memory();
    std::lock_guard lk(m.mu);
    auto it = m.entries.find(entry.name);
    if (it == m.entries.end()) return std::optional<std::string>();
    return std::optional<std::string>(it->second);
  }
  GError* raw = nullptr;
  gchar* value = secret_password_lookup_sync(&kSchema, nullptr, &raw, "service", entry.service.c_str(), "account",
                                             entry.name.c_str(), nullptr);
  ErrorPtr err(raw);
  if (err) return fail(util::gerror_text(err.get()));
  if (!value) return std::optional<std::string>();
  std::optional<std::string> out(value);
  secret_password_free(value);  // wipes the copy libsecret made
  return out;
}

}  // namespace

Result<KeystoreEntry> keystore_entry(std::string_view name) {
  if (name.empty()) return fail("an entry name must not be empty");
  if (name.size() > kMaxEntryName)
    return fail("an entry name must not be longer than " + std::to_string(kMaxEntryName) + " bytes");
  return KeystoreEntry{kKeystoreService, std::string(name)};
}

std::optional<std::string> keystore_get(std::string_view name) {
  auto entry = keystore_entry(name);
  if (!entry) return std::nullopt;
  wait_for_migration();
  auto value = lookup(*entry);
  if (!value) return std::nullopt;
  if (*value) remember_stored_secret(name, **value);
  return std::move(*value);
}

bool keystore_has(std::string_view name) { return keystore_get(name).has_value(); }

namespace {

Status store_value(const KeystoreEntry& entry, std::string_view value) {
  remember_stored_secret(entry.name, value);
  if (choose() == Choice::Memory) {
    auto& m = memory();
    std::lock_guard lk(m.mu);
    m.entries[entry.name] = std::string(value);
    return {};
  }
  const std::string label = entry.service + ": " + entry.name;
  const std::string secret(value);
  GError* raw = nullptr;
  gboolean ok =
      secret_password_store_sync(&kSchema, SECRET_COLLECTION_DEFAULT, label.c_str(), secret.c_str(), nullptr, &raw,
                                 "service", entry.service.c_str(), "account", entry.name.c_str(), nullptr);
  ErrorPtr err(raw);
  if (!ok) return fail("Failed to store credential '" + entry.name + "': " + util::gerror_text(err.get()));
  return {};
}

}  // namespace

Status keystore_set(std::string_view name, std::string_view value) {
  auto entry = keystore_entry(name);
  if (!entry) return fail("Keystore error: " + entry.error());
  wait_for_migration();
  return store_value(*entry, value);
}

void keystore_delete(std::string_view name) {
  auto entry = keystore_entry(name);
  if (!entry) return;
  wait_for_migration();
  forget_stored_secret(entry->name);
  if (choose() == Choice::Memory) {
    auto& m = memory();
    std::lock_guard lk(m.mu);
    m.entries.erase(entry->name);
    return;
  }
  GError* raw = nullptr;
  secret_password_clear_sync(&kSchema, nullptr, &raw, "service", entry->service.c_str(), "account", entry->name.c_str(),
                             nullptr);
  ErrorPtr err(raw);  // ignored: deletion never fails
}

KeystoreBackend keystore_backend() {
  return choose() == Choice::SecretService ? KeystoreBackend::SecretService : KeystoreBackend::Memory;
}

void keystore_force_backend(std::optional<KeystoreBackend> forced) {
  auto& b = backend();
  std::lock_guard lk(b.mu);
  if (!forced)
    b.choice = Choice::Undecided;
  else
    b.choice = *forced == KeystoreBackend::Memory ? Choice::Memory : Choice::SecretService;
}

namespace {

// The secrets that earlier versions kept in settings.json, and their entries now.
struct LegacyPair {
  const char* legacy;
  const char* entry;
};
constexpr LegacyPair kLegacyPairs[] = {
    {"auth_access_token", "auth.access_token"},
    {"auth_refresh_token", "auth.refresh_token"},
    {"cloud_anthropic_api_key", "cloud.anthropic.api_key"},
    {"cloud_openai_api_key", "cloud.openai.api_key"},
    {"cloud_gemini_api_key", "cloud.gemini.api_key"},
    {"cloud_custom_api_key", "cloud.custom.api_key"},
    {"admin_api_key", "admin.api_key"},
};

}  // namespace

void migrate_credentials(shell::App& app) {
  auto log = logger("keystore");
  auto opened = shell::open_store(app, kSettingsFile);
  if (!opened) return;
  auto& store = **opened;
  // The in-memory store ends with the process: the copy in the file is then the only one
  // that survives, so it stays there until a Secret Service can take it.
  // Asked only when a legacy key exists, so a start without one never waits on D-Bus.
  std::optional<bool> durable_backend;
  auto durable = [&] {
    if (!durable_backend) durable_backend = keystore_backend() == KeystoreBackend::SecretService;
    return *durable_backend;
  };
  bool changed = false;
  bool kept_for_later = false;
  for (const auto& pair : kLegacyPairs) {
    auto value = store.get(pair.legacy);
    if (!value || !value->is_string() || value->get_ref<const std::string&>().empty()) continue;
    remember_secret(value->get_ref<const std::string&>());
    auto entry = keystore_entry(pair.entry);
    if (!entry) continue;
    auto current = lookup(*entry);
    if (!current) {
      log->warn("Could not read the OS keychain entry '{}' ({}); '{}' stays in settings", pair.entry, current.error(),
                pair.legacy);
      continue;
    }
    if (current->has_value()) {
      // The stored credential was written by this version, after the file's copy.
      if (!durable()) {
        kept_for_later = true;
        continue;
      }
      store.remove(pair.legacy);
      log->info("Removed '{}' from settings: the OS keychain already holds a newer credential", pair.legacy);
      changed = true;
      continue;
    }
    if (auto s = store_value(*entry, value->get_ref<const std::string&>()); !s) {
      log->warn("Could not move '{}' to the OS keychain: {}", pair.legacy, s.error());
      continue;
    }
    if (!durable()) {
      kept_for_later = true;
      continue;
    }
    store.remove(pair.legacy);
    log->info("Migrated '{}' to OS keychain", pair.legacy);
    changed = true;
  }
  if (changed) log->info("Credential migration to OS keychain complete");
  if (kept_for_later)
    log->warn(
        "Credentials from settings are in use for this session only; they stay in settings.json until a "
        "Secret Service is available");
}

void start_credential_migration(shell::App& app) {
  auto& g = migration_gate();
  {
    std::lock_guard lk(g.mu);
    g.running = true;
  }
  // Not on the run time: callers waiting on workers must not be what keeps it from running.
  auto started = lifetime::start_thread("key-migration", [app = app.handle()] {
    migrate_credentials(*app);
    end_migration();
  });
  if (!started) {
    logger("keystore")->warn("Credential migration not started: {}", started.error());
    end_migration();
  }
}

namespace {

// What a search of the Secret Service hands back to the thread that waits for it.
struct Search {
  bool done = false;
  GList* items = nullptr;
  GError* error = nullptr;
};

// Every entry of ours with its value, read without unlocking a locked collection (which would
// prompt the user). The read gives up at `deadline` and at quit: a Secret Service that never
// answers holds it no longer.
Result<std::vector<std::pair<std::string, std::string>>> read_every_entry(
    std::chrono::steady_clock::time_point deadline, bool* no_bus) {
  GMainContext* ctx = g_main_context_new();
  g_main_context_push_thread_default(ctx);
  GCancellable* cancel = g_cancellable_new();
  GHashTable* attrs = secret_attributes_build(&kSchema, "service", kKeystoreService, nullptr);
  auto* search = new Search();
  secret_service_search(
      nullptr, &kSchema, attrs, static_cast<SecretSearchFlags>(SECRET_SEARCH_ALL | SECRET_SEARCH_LOAD_SECRETS), cancel,
      [](GObject*, GAsyncResult* res, gpointer data) {
        auto* s = static_cast<Search*>(data);
        s->items = secret_service_search_finish(nullptr, res, &s->error);
        s->done = true;
      },
      search);
  g_hash_table_unref(attrs);
  bool cancelled = false;
  std::optional<std::chrono::steady_clock::time_point> abandon;
  while (!search->done) {
    const auto now = std::chrono::steady_clock::now();
    if (!cancelled && (now >= deadline || lifetime::quitting())) {
      cancelled = true;
      g_cancellable_cancel(cancel);
      abandon = now + std::chrono::seconds(1);
    }
    if (abandon && now >= *abandon) break;
    // Woken at least every 50 ms to look at the clock and the quit signal.
    GSource* tick = g_timeout_source_new(50);
    g_source_set_callback(
        tick, [](gpointer) -> gboolean { return G_SOURCE_REMOVE; }, nullptr, nullptr);
    g_source_attach(tick, ctx);
    g_main_context_iteration(ctx, TRUE);
    g_source_destroy(tick);
    g_source_unref(tick);
  }
  g_main_context_pop_thread_default(ctx);
  if (!search->done) {
    // The search did not end even when cancelled: its state and context stay allocated for the
    // callback that may still come.
    return fail("the Secret Service did not answer");
  }
  g_main_context_unref(ctx);
  g_object_unref(cancel);
  std::unique_ptr<Search> owned(search);
  ErrorPtr err(search->error);
  // A Secret Service that is not there holds nothing to learn: the store keeps its entries in memory.
  if (err && cancelled)
    return fail("the Secret Service did not answer within " +
                std::to_string(build_config().secret_learning_bound.count()) + " ms");
  // No session bus to reach (a headless start): no credential store runs at all.
  if (err && err->domain == G_IO_ERROR) *no_bus = true;
  // Any other failure of a service that is there is said: its entries stay unmasked until read.
  if (err && !g_error_matches(err.get(), G_DBUS_ERROR, G_DBUS_ERROR_SERVICE_UNKNOWN) &&
      !g_error_matches(err.get(), G_DBUS_ERROR, G_DBUS_ERROR_NAME_HAS_NO_OWNER))
    return fail(util::gerror_text(err.get()));
  if (err) return std::vector<std::pair<std::string, std::string>>{};
  std::vector<std::pair<std::string, std::string>> out;
  for (GList* l = search->items; l; l = l->next) {
    auto* item = SECRET_ITEM(l->data);
    GHashTable* a = secret_item_get_attributes(item);
    const auto* account = static_cast<const char*>(g_hash_table_lookup(a, "account"));
    SecretValue* value = secret_item_get_secret(item);
    const gchar* text = value ? secret_value_get_text(value) : nullptr;
    if (account && text) out.emplace_back(account, text);
    if (value) secret_value_unref(value);
    g_hash_table_unref(a);
  }
  g_list_free_full(search->items, g_object_unref);
  return out;
}

void learn_stored_secrets(const std::shared_ptr<shell::App>& app, const std::vector<SecretSource>& sources) {
  const auto deadline = std::chrono::steady_clock::now() + build_config().secret_learning_bound;
  // The copies earlier versions left in settings.json, until the migration moves them.
  if (auto opened = shell::open_store(*app, kSettingsFile))
    for (const auto& pair : kLegacyPairs)
      if (auto value = (*opened)->get(pair.legacy); value && value->is_string())
        remember_secret(value->get_ref<const std::string&>());
  Choice choice;
  {
    auto& b = backend();
    std::lock_guard lk(b.mu);
    choice = b.choice;
  }
  std::optional<std::string> failure;
  bool no_bus = false;
  if (choice == Choice::Memory) {
    std::vector<std::pair<std::string, std::string>> entries;
    {
      auto& m = memory();
      std::lock_guard lk(m.mu);
      entries.assign(m.entries.begin(), m.entries.end());
    }
    remember_stored_secrets(entries);
  } else if (auto entries = read_every_entry(deadline, &no_bus)) {
    remember_stored_secrets(*entries);
  } else {
    failure = entries.error();
  }
  for (const auto& source : sources) {
    auto values = source(*app);
    if (!values) {
      logger("keystore")->warn("Secrets the program keeps could not be read for masking: {}", values.error());
      continue;
    }
    remember_secrets(*values);
  }
  // Said before the held lines go out, so that it follows them and whoever waits for the end of
  // the learning finds it written.
  if (failure && no_bus)
    logger("keystore")->info("No credential store is running (no session bus: {}); there are no stored credentials to mask",
                             *failure);
  else if (failure)
    logger("keystore")
        ->warn(
            "The stored credentials could not be read for masking ({}); the log goes on without "
            "waiting for them",
            *failure);
  end_learning_secrets();
}

}  // namespace

void start_secret_learning(shell::App& app, std::vector<SecretSource> sources) {
  // The build's own are known at once: they are in memory.
  for (const std::string* secret : {&build_config().google_client_secret, &build_config().microsoft_client_secret,
                                    &build_config().slack_client_secret})
    remember_secret(*secret);
  begin_learning_secrets();
  auto started = lifetime::start_thread(
      "secret-learning", [app = app.handle(), sources = std::move(sources)] { learn_stored_secrets(app, sources); });
  if (!started) {
    end_learning_secrets();
    logger("keystore")->warn("The stored credentials are not learnt for masking: {}", started.error());
  }
}

}  // namespace orlo::db
