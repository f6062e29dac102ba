#pragma once
// Our entries in the Secret Service: the schema they are kept under, one entry read, saved and
// cleared, and the search and reading of every entry a few at a time, each call bounded.
#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "db/keystore.hpp"
#include "db/keystore_service.hpp"
#include "util/result.hpp"

namespace orlo::db::keyring {

// Our own schema: lookups match it, so entries of other programs never answer for ours.
extern const SecretSchema kSchema;

// Whether `err` says that no Secret Service holds its name on the bus.
bool service_absent(const GError* err);
// Whether `err` says that there is no session bus to connect to (a headless start): not one that
// timed out, closed or relayed a remote error.
bool no_bus(const GError* err);

// One entry of the running service, telling an absent entry (nothing) from a failed read (an
// error); a save and a clearing. An entry of a locked keyring may ask the user to unlock it; each
// call, the prompt included, is bounded by `secret_learning_bound` and the quit (a prompt nobody
// answers is dismissed then). Errors: no Secret Service runs ("the Secret Service is not
// running"), it did not answer in time, or it failed.
Result<std::optional<std::string>> lookup_in_service(const KeystoreEntry& entry);
// Error: "Failed to store credential '{}': {}".
Status store_in_service(const KeystoreEntry& entry, std::string_view value);
// Every failure is ignored.
void clear_in_service(const KeystoreEntry& entry);

// How many calls a reading keeps waiting on the bus at once: dbus-daemon's own limits refuse a
// connection more than 128 pending replies, and a few readings may run side by side. A refused
// call then costs at most its batch, and a failing read only its own entry.
inline constexpr std::size_t kBatch = 16;

using ItemPtr = std::unique_ptr<SecretItem, ObjectUnref>;

// The paths of our entries, those of a locked keyring apart, the service they belong to and the
// owner of its bus name.
struct Found {
  ServicePtr service;
  std::string owner;
  std::vector<std::string> unlocked;
  std::vector<std::string> locked;
};

// Why a search found no service to ask: no session bus, no Secret Service on it, or the one
// opened went away before it answered.
enum class Absence { None, NoBus, NoService, Gone };

// Our entries (of the entry `name`, when given), their values not read. `absence`: set when there
// is no session bus to reach (a headless start: no store runs at all) or no Secret Service on it;
// the search fails then, since what a service that is not there holds is not known.
Result<Found> search_entries(BoundedCalls& calls, std::chrono::steady_clock::time_point deadline,
                             const std::string* name, Absence* absence);

// The items at `paths`, their properties read, all at once: call it with at most kBatch.
// `of_service`, when given, tells for each one that failed whether the failure was the service's
// (gone, silent, the bound or the quit reached) rather than the entry's own.
std::vector<Result<ItemPtr>> make_items(BoundedCalls& calls, SecretService* service,
                                        const std::vector<std::string>& paths,
                                        std::vector<bool>* of_service = nullptr);

// The entry name an item holds ("" when it holds none).
std::string entry_name_of(SecretItem* item);

// The value of each unlocked item, read without prompting the user, all at once: call it with at
// most kBatch.
std::vector<Result<std::string>> read_values(BoundedCalls& calls, const std::vector<SecretItem*>& items,
                                             std::vector<bool>* of_service = nullptr);

bool out_of_time(std::chrono::steady_clock::time_point deadline);

// What one reading of the stored entries found.
struct Reading {
  std::vector<std::pair<std::string, std::string>> values;  // entry name, value
  std::vector<std::string> locked;                         // paths of entries in a locked keyring: not read
  std::vector<std::string> failed;                         // "'name' (why)": failures of the entry's own
  std::size_t unread = 0;                                  // left: the time ran out, or the service failed
  std::vector<std::string> left;                           // their paths
  std::string stopped;                                     // why they were left
  std::string owner;                                       // of the service's bus name, read from

  // Whether every entry found was read, or failed for a reason of its own (those of a locked
  // keyring are not read, and said): none was left because the service went away, stopped
  // answering or the time ran out.
  bool complete() const { return unread == 0; }
};

// Reads every entry of ours (those at the paths of `only`, when given) until `deadline`, kBatch at
// a time; `on_batch`, when given, is handed the values of each batch as soon as they are read.
using OnBatch = std::function<void(const std::vector<std::pair<std::string, std::string>>&)>;
Result<Reading> read_entries(std::chrono::steady_clock::time_point deadline, const std::set<std::string>* only,
                             Absence* absence = nullptr, const OnBatch& on_batch = {});

}  // namespace orlo::db::keyring
