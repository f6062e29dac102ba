#include "speech/download.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <openssl/evp.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <nlohmann/json.hpp>

#include "shell/app.hpp"
#include "speech/extract.hpp"
#include "util/build_config.hpp"
#include "util/fd.hpp"
#include "util/files.hpp"
#include "util/http.hpp"
#include "util/lifetime.hpp"
#include "util/log.hpp"

namespace orlo::speech {

namespace fs = std::filesystem;

namespace {

constexpr std::uint64_t kProgressStep = 1024 * 1024;

auto log() { return logger("model_downloader"); }

std::mutex g_download_mu;
// While the start-up clean-up runs, a download waits for it instead of being refused.
std::mutex g_cleanup_mu;
std::condition_variable g_cleanup_cv;
bool g_cleaning = false;

void cleaning_done() {
  std::lock_guard lk(g_cleanup_mu);
  g_cleaning = false;
  g_cleanup_cv.notify_all();
}

constexpr const char* kExtractTmp = "_extract_tmp";
constexpr const char* kAsidePrefix = "_old_";

// The first folder inside `dir` (not a link), after removing every other kind of entry there;
// empty when none is left. False on a failure.
bool clear_files(int dir, std::string* sub) {
  sub->clear();
  DIR* d = ::fdopendir(::openat(dir, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!d) return false;
  bool ok = true;
  while (dirent* e = ::readdir(d)) {
    const std::string_view name(e->d_name);
    if (name == "." || name == "..") continue;
    struct stat st {};
    if (::fstatat(dir, e->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0) continue;
    if (S_ISDIR(st.st_mode)) {
      *sub = e->d_name;
      break;
    }
    if (::unlinkat(dir, e->d_name, 0) != 0 && errno != ENOENT) {
      ok = false;
      break;
    }
  }
  ::closedir(d);
  return ok;
}

// Removes `root` and everything below it (links themselves, never what they point to). One
// folder is open at a time and only the names above it are kept, so any depth is removed with
// no recursion, no descriptor per level and no path longer than a name; the way back up is
// checked to be the folder come down from. Stops early when the program quits, or at an entry
// it cannot remove, leaving the rest to the next start.
void remove_tree(const fs::path& root) {
  Fd top(::open(root.parent_path().empty() ? "." : root.parent_path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  const std::string name = root.filename().string();
  if (top.fd < 0) return;
  struct stat st {};
  if (::fstatat(top.fd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) return;
  if (!S_ISDIR(st.st_mode)) {
    ::unlinkat(top.fd, name.c_str(), 0);
    return;
  }
  struct Above {
    std::string name;  // of the folder below, in this one
    dev_t dev;
    ino_t ino;
  };
  std::vector<Above> above;
  Fd here(::openat(top.fd, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  if (here.fd < 0) return;
  std::string sub;
  while (!lifetime::quitting()) {
    if (!clear_files(here.fd, &sub)) return;
    if (!sub.empty()) {
      if (::fstat(here.fd, &st) != 0) return;
      const int down = ::openat(here.fd, sub.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
      if (down < 0) return;
      above.push_back({sub, st.st_dev, st.st_ino});
      here.reset(down);
      continue;
    }
    if (above.empty()) {
      here.reset(-1);
      ::unlinkat(top.fd, name.c_str(), AT_REMOVEDIR);
      return;
    }
    const int up = ::openat(here.fd, "..", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    here.reset(up);
    if (up < 0 || ::fstat(up, &st) != 0 || st.st_dev != above.back().dev || st.st_ino != above.back().ino) return;
    if (::unlinkat(up, above.back().name.c_str(), AT_REMOVEDIR) != 0) return;
    above.pop_back();
  }
}

bool empty_dir(const fs::path& dir) {
  std::error_code ec;
  return fs::is_directory(fs::symlink_status(dir, ec)) && fs::is_empty(dir, ec) && !ec;
}

// What an unpacking cut short (by a quit, a crash or a power cut) leaves in `models`: the
// unpacking folder, the archives, the old model set aside and the empty folder of the new one.
void remove_interrupted(const fs::path& models, std::span<const ModelArchive> catalog) {
  remove_tree(models / kExtractTmp);
  std::error_code ec;
  for (const auto& row : catalog) {
    if (!row.extract || lifetime::quitting()) continue;
    const fs::path target = models / model_dir_name(row);
    const fs::path aside = models / (kAsidePrefix + target.filename().string());
    if (fs::exists(fs::symlink_status(aside, ec))) {
      // Cut between setting the old model aside and moving the new one in: the old one returns.
      if (!fs::exists(fs::symlink_status(target, ec)) || empty_dir(target)) {
        fs::remove(target, ec);
        fs::rename(aside, target, ec);
      } else {
        remove_tree(aside);
      }
    }
    if (empty_dir(target)) fs::remove(target, ec);
    fs::remove(models / row.archive_file, ec);
  }
}

struct Progress {
  shell::App& app;
  std::uint64_t total_bytes = 0;  // T
  std::uint64_t total_models = 0; // N
  std::uint64_t finished = 0;     // C

  void emit(const ModelArchive* row, std::uint64_t current, std::uint64_t downloaded, double overall,
            const char* status) const {
    nlohmann::ordered_json p;
    p["model_id"] = row ? row->id : "";
    p["model_name"] = row ? row->name : "";
    p["downloaded_bytes"] = downloaded;
    p["total_bytes"] = total_bytes;
    p["overall_progress"] = overall;
    p["status"] = status;
    p["current_model"] = current;
    p["total_models"] = total_models;
    try {
      app.emit_ordered("model-download-progress", p);
    } catch (...) {
      // A failed emission is ignored.
    }
  }
  double share(std::uint64_t extra = 0) const {
    return total_bytes == 0 ? 0.0 : static_cast<double>(finished + extra) / static_cast<double>(total_bytes);
  }
};

std::string hex(const unsigned char* d, unsigned n) {
  static const char* k = "0123456789abcdef";
  std::string s;
  for (unsigned i = 0; i < n; ++i) {
    s += k[d[i] >> 4];
    s += k[d[i] & 15];
  }
  return s;
}

// Steps 5 to 8 of one model: the request, its status and the body written to `archive`.
Status fetch(const std::string& url, const fs::path& archive, const ModelArchive& row, const Progress& progress,
             std::uint64_t index, std::string* digest_hex) {
  auto opened = open_for_writing(AT_FDCWD, archive.string(), true, 0600);
  if (!opened) return fail("Cannot create " + archive.string() + ": " + opened.error());
  std::FILE* out = ::fdopen(*opened, "wb");
  if (!out) {
    const int err = errno;
    ::close(*opened);
    return fail("Cannot create " + archive.string() + ": " + std::strerror(err));
  }
  struct Closer {
    std::FILE*& f;
    ~Closer() {
      if (f) std::fclose(f);
    }
  } closer{out};

  std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> md(EVP_MD_CTX_new(), EVP_MD_CTX_free);
  EVP_DigestInit_ex(md.get(), EVP_sha256(), nullptr);

  const auto& cfg = build_config();
  std::uint64_t received = 0;
  std::uint64_t last_event = 0;
  std::string write_error;
  bool too_large = false;
  http::Request req;
  req.url = url;
  req.follow_redirects = true;  // no credential; model hosts hand files to their storage
  req.connect_timeout = cfg.model_download_connect_timeout;
  req.timeout = cfg.model_download_timeout;
  req.idle_timeout = cfg.model_download_idle_timeout;
  req.min_rate = cfg.download_min_rate;
  req.on_data = [&](std::string_view chunk) {
    if (received + chunk.size() > cfg.model_download_max_bytes) {
      too_large = true;
      return false;
    }
    if (std::fwrite(chunk.data(), 1, chunk.size(), out) != chunk.size()) {
      write_error = std::strerror(errno);
      return false;
    }
    EVP_DigestUpdate(md.get(), chunk.data(), chunk.size());
    received += chunk.size();
    if (received - last_event >= kProgressStep) {
      last_event = received;
      progress.emit(&row, index, received, progress.share(received), "downloading");
    }
    return true;
  };
  const auto started = std::chrono::steady_clock::now();
  auto resp = http::send(req);
  // The whole download's bound, not the connect's (libcurl's time-out may fire a little before
  // the bound's full length).
  if (!resp && http::timed_out_error(resp.error()) &&
      std::chrono::steady_clock::now() - started >= cfg.model_download_timeout * 9 / 10)
    return fail((received > 0 ? "Stream error: " : "Request failed: ") + std::string("the download did not end within ") +
                http::duration_words(cfg.model_download_timeout));
  if (!resp) return fail((received > 0 ? "Stream error: " : "Request failed: ") + resp.error());
  if (!resp->success()) {
    std::string status = http::reason_phrase(resp->status).empty() ? std::to_string(resp->status) + " <unknown status code>"
                                                                   : resp->status_text();
    // The peer's status and the address stand behind the details; the words are ours.
    return fail(http::with_details("the models' server refused the download", "HTTP " + status + " for " + url));
  }
  if (!write_error.empty()) return fail(http::with_details("Write error: the model file could not be written", write_error));
  if (too_large)
    return fail("Stream error: the download is larger than " + std::to_string(cfg.model_download_max_bytes) + " bytes");
  progress.emit(&row, index, received, progress.share(received), "downloading");
  if (std::fclose(out) != 0) {
    out = nullptr;
    return fail("Write error: " + std::string(std::strerror(errno)));
  }
  out = nullptr;
  unsigned char d[EVP_MAX_MD_SIZE];
  unsigned n = 0;
  EVP_DigestFinal_ex(md.get(), d, &n);
  *digest_hex = hex(d, n);
  log()->info("[model-dl] Downloaded {} ({} bytes)", row.name, received);
  return {};
}

// What a model may unpack to: a small multiple of its known size, never more than the overall
// bound, so an archive that inflates far beyond its model is refused early.
std::size_t unpacked_size_bound(const ModelArchive& row) {
  const auto& cfg = build_config();
  if (row.size_bytes == 0) return cfg.model_extract_max_bytes;
  const std::uint64_t bound = std::max<std::uint64_t>(row.size_bytes * cfg.model_extract_size_factor, 64ull << 20);
  return static_cast<std::size_t>(std::min<std::uint64_t>(bound, cfg.model_extract_max_bytes));
}

// Unpacks `archive` into `_extract_tmp`, then puts it in the place of `target`. The folder that
// was there before is replaced only by a complete unpack that holds the row's check file: any
// failure (a damaged archive, a refused entry, a bound passed, a quit, a missing check file)
// leaves it as it was and removes what the unpacking wrote. `*incomplete` tells the last case.
Status unpack(const fs::path& archive, const fs::path& target, const fs::path& models, const ModelArchive& row,
              bool* incomplete) {
  std::error_code ec;
  const bool had_target = fs::exists(fs::symlink_status(target, ec));
  fs::create_directories(target, ec);
  if (ec) return fail("Cannot create dir " + target.string() + ": " + ec.message());
  fs::path tmp = models / kExtractTmp;
  // What a failure leaves: the folder from before as it was, nothing of this unpacking.
  const auto failed = [&](std::string why) -> Status {
    remove_tree(tmp);
    if (!had_target && empty_dir(target)) fs::remove(target, ec);
    return fail(std::move(why));
  };
  if (FILE* f = std::fopen(archive.c_str(), "rbe"))
    std::fclose(f);
  else
    return failed("Cannot open archive " + archive.string() + ": " + std::strerror(errno));
  remove_tree(tmp);
  fs::create_directories(tmp, ec);
  if (ec) return failed("Cannot create tmp dir: " + ec.message());
  const auto& cfg = build_config();
  if (Status s = extract_archive(archive, tmp,
                                 {unpacked_size_bound(row), cfg.model_extract_max_entries, cfg.model_extract_max_depth}); !s)
    return failed("Extraction failed: " + s.error());

  std::vector<fs::path> listing;
  fs::directory_iterator it(tmp, ec);
  if (ec) return failed("Cannot read tmp dir: " + ec.message());
  for (; it != fs::directory_iterator(); it.increment(ec)) {
    if (ec) break;
    listing.push_back(it->path());
  }
  fs::path root = tmp;
  if (listing.size() == 1) {
    auto st = fs::symlink_status(listing[0], ec);
    if (!ec && fs::is_directory(st)) root = listing[0];
  }
  // A quit during the unpacking leaves the model as it was.
  if (lifetime::quitting()) return failed("the program is quitting");
  // Without its check file the unpack replaces nothing; with no folder before, it stays in the
  // model's place (the model still reads as missing).
  if (!unpacked_complete(root, row)) {
    *incomplete = true;
    if (had_target && !empty_dir(target)) return failed("the unpacked model lacks its check file");
  }
  // The old directory is set aside, the new one moved in, and only then the old one deleted.
  fs::path aside = models / (kAsidePrefix + target.filename().string());
  remove_tree(aside);
  fs::rename(target, aside, ec);
  fs::rename(root, target, ec);
  if (ec) {
    std::string why = ec.message();
    std::error_code back;
    if (!fs::exists(target, back)) fs::rename(aside, target, back);
    return failed("Cannot move extracted dir: " + why);
  }
  remove_tree(aside);
  remove_tree(tmp);
  return {};
}

}  // namespace

Status download_models(shell::App& app, std::span<const ModelArchive> catalog) {
  {
    std::unique_lock lk(g_cleanup_mu);
    g_cleanup_cv.wait(lk, [] { return !g_cleaning; });
  }
  std::unique_lock busy(g_download_mu, std::try_to_lock);
  if (!busy.owns_lock()) return fail("Model download already in progress");

  std::vector<const ModelArchive*> rows;
  Progress progress{app};
  for (const auto& row : catalog) {
    if (model_ready(app, row)) continue;
    rows.push_back(&row);
    progress.total_bytes += row.size_bytes;
  }
  progress.total_models = rows.size();
  if (rows.empty()) {
    progress.emit(nullptr, 0, 0, 1.0, "complete");
    return {};
  }
  const fs::path models = models_dir(app);
  std::error_code ec;
  // A link there is followed; one that leads nowhere, or anything but a folder, is named for what it is.
  if (const auto st = fs::symlink_status(models, ec); fs::is_symlink(st) && !fs::exists(fs::status(models, ec)))
    return fail("Failed to create models dir: " + models.string() + " is a link to " +
                fs::read_symlink(models, ec).string() + ", which does not exist");
  else if (fs::exists(st) && !fs::is_symlink(st) && !fs::is_directory(st))
    return fail("Failed to create models dir: " + models.string() + " is not a folder");
  fs::create_directories(models, ec);
  if (ec) return fail("Failed to create models dir: " + models.string() + ": " + ec.message());

  const std::string base = build_config().cdn_origin + "/orlo-desktop/models";
  for (std::size_t i = 0; i < rows.size(); ++i) {
    const ModelArchive& row = *rows[i];
    const std::uint64_t index = i + 1;
    const std::string url = base + "/" + row.archive_file;
    log()->info("[model-dl] Downloading {}/{}: {} from {}", index, rows.size(), row.name, url);
    progress.emit(&row, index, 0, progress.share(), "downloading");

    const fs::path archive = models / row.archive_file;
    if (row.extract) fs::remove(archive, ec);
    auto fail_model = [&](std::string answer) -> Status {
      log()->error("[model-dl] {}", answer);
      progress.emit(&row, index, 0, progress.share(), "error");
      return fail(std::move(answer));
    };

    std::string digest;
    if (Status s = fetch(url, archive, row, progress, index, &digest); !s) {
      fs::remove(archive, ec);
      return fail_model("Failed to download " + row.name + ": " + s.error());
    }
    if (!row.sha256.empty() && digest != row.sha256) {
      fs::remove(archive, ec);
      return fail_model("Failed to download " + row.name + ": SHA-256 " + digest + " differs from the catalogue's " +
                        row.sha256);
    }
    if (row.extract) {
      const fs::path target = model_path(app, row);
      progress.emit(&row, index, 0, progress.share(), "extracting");
      bool incomplete = false;
      Status s = unpack(archive, target, models, row, &incomplete);
      fs::remove(archive, ec);
      if (incomplete)
        return fail_model("Verification failed for " + row.name + " — expected file not found after extraction");
      if (!s) return fail_model("Failed to extract " + row.name + ": " + s.error());
      log()->info("[model-dl] Extracted {} to {}", row.name, target.string());
    }
    if (!model_present(app, row))
      return fail_model("Verification failed for " + row.name + " — expected file not found after extraction");
    progress.finished += row.size_bytes;
  }
  progress.emit(nullptr, progress.total_models, progress.total_bytes, 1.0, "complete");
  log()->info("[model-dl] All models downloaded and verified");
  return {};
}

void clean_up_interrupted_downloads(shell::App& app, std::span<const ModelArchive> catalog) {
  if (!app.app_data_dir()) return;
  {
    std::lock_guard lk(g_cleanup_mu);
    g_cleaning = true;
  }
  auto started = lifetime::start_thread("model-cleanup", [models = models_dir(app), catalog] {
    {
      std::lock_guard busy(g_download_mu);
      remove_interrupted(models, catalog);
    }
    cleaning_done();
  });
  if (!started) {
    cleaning_done();
    log()->warn("[model-dl] Cannot clean up interrupted downloads: {}", started.error());
  }
}

}  // namespace orlo::speech
