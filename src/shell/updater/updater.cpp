#include "shell/updater/updater.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/utsname.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstring>
#include <utility>

#include "shell/updater/minisign.hpp"
#include "shell/updater/semver.hpp"
#include "util/http.hpp"
#include "util/json_parse.hpp"
#include "util/os_error.hpp"
#include "util/peer_json_bounds.hpp"
#include "util/utf8.hpp"
#include "util/write_all.hpp"

namespace orlo::shell::updater {

namespace fs = std::filesystem;
using json = nlohmann::json;

std::string host_arch() {
  utsname u{};
  if (::uname(&u) != 0) return "x86_64";
  std::string m = u.machine;
  if (m == "amd64") return "x86_64";
  if (m == "arm64") return "aarch64";
  return m;
}

std::string update_url(const std::string& endpoint_template, const std::string& target,
                       const std::string& current_version) {
  std::string out = endpoint_template;
  auto replace = [&](const std::string& from, const std::string& to) {
    for (auto pos = out.find(from); pos != std::string::npos; pos = out.find(from, pos + to.size()))
      out.replace(pos, from.size(), to);
  };
  replace("{{target}}", target);
  replace("{{current_version}}", current_version);
  return out;
}

namespace {

// Where a text stops being UTF-8: the offset of its first ill-formed byte, if any.
std::optional<std::size_t> first_ill_formed_byte(std::string_view text) {
  for (std::size_t at = 0; at < text.size();) {
    const utf8::Sequence seq = utf8::next(text, at);
    if (!seq.valid) return at;
    at += seq.length;
  }
  return std::nullopt;
}

std::optional<std::string> text_member(const json& obj, const char* key) {
  auto it = obj.find(key);
  if (it == obj.end() || !it->is_string()) return std::nullopt;
  return it->get<std::string>();
}

}  // namespace

Result<std::optional<Update>> check(const UpdaterConfig& cfg) {
  const std::string url = update_url(cfg.endpoint, cfg.target, cfg.current_version);
  http::Request req;
  req.url = url;
  req.headers = {{"Accept", "application/json"}};
  req.timeout = cfg.check_timeout;
  req.max_body = cfg.max_manifest_bytes;
  req.follow_redirects = true;  // no credential; release hosts move their files
  auto resp = http::send(req);
  if (!resp) return fail("Could not fetch a valid release JSON from the remote: " + resp.error());
  if (resp->status == 204) return std::optional<Update>();
  if (!resp->success()) return fail("Could not fetch a valid release JSON from the remote: " + resp->status_text());

  auto parsed = parse_json(resp->body, JsonErrorDetail::Quoted, peer_json::kUpdateManifest);
  // A manifest over its value or nesting bound is said to be so.
  if (!parsed)
    if (auto over = json_shape_refusal(resp->body, peer_json::kUpdateManifest))
      return fail("Could not fetch a valid release JSON from the remote: the answer is refused, " + *over);
  if (!parsed) {
    if (auto bad = first_ill_formed_byte(resp->body))
      return fail("Could not fetch a valid release JSON from the remote: the answer is not UTF-8 text (at byte " +
                  std::to_string(*bad + 1) + ")");
    return fail("Could not fetch a valid release JSON from the remote: the answer is " + parsed.error());
  }
  json manifest = std::move(*parsed);
  if (!manifest.is_object())
    return fail("Could not fetch a valid release JSON from the remote: the answer is not a JSON object");
  auto version = text_member(manifest, "version");
  if (!version) return fail("the release JSON has no version");
  auto offered = parse_semver(*version);
  if (!offered) return fail("the release JSON has an invalid version: " + *version);
  auto current = parse_semver(cfg.current_version);
  if (!current) return fail("the running version is not a semantic version: " + cfg.current_version);
  if (compare(*offered, *current) <= 0) return std::optional<Update>();

  // The package: either at the top level or in the platform map for this machine.
  const json* source = &manifest;
  if (auto platforms = manifest.find("platforms"); platforms != manifest.end() && platforms->is_object()) {
    const std::string arch = cfg.arch.empty() ? host_arch() : cfg.arch;
    const std::string keys[] = {cfg.target + "-" + arch, cfg.target};
    source = nullptr;
    for (const auto& k : keys)
      if (auto it = platforms->find(k); it != platforms->end() && it->is_object()) {
        source = &*it;
        break;
      }
    if (!source) return fail("the release JSON has no package for the platform " + keys[0]);
  }
  auto pkg_url = text_member(*source, "url");
  if (!pkg_url || pkg_url->empty()) return fail("the release JSON has no url");
  auto signature = text_member(*source, "signature");
  if (!signature || signature->empty()) return fail("the release JSON has no signature");

  Update u;
  u.current_version = cfg.current_version;
  u.version = *version;
  u.date = text_member(manifest, "pub_date");
  u.body = text_member(manifest, "notes").value_or("");
  u.url = *pkg_url;
  u.signature = *signature;
  u.raw = std::move(manifest);
  return std::optional<Update>(std::move(u));
}

std::string package_file_name(std::string_view url) {
  url = url.substr(0, url.find_first_of("?#"));
  const auto scheme = url.find("://");
  if (scheme != std::string_view::npos) {
    const auto path = url.find('/', scheme + 3);
    url = path == std::string_view::npos ? std::string_view() : url.substr(path);
  }
  url = url.substr(url.rfind('/') + 1);
  std::string out;
  const auto digit = [](char c) -> int {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
  };
  for (std::size_t i = 0; i < url.size(); ++i) {
    if (url[i] == '%' && i + 2 < url.size() && digit(url[i + 1]) >= 0 && digit(url[i + 2]) >= 0) {
      out += static_cast<char>(digit(url[i + 1]) * 16 + digit(url[i + 2]));
      i += 2;
    } else {
      out += url[i];
    }
  }
  return out;
}

namespace {

// How often the download reports its progress at most.
constexpr auto kProgressInterval = std::chrono::milliseconds(250);

}  // namespace

Result<PackageFile> PackageFile::create_beside(const fs::path& target) {
  // Beside the target so that the rename stays on one file system and is atomic.
  std::string tmpl = (target.parent_path() / ("." + target.filename().string() + ".update-XXXXXX")).string();
  const int fd = ::mkostemp(tmpl.data(), O_CLOEXEC);
  if (fd < 0) {
    const int err = errno;
    return fail("cannot write the update beside " + target.string() + ": " + os_error(err));
  }
  // Held while the file is written, so that another copy of the program starting beside it
  // does not take it for one left by a killed download.
  (void)::flock(fd, LOCK_EX | LOCK_NB);
  return PackageFile(fd, std::move(tmpl));
}

namespace {

// `.<program>.update-XXXXXX`, as mkostemp fills it in.
bool left_package_name(std::string_view name, std::string_view program) {
  constexpr std::string_view kMiddle = ".update-";
  constexpr std::size_t kSuffix = 6;
  if (name.size() != 1 + program.size() + kMiddle.size() + kSuffix || name[0] != '.') return false;
  name.remove_prefix(1);
  if (!name.starts_with(program)) return false;
  name.remove_prefix(program.size());
  if (!name.starts_with(kMiddle)) return false;
  name.remove_prefix(kMiddle.size());
  return std::all_of(name.begin(), name.end(), [](unsigned char c) { return std::isalnum(c) != 0; });
}

}  // namespace

std::size_t remove_left_packages(const fs::path& target) {
  const std::string program = target.filename().string();
  const int dir = ::open(target.parent_path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dir < 0) return 0;
  std::vector<std::string> names;
  if (DIR* listing = ::fdopendir(::dup(dir))) {
    while (const dirent* e = ::readdir(listing))
      if (left_package_name(e->d_name, program)) names.emplace_back(e->d_name);
    ::closedir(listing);
  }
  std::size_t removed = 0;
  for (const auto& name : names) {
    // Only what a download of ours leaves: a regular file of this user with the mode the
    // download gives it (0600, or 0755 just before it is installed), that no download holds.
    // Looked at before it is opened (no device or pipe is opened), and again on the descriptor.
    const auto ours_by_kind = [](const struct stat& st) {
      return S_ISREG(st.st_mode) && st.st_uid == ::geteuid() &&
             ((st.st_mode & 07777) == 0600 || (st.st_mode & 07777) == 0755);
    };
    struct stat before {};
    if (::fstatat(dir, name.c_str(), &before, AT_SYMLINK_NOFOLLOW) != 0 || !ours_by_kind(before)) continue;
    const int fd = ::openat(dir, name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) continue;
    struct stat st {};
    const bool ours = ::fstat(fd, &st) == 0 && ours_by_kind(st) && st.st_ino == before.st_ino;
    if (ours && ::flock(fd, LOCK_EX | LOCK_NB) == 0 && ::unlinkat(dir, name.c_str(), 0) == 0) ++removed;
    ::close(fd);
  }
  ::close(dir);
  return removed;
}

PackageFile::PackageFile(PackageFile&& other) noexcept
    : fd_(std::exchange(other.fd_, -1)), path_(std::exchange(other.path_, {})) {}

PackageFile::~PackageFile() {
  if (fd_ >= 0) ::close(fd_);
  if (!path_.empty()) ::unlink(path_.c_str());
}

Status PackageFile::append(std::string_view bytes) {
  if (int err = write_all(fd_, bytes); err != 0) return fail("cannot write the update: " + os_error(err));
  return {};
}

Status PackageFile::install_as(const fs::path& target) {
  if (::fchmod(fd_, 0755) != 0) return fail("cannot make the update executable: " + os_error(errno));
  if (::fsync(fd_) != 0) return fail("cannot write the update: " + os_error(errno));
  // Renamed while still open, so still locked: a start that removes what killed downloads left
  // never takes it for one of those.
  if (::rename(path_.c_str(), target.c_str()) != 0) {
    const int err = errno;
    return fail("cannot replace " + target.string() + ": " + os_error(err));
  }
  path_.clear();
  if (::close(std::exchange(fd_, -1)) != 0) return fail("cannot write the update: " + os_error(errno));
  return {};
}

Result<PackageFile> download(const UpdaterConfig& cfg, const Update& update, const fs::path& target,
                             const DownloadEvents& events) {
  ORLO_TRY(PackageFile package, PackageFile::create_beside(target));
  std::uint64_t received = 0;
  std::size_t unreported = 0;
  auto last_report = std::chrono::steady_clock::now();
  Status written;
  bool too_big = false;
  const auto report = [&] {
    if (events.progress && unreported > 0) events.progress(unreported);
    unreported = 0;
    last_report = std::chrono::steady_clock::now();
  };
  http::Request req;
  req.url = update.url;
  req.headers = {{"Accept", "application/octet-stream"}};
  req.follow_redirects = true;  // no credential: the signature vouches for what arrives
  req.timeout = cfg.download_timeout;
  req.idle_timeout = cfg.download_idle_timeout;
  req.min_rate = cfg.download_min_rate;
  req.on_data = [&](std::string_view chunk) {
    if (received + chunk.size() > cfg.max_package_bytes) {
      too_big = true;
      return false;
    }
    written = package.append(chunk);
    if (!written) return false;
    received += chunk.size();
    unreported += chunk.size();
    if (std::chrono::steady_clock::now() - last_report >= kProgressInterval) report();
    return true;
  };
  // The announced length is not known before the transfer; the page copes without it.
  if (events.started) events.started(std::nullopt);
  auto resp = http::send(req);
  if (too_big) return fail("the update package is larger than " + std::to_string(cfg.max_package_bytes) + " bytes");
  if (!written) return std::move(written).take_error();
  if (!resp) return fail("the update download failed: " + resp.error());
  if (!resp->success()) return fail("the update download failed: " + resp->status_text());
  report();
  if (events.finished) events.finished();
  return package;
}

namespace {

bool is_single_executable(int fd) {
  // ELF executables and AppImages (which are ELF files with an embedded image) alike.
  char magic[4];
  return ::pread(fd, magic, sizeof magic, 0) == sizeof magic && std::memcmp(magic, "\x7f" "ELF", 4) == 0;
}

// The trusted comment binds the package to the release it is offered as. Its fields are apart
// by tabs or spaces (minisign's own, `timestamp:…\tfile:NAME`, included); one of them must be
// `version:<version>`, in exactly that form, naming the offered version, and a `file:` field
// must name the offered file. minisign's default comment names only the file, which the offer's
// address chooses, so it binds nothing: a comment without a version is refused, and so is a
// field that looks like a version written another way (`Version:`, `version=`, `version :`),
// rather than being passed over.
Status check_trusted_comment(std::string_view comment, const Update& update) {
  const std::string file = package_file_name(update.url);
  const auto refused = [](const std::string& why) { return fail("the update was refused: " + why); };
  bool names_version = false;
  while (!comment.empty()) {
    const auto end = comment.find_first_of(" \t");
    const std::string_view field = comment.substr(0, end);
    comment = end == std::string_view::npos ? std::string_view() : comment.substr(end + 1);
    if (field.empty()) continue;
    constexpr std::string_view kVersion = "version:";
    if (field.starts_with(kVersion) && field.size() > kVersion.size()) {
      const std::string_view value = field.substr(kVersion.size());
      if (value != update.version)
        return refused("its signature is for version " + utf8::prefix(value, 64) + ", not " + update.version);
      names_version = true;
      continue;
    }
    // A field named "version" in another case or with another separator ("Version:", "version=",
    // "version :"); "versioning:" is a field of its own.
    std::string lower(field.substr(0, field.find_first_of(":= ")));
    for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    if (lower == "version")
      return refused("its signed comment gives the version as `" + utf8::prefix(field, 64) +
                     "`, not in the form version:" + update.version);
    const auto colon = field.find(':');
    if (colon == std::string_view::npos) continue;
    if (field.substr(0, colon) == "file" && field.substr(colon + 1) != file)
      return refused("its signature is for the file " + utf8::prefix(field.substr(colon + 1), 256) + ", not " + file);
  }
  if (!names_version)
    return refused(
        "its signed comment names no version; the package must be signed with -t 'version:" + update.version + "'");
  return {};
}

}  // namespace

Status verify_and_install(PackageFile package, const Update& update, const std::string& pubkey_base64,
                          const fs::path& target) {
  auto key = parse_public_key_base64(pubkey_base64);
  if (!key) return fail("the update key is invalid: " + key.error());
  auto sig_text = base64_decode(update.signature);
  if (!sig_text) return fail("the update signature is not base64");
  auto verified = verify_file(*key, package.fd(), *sig_text);
  if (!verified) return fail("the update was refused: " + verified.error());
  if (Status s = check_trusted_comment(*verified, update); !s) return s;
  if (!is_single_executable(package.fd()))
    return fail("the update was refused: the package is not a single executable or AppImage");
  return package.install_as(target);
}

Status download_and_install(const UpdaterConfig& cfg, const Update& update, const fs::path& target,
                            const DownloadEvents& events) {
  ORLO_TRY(PackageFile package, download(cfg, update, target, events));
  return verify_and_install(std::move(package), update, cfg.pubkey, target);
}

Result<fs::path> running_executable() {
  // The path as it was when the program started: once an installed update has replaced the
  // file, /proc/self/exe names the old, deleted one, and a second install must still go to
  // the path the user runs.
  static const Result<fs::path> at_start = []() -> Result<fs::path> {
    std::error_code ec;
    auto p = fs::read_symlink("/proc/self/exe", ec);
    if (ec) return fail("cannot find the running program: " + ec.message());
    std::string text = p.string();
    constexpr std::string_view deleted = " (deleted)";
    if (text.ends_with(deleted)) text.resize(text.size() - deleted.size());
    return fs::path(text);
  }();
  return at_start;
}

}  // namespace orlo::shell::updater
