#pragma once
// Commands of speech recognition and model downloads.
#include "dispatch/command.hpp"

namespace orlo::speech {

// Streaming recognition runs (tasks): null, or the error text of starting.
Result<core::Answer> cmd_speech_start(shell::Invocation& inv);
Result<core::Answer> cmd_speech_stop(shell::Invocation& inv);
Result<core::Answer> cmd_speech_restart(shell::Invocation& inv);

// One-shot capture (inline). {available, stt, voice_profile, reason}.
Result<core::Answer> cmd_get_speech_capabilities(shell::Invocation& inv);
Result<core::Answer> cmd_speech_start_capture(shell::Invocation& inv);
Result<core::Answer> cmd_speech_stop_capture(shell::Invocation& inv);
// The clip's text. The checks answer at once; Whisper runs on a thread of its own, which
// answers the call, so the main thread never waits for the model.
Result<core::Answer> cmd_speech_transcribe_capture(shell::Invocation& inv);

// Models (tasks): [{id, name, ready, size_bytes}]; null after downloading what is missing
// (on a thread of its own); the models directory.
Result<core::Answer> cmd_check_models_status(shell::Invocation& inv);
Result<core::Answer> cmd_download_models(shell::Invocation& inv);
Result<core::Answer> cmd_get_models_dir(shell::Invocation& inv);

}  // namespace orlo::speech
