#pragma once
// Local speech with the Kokoro model: one engine per application, created on the first
// request that finds the model and kept in `KokoroState`; generations run one at a time.
#include <cstdint>
#include <string_view>
#include <vector>

#include "util/result.hpp"

namespace orlo::shell {
class App;
}

namespace orlo::voice {

// Texts longer than this are refused before synthesis (bytes of UTF-8).
inline constexpr std::size_t kMaxKokoroTextBytes = 100'000;
// The speed factors the engine is given; anything else is refused before synthesis.
inline constexpr double kMinKokoroSpeed = 0.1;
inline constexpr double kMaxKokoroSpeed = 10.0;

struct KokoroClip {
  std::int32_t sample_rate = 0;
  std::vector<float> samples;
};

// The checks made before anything reaches the engine: a known voice, a finite speed in range,
// a text that is not empty, holds no NUL and is not too long.
Status check_kokoro_request(std::string_view text, std::int32_t sid, double speed);

// Errors: the checks above, "Kokoro model not downloaded. Call kokoro_download_model first.",
// "Failed to create the Kokoro speech engine from {dir}", "TTS not initialized",
// "TTS generation failed: {}".
Result<KokoroClip> kokoro_speak(shell::App& app, std::string_view text, std::int32_t sid, double speed);

}  // namespace orlo::voice
