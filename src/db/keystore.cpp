#include "db/keystore.hpp"

// The search for item paths and the item made from a path (secret-paths.h): what lets entries be
// read a few at a time rather than all of a search at once.
#define SECRET_API_SUBJECT_TO_CHANGE 1
#include <libsecret/secret.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <utility>

#include "db/keystore_service.hpp"
#include "db/settings.hpp"
#include "db/stored_secrets.hpp"
#include "shell/app.hpp"
#include "shell/store.hpp"
#include "util/build_config.hpp"
#include "util/gerror_text.hpp"
#include "util/lifetime.hpp"
#include "util/log.hpp"
#include "util/result.hpp"
#include "util/secrets/known_secrets.hpp"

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

using keyring::BoundedCalls;
using keyring::ErrorPtr;
using keyring::no_answer_text;
using keyring::ObjectUnref;
using keyring::OpenedService;
using keyring::open_service;
using keyring::ServicePtr;

enum class Choice { Undecided, SecretService, Memory };

struct Backend {
  std::mutex mu;
  Choice choice = Choice::Undecided;  // guarded by mu
  // One probe of the Secret Service at a time; the others wait for its answer.
  bool probing = false;  // guarded by mu
  std::condition_variable probed;
  // After a probe the service did not answer, uses fail at once for a while with its error
  // rather than each waiting the whole bound again.
  std::chrono::steady_clock::time_point quiet_until{};  // guarded by mu
  std::string unanswered;                               // guarded by mu
  // Memory was chosen because no Secret Service held its name on the bus: one that holds it later
  // is used from then on, and what memory holds is moved to it.
  bool until_a_service_runs = false;  // guarded by mu
};
// How long uses fail at once after the Secret Service did not answer a probe.
constexpr auto kUnansweredQuiet = std::chrono::seconds(30);
Backend& backend() {
  static Backend* b = new Backend();  // used by tasks that may outlive static destruction
  return *b;
}

