#pragma once
// Cloud speech: clips saved to the speech cache, and voice cloning from the profile's
// samples. The service key is kept in the credential store, never in the settings.
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>

#include "util/result.hpp"

namespace orlo::shell {
class App;
}

namespace orlo::voice {

// The credential-store entry of the cloud speech key.
inline constexpr const char* kElevenLabsKeyEntry = "tts.elevenlabs.api_key";

// The key to use for a call: the given one, or the stored key when the given one is empty
// (empty when none is stored).
std::string resolve_api_key(std::string_view given);
// Keeps a key the service has accepted in the credential store (written only when it changed),
// so that the page need not keep it in the settings.
void remember_api_key(std::string_view accepted);

// Keeps the key the user entered in the credential store; an empty key removes the stored one.
Status set_api_key(std::string_view key);

// The bytes of one clip of the speech cache, by its file name as `tts_speak` made it
// ("tts_{ms}.mp3" or "tts_{ms}_{n}.mp3"); any other name, or a file that is not a regular file
// of the cache, is refused. Error: "Invalid clip name", "Failed to read audio: {}".
Result<std::string> read_clip(shell::App& app, std::string_view name);

// Speaks `text` through the service and saves the clip as `tts-cache/tts_{ms}.mp3` (with a
// suffix "_{n}" when another clip of the same millisecond exists); answers the file's path.
// Error: the client's texts, "Failed to write audio: {}".
Result<std::string> tts_speak(shell::App& app, std::string_view text, std::string_view api_key,
                              std::string_view voice_id);

// Uploads the profile's samples as a new voice, emits `tts-event` and answers
// {voice_id, name}. Error: "No voice samples found. Record samples first." and the client's texts.
Result<nlohmann::ordered_json> tts_clone_voice(shell::App& app, std::string_view api_key, std::string_view voice_name);

}  // namespace orlo::voice
