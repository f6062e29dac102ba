/*
 * Holds the fixed voice table, picks the directory of the model files and encodes finished samples
 * for the page. The table is served as a span for native callers and as JSON for the page, both
 * from the same rows. For audio, `pcm16_base64` runs each sample through `pcm16`, lays out the
 * bytes and encodes them in one call.
 */
#include "voice/kokoro_voices.hpp"

#include <openssl/evp.h>

#include <cmath>
#include <vector>

#include "shell/app.hpp"
#include "voice/profile_paths.hpp"

namespace orlo::voice {

namespace fs = std::filesystem;

namespace {

// Keep each `sid` equal to its row: it is the number the engine is asked for, and
// `kDefaultKokoroSid` counts on row 3 being `af_heart`. American voices take 0 to 16, British ones
// 17 to 24.
constexpr KokoroVoice kVoices[] = {
    {"af_alloy", "Alloy", 0, "Female", "American"},      {"af_aoede", "Aoede", 1, "Female", "American"},
    {"af_bella", "Bella", 2, "Female", "American"},      {"af_heart", "Heart", 3, "Female", "American"},
    {"af_jessica", "Jessica", 4, "Female", "American"},  {"af_kore", "Kore", 5, "Female", "American"},
    {"af_nicole", "Nicole", 6, "Female", "American"},    {"af_nova", "Nova", 7, "Female", "American"},
    {"af_river", "River", 8, "Female", "American"},      {"af_sarah", "Sarah", 9, "Female", "American"},
    {"af_sky", "Sky", 10, "Female", "American"},         {"am_adam", "Adam", 11, "Male", "American"},
    {"am_echo", "Echo", 12, "Male", "American"},         {"am_eric", "Eric", 13, "Male", "American"},
    {"am_liam", "Liam", 14, "Male", "American"},         {"am_michael", "Michael", 15, "Male", "American"},
    {"am_onyx", "Onyx", 16, "Male", "American"},         {"bf_alice", "Alice", 17, "Female", "British"},
    {"bf_emma", "Emma", 18, "Female", "British"},        {"bf_isabella", "Isabella", 19, "Female", "British"},
    {"bf_lily", "Lily", 20, "Female", "British"},        {"bm_daniel", "Daniel", 21, "Male", "British"},
    {"bm_fable", "Fable", 22, "Male", "British"},        {"bm_george", "George", 23, "Male", "British"},
    {"bm_lewis", "Lewis", 24, "Male", "British"},
};

}  // namespace

// The span points at constant static storage, so it stays valid for the whole run.
std::span<const KokoroVoice> kokoro_voices() { return kVoices; }

nlohmann::ordered_json kokoro_voices_json() {
  auto out = nlohmann::ordered_json::array();
  for (const auto& v : kVoices) {
    nlohmann::ordered_json o;
    o["id"] = v.id;
    o["name"] = v.name;
    o["sid"] = v.sid;
    o["gender"] = v.gender;
    o["accent"] = v.accent;
    out.push_back(std::move(o));
  }
  return out;
}

fs::path kokoro_model_dir(const shell::App& app) {
  auto beside = app.resource_dir();
  // Only `model.onnx` decides here; `kokoro_files_present` is the check for the other required
  // files.
  if (!beside.empty() && entry_exists(beside / kKokoroDirName / "model.onnx")) return beside / kKokoroDirName;
  auto data = app.app_data_dir();
  // Without a data directory the result is a relative path starting at `models`.
  return (data ? *data : fs::path()) / "models" / kKokoroDirName;
}

bool kokoro_files_present(const fs::path& dir) {
  for (const char* name : {"model.onnx", "voices.bin", "tokens.txt"})
    if (!entry_exists(dir / name)) return false;
  return true;
}

std::int16_t pcm16(float s) {
  // NaN needs its own test: it fails both comparisons below, and converting it to an integer is
  // undefined.
  if (std::isnan(s)) return 0;
  // 1.0 becomes 32767 and 0.5 becomes 16383.5, cut to 16383. 2.0 gives 65534 and is clamped to
  // 32767, which also keeps the final cast in range.
  float v = s * 32767.0f;
  if (v < -32768.0f) v = -32768.0f;
  if (v > 32767.0f) v = 32767.0f;
  return static_cast<std::int16_t>(v);
}

std::string pcm16_base64(std::span<const float> samples) {
  std::vector<unsigned char> bytes;
  bytes.reserve(samples.size() * 2);
  for (float s : samples) {
    // Unsigned, so the shift below yields the plain high byte: -2 becomes 0xFFFE and is stored as
    // FE FF.
    auto v = static_cast<std::uint16_t>(pcm16(s));
    bytes.push_back(static_cast<unsigned char>(v & 0xFF));
    bytes.push_back(static_cast<unsigned char>(v >> 8));
  }
  // Four characters per started group of three bytes: two samples are 4 bytes, so (4 + 2) / 3 = 2
  // groups and 8 characters.
  std::string out(4 * ((bytes.size() + 2) / 3), '\0');
  if (!bytes.empty()) {
    // `EVP_EncodeBlock` also writes a closing NUL, which lands on the string's own terminator; the
    // returned count leaves it out.
    int n = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data()), bytes.data(), static_cast<int>(bytes.size()));
    out.resize(static_cast<std::size_t>(n));
  }
  return out;
}

}  // namespace orlo::voice
