/*
 * Turns captured audio blocks into 16 kHz mono samples and hands them to three consumers: a
 * rolling buffer saved to a raw file, the one-shot clip and the streaming recogniser. Recognised
 * text goes out as interim events until an endpoint makes it final and the stream is reset for the
 * next utterance. The recogniser's stream must be open before the first block arrives.
 */
#include "speech/pipeline.hpp"

#include <cerrno>
#include <cstring>

#include "shell/background_failure.hpp"

#include <algorithm>
#include <bit>
#include <cstdio>

#include "shell/app.hpp"
#include "util/unicode.hpp"
#include "util/utf8.hpp"

namespace orlo::speech {

std::vector<float> downmix(std::span<const float> block, std::uint16_t channels) {
  // Zero channels also leaves here, so the division and the loop step below work with at least 2.
  if (channels <= 1) return {block.begin(), block.end()};
  std::vector<float> mono;
  mono.reserve((block.size() + channels - 1) / channels);
  for (std::size_t i = 0; i < block.size(); i += channels) {
    float sum = 0.0f;
    std::size_t end = std::min(block.size(), i + channels);
    for (std::size_t j = i; j < end; ++j) sum += block[j];
    // The divisor is the full channel count even for a short last group: stereo 0.2, 0.4, 0.6
    // gives 0.3 and 0.3.
    mono.push_back(sum / static_cast<float>(channels));
  }
  return mono;
}

std::vector<float> resample_to_16k(std::span<const float> mono, double rate) {
  const std::size_t m = mono.size();
  // The negated test also rejects a NaN rate, and a non-empty input keeps m - 1 from wrapping
  // round.
  if (m == 0 || !(rate > 0)) return {};
  const double r = static_cast<double>(kTargetRate) / rate;
  const auto len = static_cast<std::size_t>(static_cast<double>(m) * r);
  std::vector<float> out;
  out.reserve(len);
  for (std::size_t i = 0; i < len; ++i) {
    double p = static_cast<double>(i) / r;
    auto k = static_cast<std::size_t>(p);
    float a = mono[std::min(k, m - 1)];
    // Neighbours past the end are clamped to the last sample. Four samples at 8000 Hz give r = 2
    // and eight outputs; the last has p = 3.5 and k = 3, so a and b are both sample 3.
    float b = mono[std::min(k + 1, m - 1)];
    auto f = static_cast<float>(p - static_cast<double>(k));
    out.push_back((b - a) * f + a);
  }
  return out;
}

std::string trim_white_space(std::string_view raw) {
  const std::string text = utf8::lossy(raw);
  return std::string(unicode::trim_white_space(text));
}

void emit_native_speech(shell::App& app, std::string_view type, std::string_view text) {
  try {
    app.emit("native-speech", {{"text", std::string(text)}, {"type", std::string(type)}});
  } catch (...) {
    // A failed emission is ignored.
  }
}

Status write_raw_f32(const std::filesystem::path& file, std::span<const float> samples) {
  std::string bytes(samples.size() * 4, '\0');
  for (std::size_t i = 0; i < samples.size(); ++i) {
    auto bits = std::bit_cast<std::uint32_t>(samples[i]);
    // The low byte goes first whatever the host's byte order: 1.0f, 0x3F800000, is stored as 00 00
    // 80 3F.
    for (int b = 0; b < 4; ++b) bytes[i * 4 + b] = static_cast<char>((bits >> (8 * b)) & 0xFF);
  }
  std::FILE* f = std::fopen(file.c_str(), "wbe");
  if (!f) return fail(std::strerror(errno));
  const bool written = std::fwrite(bytes.data(), 1, bytes.size(), f) == bytes.size();
  // Saved here because fclose may overwrite errno; fclose can itself fail when it flushes buffered
  // bytes.
  const int write_errno = errno;
  if (std::fclose(f) != 0 || !written) return fail(std::strerror(written ? errno : write_errno));
  return {};
}

AudioBlockHandler::AudioBlockHandler(Inputs in)
    : in_(std::move(in)),
      ring_(std::make_shared<PoisonMutex<std::vector<float>>>()),
      block_counter_(std::make_shared<std::atomic<std::uint32_t>>(0)) {
  if (auto g = ring_->lock()) (*g)->reserve(kRingSamples);
}

void AudioBlockHandler::operator()(std::span<const float> block) {
  // A block of a stopped or older recognition run does nothing.
  if (!in_.running->load() || in_.generation->load() != in_.run) return;

  std::vector<float> mono = downmix(block, in_.channels);
  std::vector<float> samples = resample_to_16k(mono, in_.sample_rate);
  if (samples.empty()) return;

  if (auto ring = ring_->lock()) {
    auto& r = **ring;
    r.insert(r.end(), samples.begin(), samples.end());
    if (r.size() > kRingSamples) r.erase(r.begin(), r.end() - static_cast<std::ptrdiff_t>(kRingSamples));
    // fetch_add gives the count before this block, so blocks 0, 25 and 50 write the file, the
    // first one at once.
    if (block_counter_->fetch_add(1) % kLastAudioEvery == 0) {
      if (Status w = write_raw_f32(in_.last_audio_path, r); !w && !write_failure_reported_) {
        write_failure_reported_ = true;
        shell::report_background_failure(*in_.app, "stt", "", "Failed to write last_audio.raw: " + w.error());
      }
    }
  }

  if (in_.capturing->load()) {
    if (auto clip = in_.capture_buffer->lock()) {
      // The size is tested before appending, so the last block goes in whole: 479900 plus 160 ends
      // at 480060.
      if ((*clip)->size() < kClipLimit) (*clip)->insert((*clip)->end(), samples.begin(), samples.end());
    }
  }

  OnlineRecognizer& rec = *in_.recognizer;
  rec.accept_waveform(samples);
  while (rec.is_ready()) rec.decode();
  auto raw = rec.result_text();
  if (!raw) {
    if (!text_failure_reported_) {
      text_failure_reported_ = true;
      shell::report_background_failure(*in_.app, "stt", "", "the recogniser gave no text for a block");
    }
    return;
  }
  std::string text = trim_white_space(*raw);
  if (text.empty()) return;
  if (rec.is_endpoint()) {
    emit_native_speech(*in_.app, "final", text);
    rec.reset();
  } else {
    emit_native_speech(*in_.app, "interim", text);
  }
}

}  // namespace orlo::speech
