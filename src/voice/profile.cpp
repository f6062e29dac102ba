/*
 * Answers the page's requests about the voice profile by looking at the files on disk each time,
 * with no list kept in memory. Ids from the page become paths through `sample_file` before a file
 * is touched. Operations that need the voice tool run their own checks first and then ask
 * `locate_voice_tool`, whose error is the answer. Two pieces of shared state are involved: the
 * recorder slot and the enrolled embedding, each changed under its lock.
 */
#include "voice/profile.hpp"

#include <filesystem>

#include "records/tasks.hpp"
#include "shell/app.hpp"
#include "voice/profile_paths.hpp"
#include "voice/state.hpp"

namespace orlo::voice {

namespace fs = std::filesystem;

namespace {

// Where the voice tool would be found. This platform has none.
Result<fs::path> locate_voice_tool() { return fail(kPlatformMessage); }

}  // namespace

Result<std::string> record_sample(shell::App& app, double /*duration*/) {
  auto& state = app.state<VoiceProfileState>();
  auto slot = state.recorder.lock();
  // Drops the handle of an earlier recording before the tool is looked up, so the slot is empty
  // even though the call then fails.
  slot->reset();
  if (auto tool = locate_voice_tool(); !tool) return std::move(tool).take_error();
  return fail(kPlatformMessage);
}

void stop_recording(shell::App& app) {
  auto slot = app.state<VoiceProfileState>().recorder.lock();
  slot->reset();
}

nlohmann::ordered_json profile_status(shell::App& app) {
  auto samples = list_voice_samples(voice_samples_dir(app));
  bool voiceprint = entry_exists(voiceprint_json_path(app));
  nlohmann::ordered_json out;
  // A voiceprint alone is not enough: with one sample left, `enrolled` is false while
  // `voiceprint_exists` stays true.
  out["enrolled"] = voiceprint && samples.size() >= 2;
  out["sample_count"] = samples.size();
  // The serialiser returns text; parsing it puts a real array in the answer instead of a quoted
  // string.
  out["samples"] = nlohmann::ordered_json::parse(records::serialize_voice_samples(samples));
  out["voiceprint_exists"] = voiceprint;
  return out;
}

Status delete_sample(shell::App& app, std::string_view sample_id) {
  auto file = sample_file(voice_samples_dir(app), sample_id);
  if (!file || !entry_exists(*file)) return {};
  std::error_code ec;
  // If the file vanishes after the check, `remove` reports no error and the call still succeeds.
  fs::remove(*file, ec);
  if (ec) return fail("Failed to delete: " + ec.message());
  return {};
}

Status play_sample(shell::App& app, std::string_view sample_id) {
  auto file = sample_file(voice_samples_dir(app), sample_id);
  if (!file || !entry_exists(*file)) return fail("Sample not found");
  if (auto tool = locate_voice_tool(); !tool) return std::move(tool).take_error();
  return fail(kPlatformMessage);
}

Result<std::string> create_voiceprint(shell::App& app) {
  if (sample_paths(voice_samples_dir(app)).size() < 2) return fail("Need at least 2 voice samples to create a voiceprint");
  if (auto tool = locate_voice_tool(); !tool) return std::move(tool).take_error();
  return fail(kPlatformMessage);
}

Status clear_profile(shell::App& app) {
  // The error is kept until the embedding is forgotten, so a removal that fails halfway still
  // leaves nobody enrolled in memory.
  std::error_code ec;
  fs::remove_all(voice_profile_dir(app), ec);
  // The enrolled embedding came from this directory: a cleared profile enrols nobody.
  if (auto speaker = app.try_state<SpeakerIdState>()) *speaker->embedding.lock() = std::nullopt;
  if (ec) return fail("Failed to clear: " + ec.message());
  return {};
}

}  // namespace orlo::voice
