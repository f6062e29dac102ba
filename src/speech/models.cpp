/*
 * Holds the fixed table of model archives and answers from the disk whether a row's model is
 * there. The presence questions end in one test under a base folder: an unpacked row is judged by
 * its folder, another by its archive file. Filesystem errors during that test count as absent.
 */
#include "speech/models.hpp"

#include "shell/app.hpp"

namespace orlo::speech {

namespace fs = std::filesystem;

namespace {

const ModelArchive kCatalog[] = {
    {"kokoro-tts", "Kokoro TTS", "kokoro-multi-lang-v1_0.tar.gz", "model.onnx", 383000000, true, ""},
    {"whisper-stt", "Whisper STT", "whisper.tar.gz", "tokens.txt", 153000000, true, ""},
    {"stt", "STT Models", "stt.tar.gz", "", 42000000, true, ""},
};

bool exists_at(const fs::path& p) {
  std::error_code ec;
  auto st = fs::status(p, ec);
  return !ec && fs::exists(st);
}

}  // namespace

std::span<const ModelArchive> model_catalog() { return kCatalog; }

std::string model_dir_name(const ModelArchive& row) {
  std::string name = row.archive_file;
  constexpr std::string_view kEnding = ".tar.gz";
  // The size test comes first because the subtraction would wrap on a shorter name.
  // "whisper.tar.gz" has 14 characters, loses 7 and leaves "whisper".
  while (name.size() >= kEnding.size() && name.compare(name.size() - kEnding.size(), kEnding.size(), kEnding) == 0)
    name.resize(name.size() - kEnding.size());
  return name;
}

fs::path models_dir(const shell::App& app) {
  auto data = app.app_data_dir();
  return data ? *data / "models" : fs::path("models");
}

fs::path model_path(const shell::App& app, const ModelArchive& row) {
  return models_dir(app) / (row.extract ? model_dir_name(row) : row.archive_file);
}

bool present_at(const fs::path& base, const ModelArchive& row) {
  if (!row.extract) return exists_at(base / row.archive_file);
  return unpacked_complete(base / model_dir_name(row), row);
}

bool unpacked_complete(const fs::path& dir, const ModelArchive& row) {
  if (!row.check_file.empty()) return exists_at(dir / row.check_file);
  std::error_code ec;
  // A missing folder sets `ec`, and an empty one yields the end iterator at once; both count as
  // absent.
  fs::directory_iterator it(dir, ec);
  return !ec && it != fs::directory_iterator();
}

bool model_present(const shell::App& app, const ModelArchive& row) { return present_at(models_dir(app), row); }

bool model_ready(const shell::App& app, const ModelArchive& row) {
  // A hit in the resource folder skips the look into `models_dir`.
  return present_at(app.resource_dir() / "models", row) || model_present(app, row);
}

}  // namespace orlo::speech
