#pragma once
// Voice output and speaker identity: the voice-sample recorder, the local speech engine and
// the enrolled voiceprint.
#include <filesystem>
#include <memory>
#include <optional>
#include <vector>

#include "util/async_mutex.hpp"
#include "util/result.hpp"

namespace orlo::voice {

struct RecorderProcess;  // the running voice-sample recording helper
struct KokoroEngine;     // the local speech engine

struct VoiceProfileState {
  AsyncMutex<std::shared_ptr<RecorderProcess>> recorder;
};

struct KokoroState {
  AsyncMutex<std::shared_ptr<KokoroEngine>> engine;
  AsyncMutex<std::optional<std::filesystem::path>> model_dir;
};

inline constexpr float kSpeakerMatchThreshold = 0.35f;

struct SpeakerIdState {
  AsyncMutex<std::optional<std::vector<float>>> embedding;
  float threshold = kSpeakerMatchThreshold;
};

// The enrolled embedding from `voiceprint.bin`: consecutive little-endian 32-bit floats; none
// when the file is missing, shorter than 4 bytes or not a multiple of 4. A file that cannot be
// read (no regular file, larger than its bound) is an error naming it.
Result<std::optional<std::vector<float>>> read_voiceprint(const std::filesystem::path& file);

}  // namespace orlo::voice
