#include "db/keystore.hpp"

#include <algorithm>
#include <array>
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <utility>

#include "db/keystore_entries.hpp"
#include "db/keystore_learning.hpp"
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

using keyring::Absence;
using keyring::bound_from_now;
using keyring::BoundedCalls;
using keyring::ErrorPtr;
using keyring::no_answer_text;
using keyring::ObjectUnref;
using keyring::OpenedService;
using keyring::open_service;
using keyring::entry_name_of;
using keyring::kBatch;
using keyring::make_items;
using keyring::out_of_time;
using keyring::read_values;
using keyring::search_entries;
using keyring::service_absent;
using keyring::ServicePtr;

enum class Choice { Undecided, SecretService, Memory };

struct Backend {
  std::mutex mu;
  Choice choice = Choice::Undecided;  // guarded by mu
  // One probe of the Secret Service at a time; the others wait for its answer.
  bool probing = false;  // guarded by mu
  std::condition_variable probed;
  // Memory was chosen because no Secret Service held its name on the bus: one that holds it later
  // is used from then on, and what memory holds is moved to it.
  bool until_a_service_runs = false;  // guarded by mu
};
Backend& backend() {
  static Backend* b = new Backend();  // used by tasks that may outlive static destruction
  return *b;
}

// The values read or stored in this run, by entry: a key read once is answered from here, so a
// keyring that stalls or goes away does not hold it again. Emptied when the back end is decided
// afresh; what a Secret Service that comes back holds replaces it.
// Every save and delete stamps its entry with the next write number. A read takes the number
// before it asks the store, and keeps what it found only when no write touched the entry since:
// a read that overlapped a save never puts back the value from before it.
struct ValueCache {
  std::mutex mu;
  std::map<std::string, std::string, std::less<>> values;     // guarded by mu
  std::map<std::string, std::uint64_t, std::less<>> written;  // guarded by mu: the entry's last write
  std::uint64_t writes = 0;                                   // guarded by mu
  bool read = false;                                          // guarded by mu: a reading completed
  std::vector<std::function<bool()>> when_read;               // guarded by mu
  bool untouched_since(std::string_view name, std::uint64_t mark) const {
    auto it = written.find(name);
    return it == written.end() || it->second <= mark;
  }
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
std::uint64_t write_mark() {
  auto& c = value_cache();
  std::lock_guard lk(c.mu);
  return c.writes;
}
// A value read: kept unless a save or delete of the entry came after `mark`.
void cache_read(std::string_view name, const std::string& value, std::uint64_t mark) {
  auto& c = value_cache();
  std::lock_guard lk(c.mu);
  if (c.untouched_since(name, mark)) c.values.insert_or_assign(std::string(name), value);
}
// A save (the value) or a delete, or a save whose outcome is not known yet (nothing).
void cache_write(std::string_view name, std::optional<std::string> value) {
  auto& c = value_cache();
  std::lock_guard lk(c.mu);
  c.written.insert_or_assign(std::string(name), ++c.writes);
  if (value)
    c.values.insert_or_assign(std::string(name), std::move(*value));
  else if (auto it = c.values.find(name); it != c.values.end())
    c.values.erase(it);
}
// The fallback store, for the life of the process. Once a Secret Service takes its place, it
// holds the entries not moved yet (or whose move failed): they are answered from here until a
// save or delete puts them in the service.
struct MemoryStore {
  std::mutex mu;
  std::map<std::string, std::string, std::less<>> entries;  // guarded by mu
  // Deleted while memory waited for a Secret Service: what a service that runs later holds of them
  // from an earlier run is cleared when memory moves into it.
  std::set<std::string, std::less<>> deleted;  // guarded by mu
  // A Secret Service took memory's place: what memory still holds was not moved yet (or failed to).
  bool moving = false;  // guarded by mu
};
MemoryStore& memory() {
  static MemoryStore* m = new MemoryStore();
  return *m;
}

// The saves and deletes of one entry that go to the Secret Service, and the move of that entry from
// memory, one at a time: a move never writes over a save or brings back a delete made meanwhile.
// Striped by name; whoever holds one holds no other.
std::mutex& entry_mutex(std::string_view name) {
  static auto* stripes = new std::array<std::mutex, 64>();
  return (*stripes)[std::hash<std::string_view>{}(name) % stripes->size()];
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
    b.probing = true;
  }
  const OneAtATime done{b.mu, b.probing, b.probed};
  // Opening a session is a real call to the service: a bus without a Secret Service fails
  // here rather than at the first read. No lock is held across it.
  auto opened = open_service(deadline);
  // A service that did not answer, or failed otherwise, decides nothing: it is asked again at the
  // next use (one that stays silent fails those at once, keyring::open_service).
  const bool undecided = !opened || (!opened->service && !service_absent(opened->error.get()) &&
                                     !keyring::no_bus(opened->error.get()));
  if (undecided) {
    std::lock_guard lk(b.mu);
    if (adopting) {  // asked again at the next use
      b.choice = Choice::Memory;
      b.until_a_service_runs = true;
    }
    return fail(opened ? util::gerror_text(opened->error.get()) : opened.error());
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

// Error: the Secret Service did not answer by `deadline` (or did not answer a probe in the last
// kUnansweredQuiet); the choice is then left to a later use.
Result<Choice> choose(std::chrono::steady_clock::time_point deadline) {
  ORLO_TRY(Chosen chosen, choose_once(deadline));
  if (!chosen.adopted) return chosen.choice;
  // The choice is the service's now: from here on no save or delete goes to memory, so these are
  // all the names memory will ever hold. Each is moved under its entry's lock, with the value
  // memory holds then.
  auto& m = memory();
  std::set<std::string> names;
  {
    std::lock_guard lk(m.mu);
    m.moving = true;
    for (const auto& [name, value] : m.entries) names.insert(name);
    names.insert(m.deleted.begin(), m.deleted.end());
  }
  std::size_t moved = 0;
  std::size_t failed = 0;
  for (const auto& name : names) {
    std::lock_guard one(entry_mutex(name));
    std::optional<std::string> value;
    {
      std::lock_guard lk(m.mu);
      if (auto it = m.entries.find(name); it != m.entries.end())
        value = it->second;
      else if (!m.deleted.contains(name))
        continue;  // saved or deleted in the service meanwhile
    }
    const KeystoreEntry entry{kKeystoreService, name};
    if (!value) {
      keyring::clear_in_service(entry);
      {
        std::lock_guard lk(m.mu);
        m.deleted.erase(name);
      }
      cache_write(name, std::nullopt);  // a reading under way found it still there
      continue;
    }
    if (auto stored = keyring::store_in_service(entry, *value); !stored) {
      // It stays in memory, where reads, saves and deletes still find it.
      logger("keystore")->warn("A credential kept in memory could not be moved to the Secret Service: {}",
                               stored.error());
      ++failed;
      continue;
    }
    {
      std::lock_guard lk(m.mu);
      m.entries.erase(name);
    }
    cache_write(name, std::move(*value));  // a reading under way found the service's older value
    ++moved;
  }
  logger("keystore")
      ->info("A Secret Service runs: credentials are kept in it from now on ({} moved from memory, {} left there)",
             moved, failed);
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

// Whether a save or delete goes to memory: memory was chosen, and no Secret Service has taken its
// place since. Asked under the memory store's lock, which the move's list of names is taken under
// after the service took it.
// `until_a_service`: memory waits for a Secret Service to take its place.
bool memory_takes_writes(Choice chosen, bool* until_a_service = nullptr) {
  if (chosen != Choice::Memory) return false;
  auto& b = backend();
  std::lock_guard lk(b.mu);
  if (until_a_service) *until_a_service = b.until_a_service_runs;
  return b.choice != Choice::SecretService;
}

// Reads an entry, telling an absent entry (nothing) from a failed read (an error).
Result<std::optional<std::string>> lookup(const KeystoreEntry& entry) {
  auto choice = choose(bound_from_now());
  if (!choice) return fail(choice.error());
  {
    // With a Secret Service, memory holds what was not moved to it yet.
    auto& m = memory();
    std::lock_guard lk(m.mu);
    if (*choice == Choice::Memory || m.moving) {
      if (auto it = m.entries.find(entry.name); it != m.entries.end()) return std::optional<std::string>(it->second);
      if (*choice == Choice::Memory || m.deleted.contains(entry.name)) return std::optional<std::string>();
    }
  }
  return keyring::lookup_in_service(entry);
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
  const std::uint64_t mark = write_mark();
  wait_for_migration();
  ORLO_TRY(std::optional<std::string> value, lookup(entry));
  if (value) {
    remember_stored_secret(name, *value);
    cache_read(entry.name, *value, mark);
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

Status store_value(const KeystoreEntry& entry, std::string_view value) {
  remember_stored_secret(entry.name, value);
  // Until the store answers, the value it held before is not known for sure.
  cache_write(entry.name, std::nullopt);
  auto choice = choose(bound_from_now());
  if (!choice) return fail("Failed to store credential '" + entry.name + "': " + choice.error());
  auto& m = memory();
  {
    std::lock_guard lk(m.mu);
    if (memory_takes_writes(*choice)) {
      m.entries.insert_or_assign(entry.name, std::string(value));
      m.deleted.erase(entry.name);
      cache_write(entry.name, std::string(value));
      return {};
    }
  }
  std::lock_guard one(entry_mutex(entry.name));
  Status stored = keyring::store_in_service(entry, value);
  if (!stored) return stored;
  {
    std::lock_guard lk(m.mu);
    m.entries.erase(entry.name);  // not moved yet: the service's value is the newer now
    m.deleted.erase(entry.name);
  }
  cache_write(entry.name, std::string(value));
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
  cache_write(entry->name, std::nullopt);
  auto choice = choose(bound_from_now());
  if (!choice) return;
  auto& m = memory();
  {
    std::lock_guard lk(m.mu);
    if (bool until_a_service = false; memory_takes_writes(*choice, &until_a_service)) {
      m.entries.erase(entry->name);
      if (until_a_service) m.deleted.insert(entry->name);
      cache_write(entry->name, std::nullopt);
      return;
    }
  }
  {
    std::lock_guard one(entry_mutex(entry->name));
    {
      std::lock_guard lk(m.mu);
      m.entries.erase(entry->name);
      m.deleted.erase(entry->name);
    }
    keyring::clear_in_service(*entry);
  }
  // A read that overlapped the clearing may have found the value still there.
  cache_write(entry->name, std::nullopt);
}

KeystoreBackend keystore_backend() {
  auto choice = choose(bound_from_now());
  return choice && *choice == Choice::SecretService ? KeystoreBackend::SecretService : KeystoreBackend::Memory;
}

void keystore_force_backend(std::optional<KeystoreBackend> forced) {
  {
    auto& b = backend();
    std::lock_guard lk(b.mu);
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
    // A back end a test forces is what it holds; one decided afresh is read anew.
    c.read = forced.has_value();
  }
  {
    auto& m = memory();
    std::lock_guard lk(m.mu);
    m.deleted.clear();
    m.moving = false;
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

Result<KeystoreState> keystore_state() {
  const auto deadline = bound_from_now();
  auto choice = choose(deadline);
  if (!choice) return fail("The credential store cannot be reached: " + choice.error());
  // Memory until a Secret Service runs, before any was read: one may be starting.
  if (*choice == Choice::Memory) return keystore_read_yet() ? KeystoreState::Memory : KeystoreState::Unread;
  BoundedCalls calls(deadline);
  auto found = search_entries(calls, deadline, nullptr, nullptr);
  if (!found) return fail("The credential store cannot be read: " + found.error());
  return found->locked.empty() ? KeystoreState::Persistent : KeystoreState::Locked;
}

namespace {

// Before the store has been read: every entry the Secret Service holds, looked at one by one.
Result<std::set<std::string>> list_service_names(std::chrono::steady_clock::time_point deadline) {
  BoundedCalls calls(deadline);
  auto found = search_entries(calls, deadline, nullptr, nullptr);
  if (!found) return fail("The stored keys cannot be read: " + found.error());
  std::set<std::string> names;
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

}  // namespace

Result<std::set<std::string>> keystore_stored_names() {
  const auto deadline = bound_from_now();
  wait_for_migration(deadline);
  auto choice = choose(deadline);
  if (!choice) return fail("The stored keys cannot be read: " + choice.error());
  const bool read = keystore_read_yet();
  if (*choice == Choice::Memory && !read) return fail("The stored keys are not known yet: " + keystore_not_read_text());
  std::set<std::string> names;
  if (*choice == Choice::SecretService && !read) {
    ORLO_TRY(names, list_service_names(deadline));
  } else if (*choice == Choice::SecretService) {
    // Away, what it holds now is not known; never "nothing stored".
    if (auto holder = keyring::service_owner(); holder && holder->empty())
      return fail("The stored keys cannot be read: the Secret Service is not running");
  }
  // Once read, every entry the service held then was read, and each save and delete since is in
  // the copy of the values: no need to ask it again. What memory holds and has not moved counts too.
  auto& m = memory();
  std::lock_guard lk(m.mu);
  if (*choice == Choice::Memory || m.moving)
    for (const auto& [name, value] : m.entries) names.insert(name);
  if (*choice == Choice::Memory || !read) return names;
  auto& c = value_cache();
  std::lock_guard cached(c.mu);
  for (const auto& [name, value] : c.values)
    if (!m.deleted.contains(name)) names.insert(name);
  return names;
}

Result<std::set<std::string>> keystore_readable(const std::vector<std::string>& names) {
  const auto deadline = bound_from_now();
  wait_for_migration(deadline);
  auto choice = choose(deadline);
  if (!choice) return fail("The stored keys cannot be read: " + choice.error());
  std::set<std::string> readable;
  if (*choice == Choice::Memory) {
    if (!keystore_read_yet()) return fail("The stored keys are not known yet: " + keystore_not_read_text());
    auto& m = memory();
    std::lock_guard lk(m.mu);
    for (const auto& name : names)
      if (m.entries.contains(name)) readable.insert(name);
    return readable;
  }
  BoundedCalls calls(deadline);
  for (const auto& name : std::set<std::string>(names.begin(), names.end())) {
    if (!keystore_entry(name)) continue;  // no such entry can exist
    if (keystore_known(name)) {
      readable.insert(name);
      continue;
    }
    const std::uint64_t mark = write_mark();
    auto found = search_entries(calls, deadline, &name, nullptr);
    if (!found) return fail("The stored keys cannot be read: " + found.error());
    if (!found->locked.empty()) return fail("The keyring is locked: the stored keys cannot be read until it is unlocked");
    if (found->unlocked.empty()) continue;
    auto items = make_items(calls, found->service.get(), {found->unlocked.front()});
    auto value = items.front() ? std::move(read_values(calls, {items.front()->get()}).front())
                               : Result<std::string>(fail(items.front().error()));
    if (value) {
      remember_stored_secret(name, *value);
      cache_read(name, *value, mark);
      readable.insert(name);
    } else if (out_of_time(deadline)) {
      return fail("The stored keys cannot be read: " + value.error());
    }
  }
  return readable;
}

bool keystore_read_yet() {
  {
    auto& c = value_cache();
    std::lock_guard lk(c.mu);
    if (c.read) return true;
  }
  // Memory for good holds all there is.
  auto& b = backend();
  std::lock_guard lk(b.mu);
  return b.choice == Choice::Memory && !b.until_a_service_runs;
}

std::string keystore_not_read_text() {
  return "the credential store has not been read yet (the keyring may be locked, not running yet or not answering)";
}

bool keystore_known(std::string_view name) { return cached_value(name).has_value(); }

void keystore_when_read(std::function<bool()> told) {
  auto& c = value_cache();
  std::lock_guard lk(c.mu);
  c.when_read.push_back(std::move(told));
}

namespace keystore_learning {

Decided decided() {
  Decided out;
  {
    auto& b = backend();
    std::lock_guard lk(b.mu);
    out.memory = b.choice == Choice::Memory;
    out.until_a_service_runs = b.until_a_service_runs;
  }
  if (out.memory) {
    auto& m = memory();
    std::lock_guard lk(m.mu);
    out.held.assign(m.entries.begin(), m.entries.end());
  }
  return out;
}

ReadingMark begin_reading() { return {write_mark()}; }

void keep_read_values(const ReadingMark& mark, const std::vector<std::pair<std::string, std::string>>& values,
                      bool all) {
  // What memory holds and has not moved yet is newer than what the service holds of it.
  auto& m = memory();
  std::lock_guard held(m.mu);
  auto& c = value_cache();
  std::lock_guard lk(c.mu);
  if (all)
    std::erase_if(c.values, [&](const auto& kept) {
      return c.untouched_since(kept.first, mark.writes) && !m.entries.contains(kept.first);
    });
  for (const auto& [name, value] : values)
    if (c.untouched_since(name, mark.writes) && !m.entries.contains(name) && !m.deleted.contains(name))
      c.values.insert_or_assign(name, value);
}

void reading_completed() {
  std::vector<std::function<bool()>> told;
  {
    auto& c = value_cache();
    std::lock_guard lk(c.mu);
    c.read = true;
    told.swap(c.when_read);
  }
  // Told outside the lock: who is told may read the store at once.
  std::vector<std::function<bool()>> kept;
  for (auto& tell : told)
    if (tell()) kept.push_back(std::move(tell));
  auto& c = value_cache();
  std::lock_guard lk(c.mu);
  c.when_read.insert(c.when_read.begin(), std::make_move_iterator(kept.begin()), std::make_move_iterator(kept.end()));
}

}  // namespace keystore_learning

}  // namespace orlo::db
