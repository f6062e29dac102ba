#pragma once
// The local Kokoro voices, the model directory and the conversion of a synthesised clip to
// the base64 PCM the page plays.
#include <cstdint>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <span>
#include <string>
#include <string_view>

namespace orlo::shell {
class App;
}

namespace orlo::voice {

struct KokoroVoice {
  std::string_view id;
  std::string_view name;
  std::int32_t sid;
  std::string_view gender;
  std::string_view accent;
};

inline constexpr std::int32_t kDefaultKokoroSid = 3;  // af_heart
inline constexpr const char* kKokoroDirName = "kokoro-multi-lang-v1_0";

// The 25 voices; `sid` is the position in the table.
std::span<const KokoroVoice> kokoro_voices();
// The table as the page reads it: {id, name, sid, gender, accent} in table order.
nlohmann::ordered_json kokoro_voices_json();

// The model directory: beside the executable when `model.onnx` is there, else under
// `resources` in the source tree the program was built from, else under `models` in the
// application data directory (not checked).
std::filesystem::path kokoro_model_dir(const shell::App& app);
// `model.onnx`, `voices.bin` and `tokens.txt` all exist in `dir`.
bool kokoro_files_present(const std::filesystem::path& dir);

// One float sample as 16-bit PCM: ×32767 in single precision, clamped, truncated; NaN is 0.
std::int16_t pcm16(float s);
// The samples as 16-bit little-endian PCM, base64 with padding and no line breaks.
std::string pcm16_base64(std::span<const float> samples);

}  // namespace orlo::voice