// The values read or stored in this run, by entry: a key read once is answered from here, so a
// keyring that stalls or goes away does not hold it again. Emptied when the back end is decided
// afresh; what a Secret Service that comes back holds replaces it.
struct ValueCache {
  std::mutex mu;
  std::map<std::string, std::string, std::less<>> values;  // guarded by mu
};
ValueCache& value_cache() {
  static ValueCache* c = new ValueCache();
  return *c;
}
std::optional<std::string> cached_value(std::string_view name) {
  auto& c = value_cache();
  std::lock_guard lk(c.mu);
  auto it = c.values.find(name);
  if (it == c.values.end()) return std::nullopt;
  return it->second;
}
void cache_value(std::string_view name, std::optional<std::string> value) {
  auto& c = value_cache();
  std::lock_guard lk(c.mu);
  if (value)
    c.values.insert_or_assign(std::string(name), std::move(*value));
  else if (auto it = c.values.find(name); it != c.values.end())
    c.values.erase(it);
}
// What a whole reading of the Secret Service found: `all` when it replaces what was kept.
void cache_values(const std::vector<std::pair<std::string, std::string>>& values, bool all) {
  auto& c = value_cache();
  std::lock_guard lk(c.mu);
  if (all) c.values.clear();
  for (const auto& [name, value] : values) c.values.insert_or_assign(name, value);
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

// Lets the next one go when the one under way ends: clears its flag and wakes who waits for it.
struct OneAtATime {
  std::mutex& mu;
  bool& running;  // guarded by mu
  std::condition_variable& ended;
  ~OneAtATime() {
    {
      std::lock_guard lk(mu);
      running = false;
    }
    ended.notify_all();
  }
};

std::chrono::steady_clock::time_point bound_from_now() {
  return std::chrono::steady_clock::now() + build_config().secret_learning_bound;
}

// The attributes of our entry `name`.
class Attributes {
 public:
  explicit Attributes(const std::string& name)
      : table_(secret_attributes_build(&kSchema, "service", kKeystoreService, "account", name.c_str(), nullptr)) {}
  ~Attributes() { g_hash_table_unref(table_); }
  Attributes(const Attributes&) = delete;
  Attributes& operator=(const Attributes&) = delete;
  GHashTable* get() const { return table_; }

 private:
  GHashTable* table_;
};

// A Secret Service that went away (or never came) is not one that holds nothing: its entries are
// unknown until it runs again.
constexpr const char* kNotRunning = "the Secret Service is not running";
bool service_absent(const GError* err) {
  return g_error_matches(err, G_DBUS_ERROR, G_DBUS_ERROR_SERVICE_UNKNOWN) ||
         g_error_matches(err, G_DBUS_ERROR, G_DBUS_ERROR_NAME_HAS_NO_OWNER);
}

// The proxy of the running service. Error: none runs, or it did not answer by `deadline`.
Result<ServicePtr> running_service(std::chrono::steady_clock::time_point deadline) {
  ORLO_TRY(OpenedService opened, open_service(deadline));
  if (opened.service) return std::move(opened.service);
  if (service_absent(opened.error.get())) return fail(kNotRunning);
  return fail(util::gerror_text(opened.error.get()));
}

// Error: the Secret Service did not answer by `deadline` (or did not answer a probe in the last
// kUnansweredQuiet); the choice is then left to a later use.
struct Chosen {
  Choice choice;
  bool adopted = false;  // a Secret Service that runs now took the place of memory
};
Result<Chosen> choose_once(std::chrono::steady_clock::time_point deadline) {
  auto& b = backend();
  bool adopting = false;
  {
    std::unique_lock lk(b.mu);
    // A probe under way is waited for, within this caller's own bound.
    b.probed.wait_until(lk, deadline, [&] { return !b.probing; });
    if (b.choice == Choice::Memory && b.until_a_service_runs && !b.probing) {
      if (auto holder = keyring::service_owner(); holder && !holder->empty()) {
        b.choice = Choice::Undecided;
        b.until_a_service_runs = false;
        adopting = true;
      }
    }
    if (b.choice != Choice::Undecided) return Chosen{b.choice};
    if (b.probing) return fail(no_answer_text());
    if (std::chrono::steady_clock::now() < b.quiet_until) return fail(b.unanswered);
    b.probing = true;
  }
  const OneAtATime done{b.mu, b.probing, b.probed};
  // Opening a session is a real call to the service: a bus without a Secret Service fails
  // here rather than at the first read. No lock is held across it.
  auto opened = open_service(deadline);
  if (!opened) {
    std::lock_guard lk(b.mu);
    if (adopting) {  // asked again at the next use
      b.choice = Choice::Memory;
      b.until_a_service_runs = true;
    }
    b.quiet_until = std::chrono::steady_clock::now() + kUnansweredQuiet;
    b.unanswered = opened.error();
    return fail(opened.error());
  }
  const bool there = opened->service != nullptr;
  std::lock_guard lk(b.mu);
  if (b.choice != Choice::Undecided) return Chosen{b.choice};
  b.choice = there ? Choice::SecretService : Choice::Memory;
  b.until_a_service_runs = !there && service_absent(opened->error.get());
  if (!there && !adopting)
    logger("keystore")
        ->warn("No Secret Service answered ({}); credentials are kept in memory until one runs",
               util::gerror_text(opened->error.get()));
  return Chosen{b.choice, there && adopting};
}

Status store_in_service(const KeystoreEntry& entry, std::string_view value);

// Error: the Secret Service did not answer by `deadline` (or did not answer a probe in the last
// kUnansweredQuiet); the choice is then left to a later use.
Result<Choice> choose(std::chrono::steady_clock::time_point deadline) {
  ORLO_TRY(Chosen chosen, choose_once(deadline));
  if (!chosen.adopted) return chosen.choice;
  std::vector<std::pair<std::string, std::string>> held;
  {
    auto& m = memory();
    std::lock_guard lk(m.mu);
    held.assign(m.entries.begin(), m.entries.end());
  }
  std::size_t moved = 0;
  for (const auto& [name, value] : held) {
    if (auto stored = store_in_service(KeystoreEntry{kKeystoreService, name}, value); !stored) {
      logger("keystore")->warn("A credential kept in memory could not be moved to the Secret Service: {}",
                               stored.error());
      continue;
    }
    auto& m = memory();
    std::lock_guard lk(m.mu);
    if (auto it = m.entries.find(name); it != m.entries.end() && it->second == value) m.entries.erase(it);
    ++moved;
  }
  logger("keystore")->info("A Secret Service runs: credentials are kept in it from now on ({} moved from memory)",
                           moved);
  return chosen.choice;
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
void wait_for_migration(std::optional<std::chrono::steady_clock::time_point> until = std::nullopt) {
  auto& g = migration_gate();
  std::unique_lock lk(g.mu);
  auto deadline = std::chrono::steady_clock::now() + build_config().keystore_migration_wait;
  if (until) deadline = std::min(deadline, *until);
  if (!g.done.wait_until(lk, deadline, [&] { return !g.running; }))
    logger("keystore")->warn("The credential migration is still running; going on without it");
}

// Reads an entry, telling an absent entry (nothing) from a failed read (an error).
Result<std::optional<std::string>> lookup(const KeystoreEntry& entry) {
  auto choice = choose(bound_from_now());
  if (!choice) return fail(choice.error());
  if (*choice == Choice::Memory) {
    auto& m = memory();
    std::lock_guard lk(m.mu);
    auto it = m.entries.find(entry.name);
    if (it == m.entries.end()) return std::optional<std::string>();
    return std::optional<std::string>(it->second);
  }
  ORLO_TRY(ServicePtr service, running_service(bound_from_now()));
  Attributes attrs(entry.name);
  GError* raw = nullptr;
  // Not bounded, as a save: an entry of a locked keyring may ask the user to unlock it.
  SecretValue* value = secret_service_lookup_sync(service.get(), &kSchema, attrs.get(), nullptr, &raw);
  ErrorPtr err(raw);
  if (err) return fail(util::gerror_text(err.get()));
  if (!value) return std::optional<std::string>();
  const gchar* text = secret_value_get_text(value);
  std::optional<std::string> out = text ? std::optional<std::string>(text) : std::nullopt;
  secret_value_unref(value);  // wipes the copy libsecret made
  if (!out) return fail("the value is not text");
  return out;
}

}  // namespace

Result<KeystoreEntry> keystore_entry(std::string_view name) {
  if (name.empty()) return fail("an entry name must not be empty");
  if (name.size() > kMaxEntryName)
    return fail("an entry name must not be longer than " + std::to_string(kMaxEntryName) + " bytes");
  return KeystoreEntry{kKeystoreService, std::string(name)};
}

Result<std::optional<std::string>> keystore_read(std::string_view name) {
  ORLO_TRY(KeystoreEntry entry, keystore_entry(name));
  if (auto known = cached_value(entry.name)) return known;
  wait_for_migration();
  ORLO_TRY(std::optional<std::string> value, lookup(entry));
  if (value) {
    remember_stored_secret(name, *value);
    cache_value(entry.name, *value);
  }
  return value;
}

std::optional<std::string> keystore_get(std::string_view name) {
  auto value = keystore_read(name);
  if (!value) return std::nullopt;
  return std::move(*value);
}

bool keystore_has(std::string_view name) { return keystore_get(name).has_value(); }

namespace {

Status store_in_service(const KeystoreEntry& entry, std::string_view value) {
  const std::string label = entry.service + ": " + entry.name;
  const std::string secret(value);
  auto service = running_service(bound_from_now());
  if (!service) return fail("Failed to store credential '" + entry.name + "': " + service.error());
  Attributes attrs(entry.name);
  SecretValue* stored = secret_value_new(secret.c_str(), -1, "text/plain");
  GError* raw = nullptr;
  // Not bounded: a locked keyring may ask the user to unlock it.
  gboolean ok = secret_service_store_sync(service->get(), &kSchema, attrs.get(), SECRET_COLLECTION_DEFAULT,
                                          label.c_str(), stored, nullptr, &raw);
  secret_value_unref(stored);
  ErrorPtr err(raw);
  if (!ok) return fail("Failed to store credential '" + entry.name + "': " + util::gerror_text(err.get()));
  return {};
}

Status store_value(const KeystoreEntry& entry, std::string_view value) {
  remember_stored_secret(entry.name, value);
  // Until the store answers, the value it held before is not known for sure.
  cache_value(entry.name, std::nullopt);
  auto choice = choose(bound_from_now());
  if (!choice) return fail("Failed to store credential '" + entry.name + "': " + choice.error());
  if (*choice == Choice::Memory) {
    auto& m = memory();
    std::lock_guard lk(m.mu);
    m.entries[entry.name] = std::string(value);
    return {};
  }
  Status stored = store_in_service(entry, value);
  if (stored) cache_value(entry.name, std::string(value));
  return stored;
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
  cache_value(entry->name, std::nullopt);
  auto choice = choose(bound_from_now());
  if (!choice) return;
  if (*choice == Choice::Memory) {
    auto& m = memory();
    std::lock_guard lk(m.mu);
    m.entries.erase(entry->name);
    return;
  }
  auto service = running_service(bound_from_now());
  if (!service) return;
  Attributes attrs(entry->name);
  GError* raw = nullptr;
  secret_service_clear_sync(service->get(), &kSchema, attrs.get(), nullptr, &raw);
  ErrorPtr err(raw);  // ignored: deletion never fails
}

KeystoreBackend keystore_backend() {
  auto choice = choose(bound_from_now());
  return choice && *choice == Choice::SecretService ? KeystoreBackend::SecretService : KeystoreBackend::Memory;
}

void keystore_force_backend(std::optional<KeystoreBackend> forced) {
  {
    auto& b = backend();
    std::lock_guard lk(b.mu);
    b.quiet_until = {};
    b.until_a_service_runs = false;
    if (!forced)
      b.choice = Choice::Undecided;
    else
      b.choice = *forced == KeystoreBackend::Memory ? Choice::Memory : Choice::SecretService;
  }
  {
    auto& c = value_cache();
    std::lock_guard lk(c.mu);
    c.values.clear();
  }
  if (forced) return;
  // A test's bus may be another one now. A reading under way keeps its own reference.
  keyring::reset_service();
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

std::vector<std::string_view> legacy_credential_keys() {
  std::vector<std::string_view> keys;
  for (const auto& pair : kLegacyPairs) keys.emplace_back(pair.legacy);
  return keys;
}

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

// How many calls a reading keeps waiting on the bus at once: dbus-daemon's own limits refuse a
// connection more than 128 pending replies, and a few readings may run side by side. A refused
// call then costs at most its batch, and a failing read only its own entry.
constexpr std::size_t kBatch = 16;

using ItemPtr = std::unique_ptr<SecretItem, ObjectUnref>;

// The paths of our entries, those of a locked keyring apart, the service they belong to and the
// owner of its bus name.
struct Found {
  ServicePtr service;
  std::string owner;
  std::vector<std::string> unlocked;
  std::vector<std::string> locked;
};

std::vector<std::string> paths_of(gchar** paths) {
  std::vector<std::string> out;
  for (gchar** p = paths; p && *p; ++p) out.emplace_back(*p);
  g_strfreev(paths);
  return out;
}

// Why a search found no service to ask.
enum class Absence { None, NoBus, NoService };

// Our entries (of the entry `name`, when given), their values not read. `absence`: set when there
// is no session bus to reach (a headless start: no store runs at all) or no Secret Service on it;
// the search fails then, since what a service that is not there holds is not known.
Result<Found> search_entries(BoundedCalls& calls, std::chrono::steady_clock::time_point deadline,
                             const std::string* name, Absence* absence) {
  ORLO_TRY(OpenedService opened, open_service(deadline));
  auto absent = [&](Absence why) {
    if (absence) *absence = why;
    return fail(kNotRunning);
  };
  if (!opened.service) {
    const GError* err = opened.error.get();
    // No bus to connect to; a bus that timed out, closed or relayed a remote error is another story.
    if (err && absence && err->domain == G_IO_ERROR && err->code != G_IO_ERROR_TIMED_OUT &&
        err->code != G_IO_ERROR_CLOSED && err->code != G_IO_ERROR_DBUS_ERROR && err->code != G_IO_ERROR_CANCELLED)
      *absence = Absence::NoBus;
    if (service_absent(err)) return absent(Absence::NoService);
    return fail(util::gerror_text(err));
  }
  GHashTable* attrs = name ? secret_attributes_build(&kSchema, "service", kKeystoreService, "account", name->c_str(),
                                                     nullptr)
                           : secret_attributes_build(&kSchema, "service", kKeystoreService, nullptr);
  SecretService* service = opened.service.get();
  auto searched = calls.run([&](GCancellable* cancel, GAsyncReadyCallback done, gpointer data) {
    secret_service_search_for_dbus_paths(service, &kSchema, attrs, cancel, done, data);
  });
  g_hash_table_unref(attrs);
  if (!searched) return fail(searched.error());
  gchar** unlocked = nullptr;
  gchar** locked = nullptr;
  GError* raw = nullptr;
  const bool ok = secret_service_search_for_dbus_paths_finish(service, searched->get(), &unlocked, &locked, &raw);
  ErrorPtr err(raw);
  Found found{std::move(opened.service), std::move(opened.owner), paths_of(unlocked), paths_of(locked)};
  if (!ok && service_absent(err.get())) return absent(Absence::NoService);
  if (!ok) return fail(util::gerror_text(err.get()));
  return found;
}

// The items at `paths`, their properties read, all at once: call it with at most kBatch.
std::vector<Result<ItemPtr>> make_items(BoundedCalls& calls, SecretService* service,
                                        const std::vector<std::string>& paths) {
  std::vector<BoundedCalls::Start> starts;
  for (const auto& path : paths)
    starts.emplace_back([service, &path](GCancellable* cancel, GAsyncReadyCallback done, gpointer data) {
      secret_item_new_for_dbus_path(service, path.c_str(), SECRET_ITEM_NONE, cancel, done, data);
    });
  std::vector<Result<ItemPtr>> out;
  for (auto& made : calls.run_all(starts)) {
    if (!made) {
      out.emplace_back(fail(made.error()));
      continue;
    }
    GError* raw = nullptr;
    ItemPtr item(secret_item_new_for_dbus_path_finish(made->get(), &raw));
    ErrorPtr err(raw);
    if (item)
      out.emplace_back(std::move(item));
    else
      out.emplace_back(fail(util::gerror_text(err.get())));
  }
  return out;
}

std::string entry_name_of(SecretItem* item) {
  GHashTable* attrs = secret_item_get_attributes(item);
  const auto* account = static_cast<const char*>(g_hash_table_lookup(attrs, "account"));
  std::string name = account ? account : "";
  g_hash_table_unref(attrs);
  return name;
}

// The value of each unlocked item, read without prompting the user, all at once: call it with at
// most kBatch.
std::vector<Result<std::string>> read_values(BoundedCalls& calls, const std::vector<SecretItem*>& items) {
  std::vector<BoundedCalls::Start> starts;
  for (SecretItem* item : items)
    starts.emplace_back([item](GCancellable* cancel, GAsyncReadyCallback done, gpointer data) {
      secret_item_load_secret(item, cancel, done, data);
    });
  auto loaded = calls.run_all(starts);
  std::vector<Result<std::string>> out;
  for (std::size_t i = 0; i < items.size(); ++i) {
    if (!loaded[i]) {
      out.emplace_back(fail(loaded[i].error()));
      continue;
    }
    GError* raw = nullptr;
    const bool ok = secret_item_load_secret_finish(items[i], loaded[i]->get(), &raw);
    ErrorPtr err(raw);
    SecretValue* value = ok ? secret_item_get_secret(items[i]) : nullptr;
    if (!ok) {
      out.emplace_back(fail(util::gerror_text(err.get())));
      continue;
    }
    if (!value) {
      out.emplace_back(fail("the Secret Service gave no value"));
      continue;
    }
    const gchar* text = secret_value_get_text(value);
    if (text)
      out.emplace_back(std::string(text));
    else
      out.emplace_back(fail("the value is not text"));
    secret_value_unref(value);
  }
  return out;
}

// What one reading of the stored entries found.
struct Reading {
  std::vector<std::pair<std::string, std::string>> values;  // entry name, value
  std::vector<std::string> locked;                         // paths of entries in a locked keyring: not read
  std::vector<std::string> failed;                         // "'name' (why)"
  std::size_t unread = 0;                                  // left when the time ran out
  std::string stopped;                                     // why they were left
  std::string owner;                                       // of the service's bus name, read from
};

bool out_of_time(std::chrono::steady_clock::time_point deadline) {
  return std::chrono::steady_clock::now() >= deadline || lifetime::quitting();
}

// Reads every entry of ours (those at the paths of `only`, when given) until `deadline`, kBatch at
// a time.
Result<Reading> read_entries(std::chrono::steady_clock::time_point deadline, const std::set<std::string>* only,
                             Absence* absence = nullptr) {
  BoundedCalls calls(deadline);
  ORLO_TRY(Found found, search_entries(calls, deadline, nullptr, absence));
  auto wanted = [&](const std::string& path) { return !only || only->contains(path); };
  Reading out;
  out.owner = found.owner;
  std::copy_if(found.locked.begin(), found.locked.end(), std::back_inserter(out.locked), wanted);
  std::vector<std::string> paths;
  std::copy_if(found.unlocked.begin(), found.unlocked.end(), std::back_inserter(paths), wanted);
  // An entry that failed is said as failed, unless the time ran out: then it and the rest are left.
  auto unlearnt = [&](const std::string& what, const std::string& why) {
    if (out.unread > 0 || out_of_time(deadline)) {
      if (out.unread++ == 0) out.stopped = why;
    } else {
      out.failed.push_back("'" + what + "' (" + why + ")");
    }
  };
  for (std::size_t at = 0; at < paths.size(); at += kBatch) {
    if (out.unread > 0) {
      out.unread += paths.size() - at;
      break;
    }
    const std::vector<std::string> batch(paths.begin() + at, paths.begin() + std::min(paths.size(), at + kBatch));
    auto items = make_items(calls, found.service.get(), batch);
    std::vector<SecretItem*> readable;
    std::vector<std::string> names;
    for (std::size_t i = 0; i < batch.size(); ++i) {
      if (!items[i]) {
        unlearnt(batch[i], items[i].error());
        continue;
      }
      std::string name = entry_name_of(items[i]->get());
      if (name.empty()) continue;
      readable.push_back(items[i]->get());
      names.push_back(std::move(name));
    }
    auto values = read_values(calls, readable);
    for (std::size_t i = 0; i < values.size(); ++i) {
      if (values[i])
        out.values.emplace_back(std::move(names[i]), std::move(*values[i]));
      else
        unlearnt(names[i], values[i].error());
    }
  }
  return out;
}

// Says, in one line each, what a reading could not learn.
void say_unlearnt(const Reading& r) {
  auto log = logger("keystore");
  if (!r.failed.empty()) {
    constexpr std::size_t kNamed = 10;
    std::string named;
    for (std::size_t i = 0; i < r.failed.size() && i < kNamed; ++i) named += (i ? ", " : "") + r.failed[i];
    if (r.failed.size() > kNamed) named += " and " + std::to_string(r.failed.size() - kNamed) + " more";
    log->warn("{} stored credential(s) could not be read for masking (the others are learnt): {}", r.failed.size(),
              named);
  }
  if (r.unread > 0)
    log->warn("{} stored credential(s) were not read for masking ({}); the log goes on without waiting for them",
              r.unread, r.stopped);
  if (!r.locked.empty())
    log->warn(
        "The keyring is locked: {} stored credential(s) cannot be read, and are not masked in the log until it is "
        "unlocked",
        r.locked.size());
}

// Bumped by each start of the learning: the keeper of an earlier one ends.
std::atomic<std::uint64_t> g_learnings{0};

// For the rest of the run, after the learning at start: follows the Secret Service away and back,
// learning every entry anew when a service holds its name again (one that started after the
// program, or came back after it crashed or was quit), and looks at the entries of a locked
// keyring every `secret_learning_bound` until they can be read. `seen`: the owner of the name read
// from at start (empty: none ran).
void keep_learning(std::uint64_t learning, std::string seen, std::vector<std::string> locked_paths) {
  auto superseded = [learning] { return g_learnings.load() != learning; };
  std::set<std::string> locked(std::make_move_iterator(locked_paths.begin()),
                               std::make_move_iterator(locked_paths.end()));
  bool anew = false;  // every entry is to be read at the next look
  auto log = logger("keystore");
  while (!lifetime::quitting() && !superseded()) {
    const bool looking = anew || !locked.empty();
    const auto until = std::chrono::steady_clock::now() +
                       (looking ? std::chrono::milliseconds(build_config().secret_learning_bound)
                                : std::chrono::milliseconds(std::chrono::hours(24)));
    auto holder = keyring::wait_for_other_owner(seen, until, superseded);
    if (lifetime::quitting() || superseded()) return;
    if (holder && !holder->empty() && *holder != seen) {
      seen = *holder;
      anew = true;
    }
    if (anew) {
      Absence absence = Absence::None;
      auto reading = read_entries(bound_from_now(), nullptr, &absence);
      if (!reading) {
        // Asked again after the bound, unless the service went away again: then when one holds
        // its name.
        if (absence != Absence::None) anew = false;
        continue;
      }
      anew = false;
      remember_stored_secrets(reading->values);
      cache_values(reading->values, true);  // what the service that runs now holds
      locked = std::set<std::string>(reading->locked.begin(), reading->locked.end());
      say_unlearnt(*reading);
      log->info("A Secret Service runs: the {} stored credential(s) read from it are masked from now on",
                reading->values.size());
      continue;
    }
    if (locked.empty()) continue;
    auto reading = read_entries(bound_from_now(), &locked);
    if (!reading) continue;  // asked again at the next look
    remember_stored_secrets(reading->values);
    cache_values(reading->values, false);
    if (!reading->failed.empty()) say_unlearnt(Reading{{}, {}, reading->failed, 0, {}, {}});
    locked = std::set<std::string>(reading->locked.begin(), reading->locked.end());
    if (locked.empty()) log->info("The keyring was unlocked: the stored credentials are masked from now on");
  }
}

// Ends the learning once, at the latest when it goes: until then log lines are held and the
// telemetry waits.
class LearningEnd {
 public:
  LearningEnd() = default;
  LearningEnd(const LearningEnd&) = delete;
  LearningEnd& operator=(const LearningEnd&) = delete;
  ~LearningEnd() { now(); }
  void now() {
    if (!std::exchange(ended_, true)) end_learning_secrets();
  }

 private:
  bool ended_ = false;
};

void learn_stored_secrets(const std::shared_ptr<shell::App>& app, const std::vector<SecretSource>& sources,
                          LearningEnd& ending, std::uint64_t learning) {
  const auto deadline = bound_from_now();
  Choice choice;
  bool memory_for_now = false;
  {
    auto& b = backend();
    std::lock_guard lk(b.mu);
    choice = b.choice;
    memory_for_now = b.until_a_service_runs;
  }
  std::optional<std::string> failure;
  Absence absence = Absence::None;
  Reading reading;
  if (choice == Choice::Memory) {
    {
      auto& m = memory();
      std::lock_guard lk(m.mu);
      reading.values.assign(m.entries.begin(), m.entries.end());
    }
  } else if (auto read = read_entries(deadline, nullptr, &absence)) {
    reading = std::move(*read);
  } else {
    failure = read.error();
  }
  // What was read is kept, whatever failed beside it.
  remember_stored_secrets(reading.values);
  if (choice != Choice::Memory) cache_values(reading.values, false);
  reading.values.clear();
  // Every other kind of secret the program keeps, then what the caller adds.
  for (const auto& kind : stored_secret_kinds()) {
    if (!kind.read) continue;
    auto values = kind.read(*app);
    if (!values) {
      logger("keystore")->warn("The {} could not be read for masking: {}", kind.name, values.error());
      continue;
    }
    remember_secrets(*values);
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
  if (absence == Absence::NoBus)
    logger("keystore")->info(
        "No credential store is running (no session bus: {}); there are no stored credentials to mask", *failure);
  else if (absence == Absence::NoService)
    logger("keystore")->info(
        "No Secret Service is running; the credentials stored in one are learnt for masking once it runs");
  else if (failure)
    logger("keystore")
        ->warn(
            "The stored credentials could not be read for masking ({}); the log goes on without "
            "waiting for them",
            *failure);
  say_unlearnt(reading);
  ending.now();
  // Without a bus there is nothing to follow; in memory for good, nothing else to learn.
  if ((choice == Choice::Memory && !memory_for_now) || absence == Absence::NoBus) return;
  std::string seen = reading.owner;
  if (seen.empty() && absence == Absence::None) seen = keyring::service_owner().value_or("");
  keep_learning(learning, std::move(seen), std::move(reading.locked));
}

}  // namespace

void start_secret_learning(shell::App& app, std::vector<SecretSource> sources) {
  // The build's own are known at once: they are in memory.
  for (const std::string* secret : {&build_config().google_client_secret, &build_config().microsoft_client_secret,
                                    &build_config().slack_client_secret})
    remember_secret(*secret);
  begin_learning_secrets();
  const std::uint64_t learning = ++g_learnings;
  keyring::wake_owner_waiters();  // the keeper of an earlier learning ends
  auto started =
      lifetime::start_thread("secret-learning", [app = app.handle(), sources = std::move(sources), learning] {
        LearningEnd ending;  // on every way out, a throw included
        try {
          learn_stored_secrets(app, sources, ending, learning);
        } catch (const std::exception& e) {
          logger("keystore")->warn("The learning of the stored credentials for masking failed: {}", e.what());
        }
      });
  if (!started) {
    end_learning_secrets();
    logger("keystore")->warn("The stored credentials are not learnt for masking: {}", started.error());
  }
}

Result<KeystoreState> keystore_state() {
  const auto deadline = bound_from_now();
  auto choice = choose(deadline);
  if (!choice) return fail("The credential store cannot be reached: " + choice.error());
  if (*choice == Choice::Memory) return KeystoreState::Memory;
  BoundedCalls calls(deadline);
  auto found = search_entries(calls, deadline, nullptr, nullptr);
  if (!found) return fail("The credential store cannot be read: " + found.error());
  return found->locked.empty() ? KeystoreState::Persistent : KeystoreState::Locked;
}

Result<std::set<std::string>> keystore_stored_names() {
  const auto deadline = bound_from_now();
  wait_for_migration(deadline);
  auto choice = choose(deadline);
  if (!choice) return fail("The stored keys cannot be read: " + choice.error());
  std::set<std::string> names;
  if (*choice == Choice::Memory) {
    auto& m = memory();
    std::lock_guard lk(m.mu);
    for (const auto& [name, value] : m.entries) names.insert(name);
    return names;
  }
  BoundedCalls calls(deadline);
  auto found = search_entries(calls, deadline, nullptr, nullptr);
  if (!found) return fail("The stored keys cannot be read: " + found.error());
  std::vector<std::string> paths = std::move(found->unlocked);
  paths.insert(paths.end(), found->locked.begin(), found->locked.end());
  for (std::size_t at = 0; at < paths.size(); at += kBatch) {
    const std::vector<std::string> batch(paths.begin() + at, paths.begin() + std::min(paths.size(), at + kBatch));
    for (auto& item : make_items(calls, found->service.get(), batch)) {
      // One entry that cannot be looked at is left out; a store that stopped answering fails the list.
      if (!item && out_of_time(deadline)) return fail("The stored keys cannot be read: " + item.error());
      if (!item) continue;
      if (auto name = entry_name_of(item->get()); !name.empty()) names.insert(std::move(name));
    }
  }
  return names;
}

Result<std::set<std::string>> keystore_readable(const std::vector<std::string>& names) {
  const auto deadline = bound_from_now();
  wait_for_migration(deadline);
  auto choice = choose(deadline);
  if (!choice) return fail("The stored keys cannot be read: " + choice.error());
  std::set<std::string> readable;
  if (*choice == Choice::Memory) {
    auto& m = memory();
    std::lock_guard lk(m.mu);
    for (const auto& name : names)
      if (m.entries.contains(name)) readable.insert(name);
    return readable;
  }
  BoundedCalls calls(deadline);
  for (const auto& name : std::set<std::string>(names.begin(), names.end())) {
    if (!keystore_entry(name)) continue;  // no such entry can exist
    auto found = search_entries(calls, deadline, &name, nullptr);
    if (!found) return fail("The stored keys cannot be read: " + found.error());
    if (!found->locked.empty()) return fail("The keyring is locked: the stored keys cannot be read until it is unlocked");
    if (found->unlocked.empty()) continue;
    auto items = make_items(calls, found->service.get(), {found->unlocked.front()});
    auto value = items.front() ? std::move(read_values(calls, {items.front()->get()}).front())
                               : Result<std::string>(fail(items.front().error()));
    if (value) {
      remember_stored_secret(name, *value);
      cache_value(name, *value);
      readable.insert(name);
    } else if (out_of_time(deadline)) {
      return fail("The stored keys cannot be read: " + value.error());
    }
  }
  return readable;
}

}  // namespace orlo::db
