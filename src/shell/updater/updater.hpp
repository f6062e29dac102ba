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

#include "util/result.hpp"

namespace orlo::shell::updater {

struct UpdaterConfig {
  std::string endpoint;         // URL template with {{target}} and {{current_version}}
  std::string pubkey;           // base64 of the two-line minisign public key text
  std::string current_version;  // the running version
  std::string target = "linux";
  std::string arch;             // "x86_64", "aarch64" …; empty: the machine's
  std::chrono::milliseconds check_timeout{30'000};
  std::chrono::milliseconds download_timeout{30 * 60'000};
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
  nlohmann::json raw;               // the manifest as received
};

// The machine name as the platform key uses it ("x86_64").
std::string host_arch();

// The endpoint template with {{target}} and {{current_version}} filled in.
std::string update_url(const std::string& endpoint_template, const std::string& target,
                       const std::string& current_version);

// Asks the endpoint. Nothing when there is no update (HTTP 204, or a version not newer than
// the running one); an error for a transport failure, another status, or a manifest
// without a version, url or signature.
Result<std::optional<Update>> check(const UpdaterConfig& cfg);

struct DownloadEvents {
  std::function<void(std::optional<std::uint64_t> content_length)> started;
  std::function<void(std::size_t chunk_length)> progress;
  std::function<void()> finished;
};

Result<std::string> download(const UpdaterConfig& cfg, const Update& update, const DownloadEvents& events = {});

// Verifies `package` against `update.signature` with `pubkey_base64`; on success replaces
// `target` atomically (a 0755 temp file beside it, renamed over it). Nothing is written when
// the verification fails or the package is not a single executable (ELF, AppImage).
Status verify_and_install(const std::string& package, const std::string& signature_base64,
                          const std::string& pubkey_base64, const std::filesystem::path& target);

// download + verify_and_install.
Status download_and_install(const UpdaterConfig& cfg, const Update& update, const std::filesystem::path& target,
                            const DownloadEvents& events = {});

// The file of the running program.
Result<std::filesystem::path> running_executable();

}  // namespace orlo::shell::updater
