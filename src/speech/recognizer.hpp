#pragma once
// The streaming recogniser of one recognition run, over sherpa-onnx's online recogniser and
// its stream; and the one-shot Whisper transcription. The library is reached only here.
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "util/result.hpp"

namespace orlo::speech {

// A recogniser and, once opened, its stream. Destroying it releases the stream, then the
// recogniser.
class OnlineRecognizer {
 public:
  virtual ~OnlineRecognizer() = default;
  virtual void open_stream() = 0;
  // Feeds samples at 16000 Hz.
  virtual void accept_waveform(std::span<const float> samples) = 0;
  virtual bool is_ready() = 0;
  virtual void decode() = 0;
  // The current text as the library gives it, or nothing when it gives no result.
  virtual std::optional<std::string> result_text() = 0;
  virtual bool is_endpoint() = 0;
  virtual void reset() = 0;
};

// Offline transcription of one clip (16000 Hz mono).
using Transcriber = std::function<Result<std::string>(const std::filesystem::path& model_dir,
                                                       const std::vector<float>& samples)>;
using OnlineRecognizerFactory =
    std::function<Result<std::unique_ptr<OnlineRecognizer>>(const std::filesystem::path& model_dir)>;

// The streaming transducer model of `model_dir` (encoder, decoder, joiner, tokens) with
// endpoint detection; "Failed to create online recognizer" when the library is missing or
// rejects the configuration.
Result<std::unique_ptr<OnlineRecognizer>> create_online_recognizer(const std::filesystem::path& model_dir);

// Whisper over the clip: the text with white space trimmed ("" for no result);
// "Failed to create Whisper offline recognizer" or "Failed to create offline stream".
Result<std::string> transcribe_with_whisper(const std::filesystem::path& model_dir, const std::vector<float>& samples);

// What the commands use: the library, unless a test installed its own engines (no model
// small enough to ship exists for tests).
struct Engines {
  OnlineRecognizerFactory online;
  Transcriber offline;
};
Engines engines();
void set_engines_for_tests(std::optional<Engines> engines);

}  // namespace orlo::speech
