#pragma once
// Commands of voice output and speaker identity: cloud speech and cloning, the voice
// profile, the local Kokoro voices and speaker identity.
#include "dispatch/command.hpp"

namespace orlo::voice {

// `text`, `apiKey`, `voiceId`: the saved clip's path.
Result<core::Answer> cmd_tts_speak(shell::Invocation& inv);
// `apiKey`, `voiceName`: {voice_id, name}; emits `tts-event`.
Result<core::Answer> cmd_tts_clone_voice(shell::Invocation& inv);

// `apiKey`: kept in the credential store (empty: removed).
Result<core::Answer> cmd_tts_set_api_key(shell::Invocation& inv);
// `name`: the clip's bytes as base64 text.
Result<core::Answer> cmd_tts_read_clip(shell::Invocation& inv);

// `duration`: the new sample's id; here the platform message.
Result<core::Answer> cmd_voice_record_sample(shell::Invocation& inv);
Result<core::Answer> cmd_voice_stop_recording(shell::Invocation& inv);
Result<core::Answer> cmd_voice_list_samples(shell::Invocation& inv);
// `sampleId`
Result<core::Answer> cmd_voice_delete_sample(shell::Invocation& inv);
// `sampleId`
Result<core::Answer> cmd_voice_play_sample(shell::Invocation& inv);
Result<core::Answer> cmd_voice_get_status(shell::Invocation& inv);
Result<core::Answer> cmd_voice_clear_profile(shell::Invocation& inv);
Result<core::Answer> cmd_voice_create_voiceprint(shell::Invocation& inv);

Result<core::Answer> cmd_kokoro_model_status(shell::Invocation& inv);
Result<core::Answer> cmd_kokoro_list_voices(shell::Invocation& inv);
// `text`, `voiceSid` (0 to 24, default 3), `speed` (default 1.0): {sample_rate, samples}.
Result<core::Answer> cmd_kokoro_speak(shell::Invocation& inv);

Result<core::Answer> cmd_speaker_id_status(shell::Invocation& inv);
Result<core::Answer> cmd_verify_speaker_now(shell::Invocation& inv);
Result<core::Answer> cmd_create_neural_embedding(shell::Invocation& inv);

}  // namespace orlo::voice
