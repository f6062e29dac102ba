#include "voice/cloud_speech.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <filesystem>

#include "db/keystore.hpp"
#include "shell/app.hpp"
#include "util/os_error.hpp"
#include "util/read_file.hpp"
#include "util/secrets/known_secrets.hpp"
#include "util/write_all.hpp"
#include "voice/elevenlabs_client.hpp"
#include "voice/profile_paths.hpp"

namespace orlo::voice {

namespace fs = std::filesystem;

namespace {

// Writes `bytes` to a new file `tts_{ms}.mp3` in `dir`; a name already taken (a clip of the
// same millisecond) gets the next free suffix instead of being replaced.
Result<fs::path> write_new_clip(const fs::path& dir, const std::string& bytes) {
  auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch())
                .count();
  for (int n = 0;; ++n) {
    std::string name = "tts_" + std::to_string(ms) + (n == 0 ? "" : "_" + std::to_string(n)) + ".mp3";
    fs::path path = dir / name;
    int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd < 0 && errno == EEXIST && n < 1000) continue;
    if (fd < 0) return fail("Failed to write audio: " + os_error(errno));
    if (int err = write_all(fd, bytes); err != 0) {
      ::close(fd);
      ::unlink(path.c_str());
      return fail("Failed to write audio: " + os_error(err));
    }
    if (::close(fd) != 0) {
      int err = errno;
      ::unlink(path.c_str());
      return fail("Failed to write audio: " + os_error(err));
    }
    return path;
  }
}

}  // namespace

std::string resolve_api_key(std::string_view given) {
  if (given.empty()) return db::keystore_get(kElevenLabsKeyEntry).value_or("");
  remember_secret(given);  // a key the page passed for this call is masked as a stored one is
  return std::string(given);
}

void remember_api_key(std::string_view accepted) {
  if (accepted.empty()) return;
  if (db::keystore_get(kElevenLabsKeyEntry) != std::optional<std::string>(std::string(accepted)))
    (void)db::keystore_set(kElevenLabsKeyEntry, accepted);  // a failure leaves the call working
}

Status set_api_key(std::string_view key) {
  if (key.empty()) {
    db::keystore_delete(kElevenLabsKeyEntry);
    return {};
  }
  return db::keystore_set(kElevenLabsKeyEntry, key);
}

namespace {

bool is_clip_name(std::string_view name) {
  if (!name.starts_with("tts_") || !name.ends_with(".mp3")) return false;
  std::string_view middle = name.substr(4, name.size() - 8);
  auto digits = [](std::string_view d) {
    return !d.empty() && d.size() <= 20 && d.find_first_not_of("0123456789") == std::string_view::npos;
  };
  auto cut = middle.find('_');
  if (cut == std::string_view::npos) return digits(middle);
  return digits(middle.substr(0, cut)) && digits(middle.substr(cut + 1));
}

}  // namespace

Result<std::string> read_clip(shell::App& app, std::string_view name) {
  if (!is_clip_name(name)) return fail("Invalid clip name");
  auto data = app.app_data_dir();
  if (!data) return fail("Failed to read audio: no data directory");
  // Only the cache folder itself, not a link standing in for it, and only a regular file in
  // it: a link is not followed and a pipe does not hold the worker waiting for a writer.
  // The words of a failure name the file (or the folder) and say why.
  const fs::path cache = *data / "tts-cache";
  int dir = ::open(cache.c_str(), O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (dir < 0) return fail("Failed to read audio: " + path_text(cache) + ": " + os_error(errno));
  ReadFault fault;
  auto bytes = read_regular_file(dir, std::string(name), own_file_max::kSpeechClip, Links::Refuse, &fault);
  ::close(dir);
  if (bytes) return bytes;
  return fail("Failed to read audio: " + path_text(cache / name) + ": " + fault.text());
}

Result<std::string> tts_speak(shell::App& app, std::string_view text, std::string_view api_key,
                              std::string_view voice_id) {
  const std::string key = resolve_api_key(api_key);
  ORLO_TRY(std::string audio, synthesize_speech(key, voice_id, text));
  remember_api_key(key);
  auto data = app.app_data_dir();
  fs::path dir = (data ? *data : fs::path()) / "tts-cache";
  std::error_code ec;
  fs::create_directories(dir, ec);
  ORLO_TRY(fs::path file, write_new_clip(dir, audio));
  return path_text(fs::absolute(file, ec));
}

Result<nlohmann::ordered_json> tts_clone_voice(shell::App& app, std::string_view api_key, std::string_view voice_name) {
  auto samples = sample_paths(voice_samples_dir(app, false));
  if (samples.empty()) return fail("No voice samples found. Record samples first.");
  const std::string key = resolve_api_key(api_key);
  ORLO_TRY(std::string voice_id, clone_voice(key, voice_name, samples));
  remember_api_key(key);
  app.emit("tts-event", nlohmann::json{{"type", "voice_cloned"}, {"voice_id", voice_id}, {"name", voice_name}});
  nlohmann::ordered_json out;
  out["voice_id"] = voice_id;
  out["name"] = voice_name;
  return out;
}

}  // namespace orlo::voice
