/*
 * Adapts page commands to the voice functions. Each handler that needs arguments reads them from
 * the invocation first, and ORLO_TRY returns early with the error when one cannot be read or the
 * work fails, so nothing after it runs. Results are then wrapped as an answer, with null standing
 * for success that has nothing to report. Limits on the values are left to the functions called,
 * and the app object in the invocation is their way to folders and shared state.
 */
#include "voice/commands.hpp"

#include "dispatch/args.hpp"
#include "records/tasks.hpp"
#include "shell/app.hpp"
#include "util/base64.hpp"
#include "voice/cloud_speech.hpp"
#include "voice/kokoro.hpp"
#include "voice/kokoro_voices.hpp"
#include "voice/profile.hpp"
#include "voice/profile_paths.hpp"
#include "voice/speaker_id.hpp"

namespace orlo::voice {

using json = nlohmann::json;

namespace {

// The cast-like json(nullptr) makes a real JSON null, so the page gets an answer and not an absent
// one.
core::Answer null_answer() { return core::Answer(json(nullptr)); }

}  // namespace

Result<core::Answer> cmd_tts_speak(shell::Invocation& inv) {
  ORLO_TRY(auto text, core::arg<std::string>(inv, "text"));
  ORLO_TRY(auto api_key, core::arg<std::string>(inv, "apiKey"));
  ORLO_TRY(auto voice_id, core::arg<std::string>(inv, "voiceId"));
  // An empty apiKey is passed on as it is: tts_speak then takes the stored key, so the page can
  // speak without holding one.
  ORLO_TRY(auto path, tts_speak(*inv.app, text, api_key, voice_id));
  return core::Answer(json(path));
}

Result<core::Answer> cmd_tts_set_api_key(shell::Invocation& inv) {
  ORLO_TRY(auto api_key, core::arg<std::string>(inv, "apiKey"));
  // A Status carries no value, so its error is moved out and becomes the error of this command's
  // own result type.
  if (Status s = set_api_key(api_key); !s) return std::move(s).take_error();
  return null_answer();
}

Result<core::Answer> cmd_tts_read_clip(shell::Invocation& inv) {
  ORLO_TRY(auto name, core::arg<std::string>(inv, "name"));
  ORLO_TRY(auto bytes, read_clip(*inv.app, name));
  // The clip is binary MP3, which a JSON string cannot hold as it is, hence base64.
  return core::Answer(json(base64_encode(bytes)));
}

Result<core::Answer> cmd_tts_clone_voice(shell::Invocation& inv) {
  ORLO_TRY(auto api_key, core::arg<std::string>(inv, "apiKey"));
  ORLO_TRY(auto voice_name, core::arg<std::string>(inv, "voiceName"));
  // The answer is an ordered_json, which keeps voice_id before name.
  ORLO_TRY(auto answer, tts_clone_voice(*inv.app, api_key, voice_name));
  return core::Answer(answer);
}

Result<core::Answer> cmd_voice_record_sample(shell::Invocation& inv) {
  ORLO_TRY(auto duration, core::arg<double>(inv, "duration"));
  ORLO_TRY(auto id, record_sample(*inv.app, duration));
  return core::Answer(json(id));
}

Result<core::Answer> cmd_voice_stop_recording(shell::Invocation& inv) {
  // Gives no status to check, so this command answers null whatever the state of the recording.
  stop_recording(*inv.app);
  return null_answer();
}

Result<core::Answer> cmd_voice_list_samples(shell::Invocation& inv) {
  return core::Answer(
      core::Answer::Text{records::serialize_voice_samples(list_voice_samples(voice_samples_dir(*inv.app)))});
}

Result<core::Answer> cmd_voice_delete_sample(shell::Invocation& inv) {
  ORLO_TRY(auto id, core::arg<std::string>(inv, "sampleId"));
  if (auto s = delete_sample(*inv.app, id); !s) return std::move(s).take_error();
  return null_answer();
}

Result<core::Answer> cmd_voice_play_sample(shell::Invocation& inv) {
  ORLO_TRY(auto id, core::arg<std::string>(inv, "sampleId"));
  if (auto s = play_sample(*inv.app, id); !s) return std::move(s).take_error();
  return null_answer();
}

Result<core::Answer> cmd_voice_get_status(shell::Invocation& inv) { return core::Answer(profile_status(*inv.app)); }

Result<core::Answer> cmd_voice_clear_profile(shell::Invocation& inv) {
  if (auto s = clear_profile(*inv.app); !s) return std::move(s).take_error();
  return null_answer();
}

Result<core::Answer> cmd_voice_create_voiceprint(shell::Invocation& inv) {
  ORLO_TRY(auto path, create_voiceprint(*inv.app));
  return core::Answer(json(path));
}

Result<core::Answer> cmd_kokoro_model_status(shell::Invocation& inv) {
  auto dir = kokoro_model_dir(*inv.app);
  // "ready" says only that the model files are present, the same test kokoro_speak makes before it
  // builds the engine; it does not say that an engine exists yet.
  return core::Answer(json{{"model_dir", path_text(dir)}, {"ready", kokoro_files_present(dir)}});
}

Result<core::Answer> cmd_kokoro_list_voices(shell::Invocation&) { return core::Answer(kokoro_voices_json()); }

Result<core::Answer> cmd_kokoro_speak(shell::Invocation& inv) {
  ORLO_TRY(auto text, core::arg<std::string>(inv, "text"));
  ORLO_TRY(auto sid, core::opt_arg<std::int32_t>(inv, "voiceSid"));
  ORLO_TRY(auto speed, core::opt_arg<double>(inv, "speed"));
  // A missing voiceSid or speed takes its default here, while one that is given but out of range
  // is refused by kokoro_speak: speed 0 is an error, not a request for 1.0.
  ORLO_TRY(auto clip, kokoro_speak(*inv.app, text, sid.value_or(kDefaultKokoroSid),
                                   static_cast<float>(speed.value_or(1.0))));
  // The samples travel as one base64 text, and the rate goes with them because the page needs it
  // to play them.
  return core::Answer(json{{"sample_rate", clip.sample_rate}, {"samples", pcm16_base64(clip.samples)}});
}

Result<core::Answer> cmd_speaker_id_status(shell::Invocation& inv) { return core::Answer(speaker_id_status(*inv.app)); }

// No verification model exists here, so no match can be computed: the page is told so
// rather than given a match that was never checked.
Result<core::Answer> cmd_verify_speaker_now(shell::Invocation&) { return fail(kVerificationUnavailable); }

Result<core::Answer> cmd_create_neural_embedding(shell::Invocation&) {
  if (auto s = create_neural_embedding(); !s) return std::move(s).take_error();
  return null_answer();
}

}  // namespace orlo::voice
