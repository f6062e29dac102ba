#pragma once
// The one client of the cloud speech service (ElevenLabs): text to speech and voice cloning
// from recorded samples. The service's origin is `build_config().elevenlabs_origin`.
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "util/result.hpp"

namespace orlo::voice {

// Clips and answers larger than this are refused rather than held in memory.
inline constexpr std::size_t kMaxCloudAnswerBytes = 64ull * 1024 * 1024;

// The MP3 clip of `text` spoken in `voice_id`. Errors: "ElevenLabs request failed: {}",
// "ElevenLabs error ({}): {}", "Failed to read audio: {}".
Result<std::string> synthesize_speech(std::string_view api_key, std::string_view voice_id, std::string_view text);

// Creates a voice named `name` from the WAV files and answers its id. Errors:
// "Failed to read {}: {}", "Voice clone request failed: {}", "ElevenLabs clone error ({}): {}",
// "The service's answer could not be read (details: {})", "No voice_id in response".
Result<std::string> clone_voice(std::string_view api_key, std::string_view name,
                                const std::vector<std::filesystem::path>& samples);

// A multipart/form-data body: `boundary` and the bytes. Field and file names are escaped
// ('"' as %22, CR as %0D, LF as %0A) so that they cannot end their header line.
struct FormFile {
  std::string file_name;
  std::string content_type;
  std::string bytes;
};
std::string multipart_body(std::string_view boundary, std::string_view name_field,
                           const std::vector<FormFile>& files);
// Four random 64-bit numbers in 16 lower-case hex digits each, joined by "-".
std::string random_boundary();

}  // namespace orlo::voice
