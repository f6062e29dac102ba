#pragma once
// The catalogue of speech model archives, where models live and whether each is present.
#include <cstdint>
#include <filesystem>
#include <span>
#include <string>

namespace orlo::shell {
class App;
}

namespace orlo::speech {

struct ModelArchive {
  std::string id;
  std::string name;
  std::string archive_file;
  // A file inside the unpacked model directory that proves the model present; empty: the
  // directory must merely hold something.
  std::string check_file;
  std::uint64_t size_bytes = 0;  // nominal, for progress and display only
  bool extract = true;           // a gzip-compressed tar archive to unpack
  // Lower-case hex SHA-256 of the archive when the catalogue pins one; empty: not checked.
  std::string sha256;
};

std::span<const ModelArchive> model_catalog();

// `archive_file` without its ".tar.gz" ending (removed as often as it repeats).
std::string model_dir_name(const ModelArchive& row);

// The application data directory joined with `models` (relative `models` when unresolvable).
std::filesystem::path models_dir(const shell::App& app);
// The row's model directory under `models_dir`, or its file when it is not unpacked.
std::filesystem::path model_path(const shell::App& app, const ModelArchive& row);
// The presence test of a row under a base directory.
bool present_at(const std::filesystem::path& base, const ModelArchive& row);
// The presence test of an unpacked row's directory itself, wherever it is.
bool unpacked_complete(const std::filesystem::path& dir, const ModelArchive& row);
bool model_present(const shell::App& app, const ModelArchive& row);
// Present under the resource directory's `models`, or under `models_dir`.
bool model_ready(const shell::App& app, const ModelArchive& row);

}  // namespace orlo::speech
