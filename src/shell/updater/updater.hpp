#pragma once
// The self-update: asking the release endpoint for the newest version, downloading the
// package, verifying its minisign signature against the compiled-in key, and only then
// replacing the program file.
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>

#include "util/build_config.hpp"
#include "util/result.hpp"

namespace orlo::shell::updater {

struct UpdaterConfig {
  std::string endpoint;         // URL template with {{target}} and {{current_version}}
  std::string pubkey;           // base64 of the two-line minisign public key text
  std::string current_version;  // the running version
  std::string target = "linux";
  std::string arch;             // "x86_64", "aarch64" …; empty: the machine's
  std::chrono::milliseconds check_timeout{30'000};
  // A manifest is a version, a date, release notes and a few packages: a larger answer is refused.
  std::size_t max_manifest_bytes = 256 * 1024;
  std::chrono::milliseconds download_timeout{30 * 60'000};
  // The package download ends when nothing has arrived for this long.
  std::chrono::milliseconds download_idle_timeout = build_config().update_download_idle_timeout;
  std::size_t download_min_rate = build_config().download_min_rate;
  std::size_t max_package_bytes = 1024ull * 1024 * 1024;
};

// A newer release offered by the endpoint.
struct Update {
  std::string current_version;
  std::string version;
  std::optional<std::string> date;  // "pub_date" as given
  std::string body;                 // release notes
  std::string url;                  // package address
  std::string signature;            // base64 of the .minisig file text
  nlohmann::json raw;               // the manifest as parsed (within the check's bounds)
};

// The machine name as the platform key uses it ("x86_64").
std::string host_arch();

// The endpoint template with {{target}} and {{current_version}} filled in.
std::string update_url(const std::string& endpoint_template, const std::string& target,
                       const std::string& current_version);

// Asks the endpoint. Nothing when there is no update (HTTP 204, or a version not newer than
// the running one); an error for a transport failure, another status, a manifest over
// `max_manifest_bytes` or `peer_json::kUpdateManifest` values, or one without a version, url
// or signature.
Result<std::optional<Update>> check(const UpdaterConfig& cfg);

// The file name that a package's signed trusted comment may name: the last path segment of
// its address, percent-decoded.
std::string package_file_name(std::string_view url);

struct DownloadEvents {
  std::function<void(std::optional<std::uint64_t> content_length)> started;
  // The bytes received since the previous call; at most a few calls a second, and the last one
  // before `finished`.
  std::function<void(std::size_t chunk_length)> progress;
  std::function<void()> finished;
};

// A package being downloaded or installed: a temporary file beside the program file (the
// owner's alone until it is installed), removed unless it was installed.
class PackageFile {
 public:
  static Result<PackageFile> create_beside(const std::filesystem::path& target);
  PackageFile(PackageFile&& other) noexcept;
  PackageFile& operator=(PackageFile&&) = delete;
  ~PackageFile();

  Status append(std::string_view bytes);
  int fd() const { return fd_; }
  // Makes the file the program's, 0755 and on disk, in place of `target`.
  Status install_as(const std::filesystem::path& target);

 private:
  PackageFile(int fd, std::string path) : fd_(fd), path_(std::move(path)) {}
  int fd_ = -1;
  std::string path_;  // empty once renamed
};

// Removes the package files that downloads killed before their end left beside `target`
// (`.<name>.update-XXXXXX`, regular, this user's, mode 0600 or 0755, held by no download);
// anything else is left alone. Answers how many were removed.
std::size_t remove_left_packages(const std::filesystem::path& target);

// Downloads the package of `update` into a file beside `target`, within the download's time-outs
// and the package size bound.
Result<PackageFile> download(const UpdaterConfig& cfg, const Update& update, const std::filesystem::path& target,
                             const DownloadEvents& events = {});

// Verifies `package` against `update.signature` with `pubkey_base64`, and the signature's
// trusted comment against the offered version and package file name; on success the package
// replaces `target` atomically (renamed over it). Nothing is replaced when the verification
// fails or the package is not a single executable (ELF, AppImage).
Status verify_and_install(PackageFile package, const Update& update, const std::string& pubkey_base64,
                          const std::filesystem::path& target);

// download + verify_and_install.
Status download_and_install(const UpdaterConfig& cfg, const Update& update, const std::filesystem::path& target,
                            const DownloadEvents& events = {});

// The file of the running program.
Result<std::filesystem::path> running_executable();

}  // namespace orlo::shell::updater
