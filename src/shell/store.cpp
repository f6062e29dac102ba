#include "shell/store.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <ctime>

#include "shell/app.hpp"
#include "shell/runtime.hpp"
#include "util/build_config.hpp"
#include "util/json_parse.hpp"
#include "util/log.hpp"
#include "util/os_error.hpp"
#include "util/read_file.hpp"
#include "util/replace_file.hpp"

namespace orlo::shell {

namespace fs = std::filesystem;
using json = nlohmann::json;

namespace {

// A name that stays inside the data directory: relative, without "..".
bool is_contained_name(const fs::path& name) {
  if (name.empty() || name.is_absolute() || name.has_root_name()) return false;
  for (const auto& part : name)
    if (part == "..") return false;
  return true;
}

void fsync_dir(const fs::path& dir) {
  int fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return;
  ::fsync(fd);
  ::close(fd);
}

// Why `text` is not the content of a store, or nothing when it is (the object is then in
// `out`). The file may hold secrets: a fault names a position, never the text.
std::optional<std::string> content_fault(const std::string& text, json& out) {
  if (text.empty()) return "the file is empty";
  auto parsed = parse_json(text, JsonErrorDetail::PositionOnly);
  if (!parsed) return parsed.error();
  if (!parsed->is_object()) return std::string("the file holds a JSON ") + parsed->type_name() + ", not an object";
  out = std::move(*parsed);
  return std::nullopt;
}

// The present UTC time for a file name: "20261219T044722Z".
std::string utc_file_stamp() {
  const std::time_t now = std::time(nullptr);
  std::tm tm{};
  ::gmtime_r(&now, &tm);
  char buf[32];
  return std::string(buf, std::strftime(buf, sizeof buf, "%Y%m%dT%H%M%SZ", &tm));
}

// The names an unreadable file may be kept under: `base`, then `base-2`, `base-3`...
constexpr int kKeptNames = 100;
fs::path kept_name(const fs::path& base, int n) {
  return n == 1 ? base : fs::path(base.string() + "-" + std::to_string(n));
}

// Gives the kept file the store's mode. It is opened without following a link, so that nothing
// else is changed when the name is not the plain file it was made as.
void make_private(const fs::path& path) {
  int fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return;
  struct stat st {};
  if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode)) (void)::fchmod(fd, 0600);
  ::close(fd);
}

}  // namespace

// --- Files ---

Status create_private_dirs(const fs::path& dir) {
  fs::path current;
  for (const auto& part : dir) {
    current /= part;
    if (current == current.root_path()) continue;
    if (::mkdir(current.c_str(), 0700) == 0) continue;
    int err = errno;
    if (err != EEXIST) return fail(os_error(err));
    struct stat st {};
    if (::stat(current.c_str(), &st) != 0) return fail(os_error(errno));
    if (!S_ISDIR(st.st_mode)) return fail(os_error(EEXIST));
  }
  return {};
}

std::size_t remove_interrupted_writes(const fs::path& dir, const std::function<bool(std::string_view)>& ours) {
  std::size_t removed = 0;
  std::error_code ec;
  for (fs::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) {
    const std::string file = it->path().filename().string();
    const auto name = replacement_of(file);
    std::error_code type_ec;
    if (!name || !ours(*name) || it->symlink_status(type_ec).type() != fs::file_type::regular) continue;
    if (::unlink(it->path().c_str()) == 0) ++removed;
  }
  if (removed > 0)
    logger("store")->info("removed {} temporary files of interrupted writes from {}", removed, dir.string());
  return removed;
}

// --- Store ---

Store::Store(fs::path path, json data, Runtime& runtime, std::chrono::milliseconds delay,
             std::optional<fs::path> keep_as)
    : path_(std::move(path)),
      delay_(delay),
      retry_(build_config().store_save_retry),
      data_(std::move(data)),
      timer_(runtime.io()),
      keep_as_(std::move(keep_as)) {}

Store::~Store() {
  // Changes that the timer has not written yet are written now rather than lost.
  if (dirty()) (void)save();
}

