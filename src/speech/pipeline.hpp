#pragma once
// What happens to every captured block of a recognition run, on the audio layer's thread:
// down-mix, linear resampling to 16 kHz, the newest 3 s kept in `last_audio.raw`, the
// one-shot clip, recognition and the `native-speech` events.
#include <atomic>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "speech/recognizer.hpp"
#include "util/poison_mutex.hpp"

namespace orlo::shell {
class App;
}

namespace orlo::speech {

inline constexpr std::uint32_t kTargetRate = 16000;
inline constexpr std::size_t kRingSamples = 48000;        // 3 s at 16 kHz
inline constexpr std::size_t kClipLimit = 480000;          // 30 s: no block is appended past it
inline constexpr std::uint32_t kLastAudioEvery = 25;       // blocks between writes of the file

// Groups of `channels` samples become their mean (a shorter last group still counts).
std::vector<float> downmix(std::span<const float> block, std::uint16_t channels);
// Linear interpolation from `rate` to 16 kHz; every block starts again at position 0, and
// the output length is truncated.
std::vector<float> resample_to_16k(std::span<const float> mono, double rate);
// `text` without Unicode White_Space at either end; invalid UTF-8 becomes U+FFFD first.
std::string trim_white_space(std::string_view text);

// The `native-speech` event.
void emit_native_speech(shell::App& app, std::string_view type, std::string_view text);

// The block handler of one recognition run. Shares the run's cells with the state and owns
// its view of the recogniser (the capture thread releases the recogniser only after the
// audio stream, and with it every call of this handler, has ended).
class AudioBlockHandler {
 public:
  struct Inputs {
    std::shared_ptr<shell::App> app;
    std::shared_ptr<std::atomic<bool>> running;
    std::shared_ptr<std::atomic<std::uint32_t>> generation;
    std::shared_ptr<std::atomic<bool>> capturing;
    std::shared_ptr<PoisonMutex<std::vector<float>>> capture_buffer;
    OnlineRecognizer* recognizer = nullptr;
    std::filesystem::path last_audio_path;
    std::uint16_t channels = 1;
    double sample_rate = 16000;
    std::uint32_t run = 0;
  };
  explicit AudioBlockHandler(Inputs in);

  void operator()(std::span<const float> block);

 private:
  Inputs in_;
  std::shared_ptr<PoisonMutex<std::vector<float>>> ring_;
  std::shared_ptr<std::atomic<std::uint32_t>> block_counter_;
  // Each kind of failure is reported once per run, not once per audio block.
  bool write_failure_reported_ = false;
  bool text_failure_reported_ = false;
};

// Writes samples as little-endian 32-bit floats, replacing the file. Error: the system's text.
Status write_raw_f32(const std::filesystem::path& file, std::span<const float> samples);

}  // namespace orlo::speech
