#include "shell/updater/updater.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/utsname.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "shell/updater/minisign.hpp"
#include "shell/updater/semver.hpp"
#include "util/http.hpp"
#include "util/json_parse.hpp"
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
  auto resp = http::send(req);
  if (!resp) return fail("Could not fetch a valid release JSON from the remote: " + resp.error());
  if (resp->status == 204) return std::optional<Update>();
  if (!resp->success()) return fail("Could not fetch a valid release JSON from the remote: " + resp->status_text());

  auto parsed = parse_json(resp->body);
  json manifest = parsed ? std::move(*parsed) : json();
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

Result<std::string> download(const UpdaterConfig& cfg, const Update& update, const DownloadEvents& events) {
  std::string bytes;
  bool too_big = false;
  http::Request req;
  req.url = update.url;
  req.headers = {{"Accept", "application/octet-stream"}};
  req.timeout = cfg.download_timeout;
  req.on_data = [&](std::string_view chunk) {
    if (bytes.size() + chunk.size() > cfg.max_package_bytes) {
      too_big = true;
      return false;
    }
    bytes.append(chunk);
    if (events.progress) events.progress(chunk.size());
    return true;
  };
  // The announced length is not known before the transfer; the page copes without it.
  if (events.started) events.started(std::nullopt);
  auto resp = http::send(req);
  if (too_big) return fail("the update package is larger than " + std::to_string(cfg.max_package_bytes) + " bytes");
  if (!resp) return fail("the update download failed: " + resp.error());
  if (!resp->success()) return fail("the update download failed: " + resp->status_text());
  if (!resp->body.empty()) bytes += resp->body;
  if (events.finished) events.finished();
  return bytes;
}

namespace {

bool is_single_executable(const std::string& package) {
  // ELF executables and AppImages (which are ELF files with an embedded image) alike.
  return package.size() >= 4 && std::memcmp(package.data(), "\x7f" "ELF", 4) == 0;
}

std::string errno_text(int e) { return std::strerror(e); }

}  // namespace

Status verify_and_install(const std::string& package, const std::string& signature_base64,
                          const std::string& pubkey_base64, const fs::path& target) {
  auto key = parse_public_key_base64(pubkey_base64);
  if (!key) return fail("the update key is invalid: " + key.error());
  auto sig_text = base64_decode(signature_base64);
  if (!sig_text) return fail("the update signature is not base64");
  auto verified = verify(*key, package, *sig_text);
  if (!verified) return fail("the update was refused: " + verified.error());
  if (!is_single_executable(package))
    return fail("the update was refused: the package is not a single executable or AppImage");

  // Write beside the target so the rename stays on one file system and is atomic.
  std::string tmpl = (target.parent_path() / ("." + target.filename().string() + ".update-XXXXXX")).string();
  int fd = ::mkostemp(tmpl.data(), O_CLOEXEC);
  if (fd < 0) return fail("cannot write the update beside " + target.string() + ": " + errno_text(errno));
  auto cleanup = [&](const std::string& why) {
    int e = errno;
    ::close(fd);
    ::unlink(tmpl.c_str());
    return fail(why + ": " + errno_text(e));
  };
  if (int err = write_all(fd, package); err != 0) {
    errno = err;
    return cleanup("cannot write the update");
  }
  if (::fchmod(fd, 0755) != 0) return cleanup("cannot make the update executable");
  if (::fsync(fd) != 0) return cleanup("cannot write the update");
  if (::close(fd) != 0) {
    ::unlink(tmpl.c_str());
    return fail("cannot write the update: " + errno_text(errno));
  }
  if (::rename(tmpl.c_str(), target.c_str()) != 0) {
    int e = errno;
    ::unlink(tmpl.c_str());
    return fail("cannot replace " + target.string() + ": " + errno_text(e));
  }
  return {};
}

Status download_and_install(const UpdaterConfig& cfg, const Update& update, const fs::path& target,
                            const DownloadEvents& events) {
  auto bytes = download(cfg, update, events);
  if (!bytes) return std::move(bytes).take_error();
  return verify_and_install(*bytes, update.signature, cfg.pubkey, target);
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
