#pragma once
// The credential store: every secret the program keeps between runs is one entry of the
// Secret Service under the service name "orlo-desktop", named by its entry name
// ("auth.access_token", "cloud.openai.api_key", "mcp.{server}.{key}"). When no Secret
// Service answers, the entries live in memory for the life of the process (one warning is
// logged); secrets never go to a plain file.
#include <cstddef>
#include <functional>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "util/result.hpp"

namespace orlo::shell {
class App;
}

namespace orlo::db {

inline constexpr const char* kKeystoreService = "orlo-desktop";

// The address of one credential: the service name and the entry name.
struct KeystoreEntry {
  std::string service;
  std::string name;
};

// The longest entry name: real names are short, and a lookup never carries megabytes to the
// Secret Service. No entry with a longer name can exist.
inline constexpr std::size_t kMaxEntryName = 4096;

// Names an entry without touching the store. Error: the name is empty or longer than
// `kMaxEntryName`.
Result<KeystoreEntry> keystore_entry(std::string_view name);

// The entry's value; nothing when it is absent or cannot be read (the cause is not reported). A
// value read or stored once in a run is answered without asking the store again, so a keyring
// that stalls or goes away does not hold a key already known; a Secret Service that comes back
// has its values read anew.
std::optional<std::string> keystore_get(std::string_view name);
// The same, telling an entry that is absent (nothing) from one that could not be read (the
// store's error), for callers that act differently on each.
Result<std::optional<std::string>> keystore_read(std::string_view name);
bool keystore_has(std::string_view name);
// Creates or replaces the entry. Errors: "Keystore error: {}" when the entry cannot be named,
// "Failed to store credential '{}': {}" when storing fails.
Status keystore_set(std::string_view name, std::string_view value);
// Deletes the entry; every failure, an absent entry included, is ignored.
void keystore_delete(std::string_view name);

// Moves the secrets that earlier versions kept in `settings.json` into the credential store
// and removes them from the file. A credential already in the store is newer than the copy
// in the file and is kept. Run once by the set-up step; never fails.
void migrate_credentials(shell::App& app);

// The keys of settings.json where earlier versions kept credentials.
std::vector<std::string_view> legacy_credential_keys();

// Runs `migrate_credentials` on a worker of the run time: it may wait on D-Bus, which the main
// thread must never do. Until it ends, the other keystore functions wait for it.
void start_credential_migration(shell::App& app);

// What else holds secrets to learn at start, beside the kinds of `stored_secret_kinds`
// (db/stored_secrets.hpp): read on the learning thread, before the held lines go out.
using SecretSource = std::function<Result<std::vector<std::string>>(shell::App&)>;

// Learns the build's own client secrets at once, then every kind of secret the program keeps (the
// stored credentials, the copies earlier versions left in settings.json, the webhooks') and what
// `sources` read, for masking, on a thread of its own: log lines are held, and the telemetry
// waits, until a reading of the Secret Service's entries completes (`keystore_read_yet`), or
// there is none to read (memory, no session bus, no Secret Service at the start). A reading cut
// off (the service went away or stopped answering, `secret_learning_bound` passed) releases
// nothing: what it left is read again every `secret_learning_bound`, and a service that comes
// back is read anew. The quit ends it at once. The entries are read a few at a time: one that
// fails for a reason of its own is said and skipped. Entries of a locked keyring are said in one
// line, and learnt once it is unlocked (looked at again every `secret_learning_bound`). For the
// rest of the run the thread follows the Secret Service: one that starts later, or comes back
// after it went away, has every entry learnt anew.
void start_secret_learning(shell::App& app, std::vector<SecretSource> sources = {});

enum class KeystoreBackend { SecretService, Memory };

// The backend in use, decided on first use: the Secret Service when it answers, otherwise
// the in-memory store. A Secret Service that does not answer within `secret_learning_bound`
// decides nothing: this use counts it as memory, and the next use asks again. Memory chosen
// because no Secret Service held its name lasts until one does: it is used from then on, and the
// entries memory holds are moved to it.
KeystoreBackend keystore_backend();

// Where entered credentials go: a Secret Service that keeps them (`Persistent`), one whose
// keyring holding stored credentials is locked (`Locked`: they cannot be read until it is
// unlocked), or memory; `Unread` until the store has been read (`keystore_read_yet`), without
// asking it. Bounded by `secret_learning_bound`. Error: the Secret Service did not answer in that
// time, or its entries could not be listed.
enum class KeystoreState { Persistent, Locked, Memory, Unread };
Result<KeystoreState> keystore_state();

// The names of the stored entries. Once the store has been read, answered from what the reading
// found and the saves and deletes since, without asking it again; before, those the Secret Service
// lists (a locked keyring's included). Bounded by `secret_learning_bound`. Error: memory waits for
// a Secret Service and none has been read yet, the service is not running, or it did not answer in
// time.
Result<std::set<std::string>> keystore_stored_names();

// Whether the store has been read: a reading found every value it holds (none locked, none left
// for want of time), or it is memory for good (no session bus), or a test forced a back end.
// Until then an entry whose value this run has neither read nor saved may well exist: it is not
// known to be absent.
bool keystore_read_yet();
// "the credential store has not been read yet (…)", for the errors of those who wait for it.
std::string keystore_not_read_text();
// Whether the entry's value is held in this run's copy (read or saved): answered without asking
// the store.
bool keystore_known(std::string_view name);
// `told` is called each time a reading of the store completes, on the thread that read it, until
// it answers false. It must not wait long.
void keystore_when_read(std::function<bool()> told);

// Which of the entries `names` hold a value that can be read, each read (and learnt for masking)
// within `secret_learning_bound`. Errors: the keyring holding one of them is locked ("The keyring
// is locked: …"), or the store did not answer in time or failed.
Result<std::set<std::string>> keystore_readable(const std::vector<std::string>& names);

// For tests, which must never touch the user's keyring: a backend to use from now on without
// asking the Secret Service, or nothing to decide afresh at the next use (the Secret Service is
// then connected to afresh, as a test may have moved to a bus of its own).
void keystore_force_backend(std::optional<KeystoreBackend> backend);

}  // namespace orlo::db
