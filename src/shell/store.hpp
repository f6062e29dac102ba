#pragma once
// JSON settings-store files of the shell. A store is opened by file name relative to the
// application data directory, loaded on the first opening (an empty object when the file is
// absent) and shared in memory by every later opening in the same application. Each change
// schedules a save on the run time's timer; the file is written once the changes have been
// quiet for the save delay, or about a second after the first unsaved change while they keep
// coming, atomically and readable only by the user. A save that fails (a full disk) keeps the
// changes in memory, unsaved, and is tried again after `store_save_retry` until it works.
#include <boost/asio/steady_timer.hpp>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "util/result.hpp"

namespace orlo::shell {

class App;
class Runtime;

class Store : public std::enable_shared_from_this<Store> {
 public:
  using json = nlohmann::json;

  // Loads `path`: an absent file gives an empty store. So does a file whose content is not a
  // JSON object (not JSON, another JSON value, invalid UTF-8, empty): a warning names the fault
  // by position only and the name its bytes will be kept under, and the file is left as it is
  // until the first save, which keeps it beside the store as `<name>.unreadable-<UTC time>`
  // before writing the new content. A file that cannot be read at all (no permission, or no
  // regular file: a folder, a named pipe, a device or a socket in its place, which is never
  // waited on; or larger than own_file_max::kSettings) is an error, and the file is left as it is.
  static Result<std::shared_ptr<Store>> load(std::filesystem::path path, Runtime& runtime,
                                             std::chrono::milliseconds save_delay);
  ~Store();
  Store(const Store&) = delete;
  Store& operator=(const Store&) = delete;

  const std::filesystem::path& path() const { return path_; }

  std::optional<json> get(std::string_view key) const;
  bool has(std::string_view key) const;
  // A copy of the whole object.
  json snapshot() const;
  std::vector<std::string> keys() const;

  // Changes schedule the automatic save.
  void set(std::string_view key, json value);
  // Returns whether the key existed.
  bool remove(std::string_view key);
  void clear();
  // Runs `fn` on the whole object under the store's lock, for a read-then-write that no other
  // change may come between; `fn` returns whether it changed the object.
  void update(const std::function<bool(json& data)>& fn);

  // Writes the current content now. A store without unsaved changes writes nothing. The first
  // save of a store loaded from an unreadable file keeps that file's bytes under their own name
  // first, and fails, writing nothing, if they cannot be kept. Content larger than the load
  // reads is not written either. A failure is logged once per run of failures, and the save
  // is tried again later by itself.
  Status save();
  // Whether a change has not reached the file yet.
  bool dirty() const;

 private:
  Store(std::filesystem::path path, json data, Runtime& runtime, std::chrono::milliseconds delay,
        std::optional<std::filesystem::path> keep_as);
  void changed_locked();          // requires mu_
  // requires mu_; the timer saves at `when` unless a change comes first
  void arm_save_locked(std::chrono::steady_clock::time_point when);
  Status keep_unreadable_file();  // requires save_mu_

  // Changes that keep coming put the save off by at most this long (or the delay, if longer).
  static constexpr std::chrono::milliseconds kMaxSaveDeferral{1000};

  const std::filesystem::path path_;
  const std::chrono::milliseconds delay_;
  const std::chrono::milliseconds retry_;  // after a failed save

  mutable std::mutex mu_;
  json data_;                 // guarded by mu_
  std::uint64_t version_ = 0;  // guarded by mu_; counts changes
  boost::asio::steady_timer timer_;  // guarded by mu_

  std::uint64_t saved_version_ = 0;  // guarded by mu_; the version last written
  // guarded by mu_; when the oldest change not yet written was made (none when all are)
  std::optional<std::chrono::steady_clock::time_point> unsaved_since_;
  std::mutex save_mu_;  // one writer of the file at a time
  bool failing_ = false;  // guarded by save_mu_; the last write failed
  // guarded by save_mu_; the name that the unreadable file found at load is kept under before
  // the first save replaces it (a number is added when it is taken); none once it is kept
  std::optional<std::filesystem::path> keep_as_;
};

// The stores of one application, keyed by their full path. Registered in the application's
// state registry on first use.
class StoreRegistry {
 public:
  Result<std::shared_ptr<Store>> open(const App& app, std::string_view file_name);
  // Writes every store with unsaved changes; the errors of the stores that failed.
  Status flush_all();

 private:
  std::mutex mu_;
  std::map<std::filesystem::path, std::shared_ptr<Store>> stores_;
};

// Opens (or returns the already loaded) store `file_name` of the application. Errors: the data
// directory cannot be resolved, the name leaves the data directory, or the existing file
// cannot be read (a failed opening is not remembered: the next one tries again).
Result<std::shared_ptr<Store>> open_store(App& app, std::string_view file_name);

// Writes the unsaved changes of every store of the application now; called when the main
// loop ends so that a change made just before exit is not lost.
Status flush_all(App& app);

// Creates `dir` and every missing parent, each new folder with mode 0700. An existing folder
// is left as it is. The error is the operating system's text.
Status create_private_dirs(const std::filesystem::path& dir);

// Removes what writes killed before their rename left in one of our own folders `dir`: the
// regular files named as replace_file names its hidden files (".<name>.orlo-" and six letters,
// see util/replace_file.hpp) for a <name> that `ours` accepts. Nothing else is touched (a link
// of such a name neither, nor a user's ".<name>.backup"). Returns how many went.
std::size_t remove_interrupted_writes(const std::filesystem::path& dir,
                                      const std::function<bool(std::string_view name)>& ours);

}  // namespace orlo::shell
