#pragma once
// The audio capture layer: the default microphone, its default input configuration, and a
// 32-bit float input stream that calls a handler on the layer's own capture thread for every
// block. ALSA serves it on Linux (alsa_capture.cpp); tests install a layer of their own that
// plays generated audio through the same interface.
#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <string>

#include "util/result.hpp"

namespace orlo::speech::audio {

struct InputConfig {
  std::uint16_t channels = 1;
  std::uint32_t sample_rate = 16000;
};

// One block of interleaved samples (frames × channels).
using BlockHandler = std::function<void(std::span<const float>)>;
// A failure of the running stream, in its diagnostic form. No block follows it.
using ErrorHandler = std::function<void(const std::string&)>;

// A built input stream. Destroying it releases it: capture stops, and the layer's capture
// thread has ended before the destructor returns, so no handler runs afterwards.
class InputStream {
 public:
  virtual ~InputStream() = default;
  // Starts capture. Errors carry the layer's description ("A backend-specific error has
  // occurred: …").
  virtual Status play() = 0;
};

class InputDevice {
 public:
  virtual ~InputDevice() = default;
  virtual Result<InputConfig> default_input_config() = 0;
  virtual Result<std::unique_ptr<InputStream>> build_input_stream(const InputConfig& config, BlockHandler on_block,
                                                                   ErrorHandler on_error) = 0;
};

class AudioHost {
 public:
  virtual ~AudioHost() = default;
  // The default capture device, or null when there is none (a failing query counts as none).
  virtual std::unique_ptr<InputDevice> default_input_device() = 0;
};

// The layer the capture threads use: ALSA unless a test installed another.
std::shared_ptr<AudioHost> audio_host();
// Installs `host` for the capture threads started from now on; null restores ALSA.
void set_audio_host(std::shared_ptr<AudioHost> host);

// The ALSA layer.
std::shared_ptr<AudioHost> alsa_host();

// The descriptions the layer reports.
inline constexpr const char* kDeviceGone = "The requested device is no longer available. For example, it has been unplugged.";
inline constexpr const char* kStreamTypeNotSupported = "The requested stream type is not supported by the device.";
inline constexpr const char* kStreamConfigNotSupported = "The requested stream configuration is not supported by the device.";
inline constexpr const char* kStreamDeviceGone = "the device associated with the stream is no longer available";
std::string backend_error(const std::string& description);

}  // namespace orlo::speech::audio