Result<std::shared_ptr<Store>> Store::load(fs::path path, Runtime& runtime, std::chrono::milliseconds save_delay) {
  const std::string name = path.filename().string();
  json data = json::object();
  std::optional<fs::path> keep_as;
  // Only a regular file is a store's: anything else in its place (a folder, a named pipe, a
  // device) fails the reading with what it is, without being waited on.
  auto read = read_regular_file_if_present(path, own_file_max::kSettings);
  if (!read) return fail("failed to read " + name + ": " + read.error());
  if (const auto& text = *read) {
    // Content that is no store's must not keep every later save from working: the store starts
    // empty (reads give their defaults), and the file stays as it is until the first save keeps
    // it under a name of its own. The name is chosen now so that the warning can say where.
    if (auto fault = content_fault(*text, data)) {
      keep_as = path.parent_path() / (name + ".unreadable-" + utc_file_stamp());
      fs::path first_free = *keep_as;
      for (int n = 1; n <= kKeptNames; ++n) {
        first_free = kept_name(*keep_as, n);
        std::error_code taken;
        if (!fs::exists(fs::symlink_status(first_free, taken))) break;
      }
      logger("store")->warn(
          "{} could not be read ({}): its settings read as their defaults, and the first save keeps "
          "the file's bytes as {}",
          path.string(), *fault, first_free.string());
    }
  }
  return std::shared_ptr<Store>(new Store(std::move(path), std::move(data), runtime, save_delay, std::move(keep_as)));
}

std::optional<json> Store::get(std::string_view key) const {
  std::lock_guard lk(mu_);
  auto it = data_.find(key);
  if (it == data_.end()) return std::nullopt;
  return *it;
}

bool Store::has(std::string_view key) const {
  std::lock_guard lk(mu_);
  return data_.contains(key);
}

json Store::snapshot() const {
  std::lock_guard lk(mu_);
  return data_;
}

std::vector<std::string> Store::keys() const {
  std::lock_guard lk(mu_);
  std::vector<std::string> out;
  for (const auto& [k, v] : data_.items()) out.push_back(k);
  return out;
}

void Store::set(std::string_view key, json value) {
  std::lock_guard lk(mu_);
  data_[std::string(key)] = std::move(value);
  changed_locked();
}

bool Store::remove(std::string_view key) {
  std::lock_guard lk(mu_);
  if (data_.erase(std::string(key)) == 0) return false;
  changed_locked();
  return true;
}

void Store::clear() {
  std::lock_guard lk(mu_);
  if (data_.empty()) return;
  data_ = json::object();
  changed_locked();
}

void Store::update(const std::function<bool(json& data)>& fn) {
  std::lock_guard lk(mu_);
  if (fn(data_)) changed_locked();
}

void Store::changed_locked() {
  const auto now = std::chrono::steady_clock::now();
  ++version_;
  if (!unsaved_since_) unsaved_since_ = now;
  // Re-arming cancels the wait of the previous change, so the save happens once the changes
  // have been quiet for the whole delay, but no later than the bound after the first unsaved
  // change: a steady stream of changes is written too.
  arm_save_locked(std::min(now + delay_, *unsaved_since_ + std::max(delay_, kMaxSaveDeferral)));
}

void Store::arm_save_locked(std::chrono::steady_clock::time_point when) {
  // A wait that already fired checks the version: a later change has armed a wait of its own.
  timer_.expires_at(when);
  timer_.async_wait([weak = weak_from_this(), version = version_](const boost::system::error_code& ec) {
    if (ec) return;
    auto self = weak.lock();
    if (!self) return;
    {
      std::lock_guard lk(self->mu_);
      if (self->version_ != version) return;
    }
    (void)self->save();  // a failure is logged and tried again by save() itself
  });
}

bool Store::dirty() const {
  std::lock_guard lk(mu_);
  return version_ != saved_version_;
}

