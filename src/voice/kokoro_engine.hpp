#pragma once
// The sherpa-onnx offline text-to-speech engine behind `KokoroState`: a handle that is never
// null, released when the last owner lets go.
#include <filesystem>
#include <memory>
#include <string>

#include "util/result.hpp"
#include "voice/kokoro.hpp"

namespace orlo::voice {

struct KokoroEngine;

// Creates the engine from the model directory; an error when the library is missing or
// rejects the configuration.
Result<std::shared_ptr<KokoroEngine>> create_kokoro_engine(const std::filesystem::path& dir);

// One clip of `text` (no NUL inside). Error: the reason ("audio is null", "no samples
// found", "audio samples are null").
Result<KokoroClip> generate_clip(KokoroEngine& engine, const std::string& text, std::int32_t sid, float speed);

}  // namespace orlo::voice
