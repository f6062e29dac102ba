/*
 * Loads the enrolled voice embedding into shared state at start and reports on it later.
 * `load_speaker_embedding` builds the state that `speaker_id_status` reads, and
 * `ensure_neural_embedding` works from the files alone, without that state.
 */
#include "voice/speaker_id.hpp"

#include <filesystem>

#include "shell/app.hpp"
#include "util/log.hpp"
#include "voice/profile_paths.hpp"

namespace orlo::voice {

namespace fs = std::filesystem;

namespace {

bool has_sample(const fs::path& samples_dir) {
  std::error_code ec;
  fs::directory_iterator it(samples_dir, ec), end;
  for (; !ec && it != end; it.increment(ec))
    if (is_sample_name(it->path().filename())) return true;
  return false;
}

}  // namespace

std::shared_ptr<SpeakerIdState> load_speaker_embedding(const shell::App& app) {
  auto state = std::make_shared<SpeakerIdState>();
  auto embedding = read_voiceprint(voice_profile_dir(app) / "voiceprint.bin");
  // An unreadable file is only logged, and the state goes back with no embedding, so start-up
  // continues with nobody enrolled.
  if (!embedding) {
    logger("speaker_id")->warn("Voice embedding not loaded: {}", embedding.error());
    return state;
  }
  // The outer result holds an optional: a missing or misshapen file arrives here as an empty one
  // and is stored without a log line.
  if (*embedding) logger("speaker_id")->info("Loaded enrolled voice embedding ({} dims)", (*embedding)->size());
  *state->embedding.lock() = std::move(*embedding);
  return state;
}

void ensure_neural_embedding(const shell::App& app) {
  // Passes false so that this check does not create a profile directory for a user who has none.
  auto dir = voice_profile_dir(app, false);
  // All three must hold: `voiceprint.json` present, `voiceprint.bin` absent and at least one
  // sample.
  if (!entry_exists(dir / "voiceprint.json") || entry_exists(dir / "voiceprint.bin") || !has_sample(dir / "samples")) return;
  auto log = logger();
  log->info("Voice profile exists without neural embedding — creating now");
  if (auto s = create_neural_embedding(); !s) log->warn("Failed to auto-create neural embedding: {}", s.error());
}

Status create_neural_embedding() { return fail(kVerificationUnavailable); }

nlohmann::ordered_json speaker_id_status(shell::App& app) {
  auto& state = app.state<SpeakerIdState>();
  bool enrolled = state.embedding.lock()->has_value();
  nlohmann::ordered_json out;
  out["enrolled"] = enrolled;
  out["model_loaded"] = false;
  out["threshold"] = static_cast<double>(state.threshold);
  return out;
}

}  // namespace orlo::voice