Status Store::save() {
  std::lock_guard save_lk(save_mu_);
  std::string text;
  std::uint64_t version = 0;
  {
    std::lock_guard lk(mu_);
    if (version_ == saved_version_) return {};
    version = version_;
    text = data_.dump(2, ' ', false, json::error_handler_t::replace);
  }
  // Never write a file that the next load would refuse as too large.
  Status written = text.size() > own_file_max::kSettings
                       ? fail("the settings are larger than " + std::to_string(own_file_max::kSettings) + " bytes")
                       : create_private_dirs(path_.parent_path());
  if (written && keep_as_) written = keep_unreadable_file();
  if (written) written = replace_file(path_, text, 0600);
  // One line when the saves start failing and one when they work again, however often the
  // retry runs in between.
  if (!written && !failing_)
    logger("store")->warn("could not save {}: {}; the changes are kept and saved again until they are written",
                          path_.string(), written.error());
  else if (written && failing_)
    logger("store")->info("saved {} after earlier failures", path_.string());
  failing_ = !written;
  std::lock_guard lk(mu_);
  if (written) saved_version_ = version;
  // What is still unsaved (changes made during the write, or all of them after a failure)
  // waits at most the bound from now.
  if (version_ == saved_version_)
    unsaved_since_.reset();
  else
    unsaved_since_ = std::chrono::steady_clock::now();
  // A failed write is tried again until it works (space comes back), unless a change made
  // during the write has armed its own save already.
  if (!written && version_ == version) arm_save_locked(std::chrono::steady_clock::now() + retry_);
  return written;
}

// The unreadable file gets a second name before the replace takes its first: a hard link keeps
// its bytes as they are, without copying them, and a name already taken (by the file of an
// earlier episode, or by anything else) is never overwritten or written through. The folder is
// synced before the replace, so the kept name reaches the disk no later than the new content.
Status Store::keep_unreadable_file() {
  const std::string name = path_.filename().string();
  for (int n = 1; n <= kKeptNames; ++n) {
    const fs::path target = kept_name(*keep_as_, n);
    if (::link(path_.c_str(), target.c_str()) != 0) {
      const int err = errno;
      if (err == EEXIST) continue;
      if (err == ENOENT) {  // gone since the load: nothing is left to keep
        keep_as_.reset();
        return {};
      }
      return fail("could not keep the unreadable " + name + " as " + target.filename().string() + ": " + os_error(err));
    }
    make_private(target);
    fsync_dir(path_.parent_path());
    keep_as_.reset();
    logger("store")->info("kept the unreadable {} as {}", path_.string(), target.string());
    return {};
  }
  return fail("could not keep the unreadable " + name + ": " + std::to_string(kKeptNames) + " names starting with " +
              keep_as_->filename().string() + " are taken");
}

// --- Registry ---

Result<std::shared_ptr<Store>> StoreRegistry::open(const App& app, std::string_view file_name) {
  fs::path name(file_name);
  if (!is_contained_name(name)) return fail("store path `" + std::string(file_name) + "` leaves the data directory");
  auto dir = app.app_data_dir();
  if (!dir) return fail(dir.error());
  fs::path path = *dir / name;
  std::lock_guard lk(mu_);
  if (auto it = stores_.find(path); it != stores_.end()) return it->second;
  ORLO_TRY(auto store, Store::load(path, app.runtime(), build_config().store_save_delay));
  stores_.emplace(path, store);
  return store;
}

Status StoreRegistry::flush_all() {
  std::vector<std::shared_ptr<Store>> stores;
  {
    std::lock_guard lk(mu_);
    for (auto& [p, s] : stores_) stores.push_back(s);
  }
  std::string errors;
  for (auto& s : stores) {
    if (auto r = s->save(); !r) errors += (errors.empty() ? "" : "; ") + s->path().filename().string() + ": " + r.error();
  }
  if (!errors.empty()) return fail(errors);
  return {};
}

Result<std::shared_ptr<Store>> open_store(App& app, std::string_view file_name) {
  auto registry = app.try_state<StoreRegistry>();
  if (!registry) {
    app.manage(std::make_shared<StoreRegistry>());  // a concurrent first registration wins
    registry = app.try_state<StoreRegistry>();
  }
  return registry->open(app, file_name);
}

Status flush_all(App& app) {
  auto registry = app.try_state<StoreRegistry>();
  if (!registry) return {};
  return registry->flush_all();
}

}  // namespace orlo::shell
