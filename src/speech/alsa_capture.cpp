// The audio capture layer over ALSA: the "default" capture device, opened non-blocking, read
// by a thread of the stream's own that waits at most 100 ms at a time so that a release ends
// it promptly.
#include <alsa/asoundlib.h>

#include <atomic>
#include <mutex>
#include <thread>
#include <vector>

#include "speech/audio.hpp"

namespace orlo::speech::audio {

std::string backend_error(const std::string& description) {
  return "A backend-specific error has occurred: " + description;
}

namespace {

constexpr unsigned kPreferredRate = 48000;

std::string alsa_text(int err) { return snd_strerror(err); }

// Device errors that mean the device went away.
bool device_gone(int err) { return err == -ENODEV || err == -ENXIO || err == -ESTRPIPE; }

// Owns the open handle. The device and its streams share one, so the last of them to go closes it.
struct Pcm {
  snd_pcm_t* handle = nullptr;
  ~Pcm() {
    if (handle) snd_pcm_close(handle);
  }
};

// A stream whose thread is started by play() and ended by the destructor. Both handlers run on
// that thread, so neither may destroy the stream: the thread would have to join itself.
class AlsaStream final : public InputStream {
 public:
  AlsaStream(std::shared_ptr<Pcm> pcm, InputConfig config, snd_pcm_uframes_t period, BlockHandler on_block,
             ErrorHandler on_error)
      : pcm_(std::move(pcm)),
        config_(config),
        period_(period),
        on_block_(std::move(on_block)),
        on_error_(std::move(on_error)) {}
  // The thread has to end before the drop, as it may still be inside a wait or a read on the same
  // handle. It sees the flag after at most one 100 ms wait, or once a running handler returns; a
  // stream that never played has no thread to join.
  ~AlsaStream() override {
    quit_.store(true);
    if (thread_.joinable()) thread_.join();
    if (pcm_->handle) snd_pcm_drop(pcm_->handle);
  }

  // Call it once only: assigning over a thread that is still joinable ends the program.
  Status play() override {
    int err = snd_pcm_prepare(pcm_->handle);
    if (err >= 0) err = snd_pcm_start(pcm_->handle);
    if (err < 0) return fail(device_gone(err) ? kStreamDeviceGone : backend_error(alsa_text(err)));
    thread_ = std::thread([this] { capture(); });
    return {};
  }

 private:
  void capture() {
    std::vector<float> buf(period_ * config_.channels);
    while (!quit_.load()) {
      int ready = snd_pcm_wait(pcm_->handle, 100);
      if (quit_.load()) return;
      if (ready == 0) continue;  // nothing within 100 ms
      // A failed wait passes its error on in `n`, so that waiting and reading share the handling
      // below.
      snd_pcm_sframes_t n = ready < 0 ? ready : snd_pcm_readi(pcm_->handle, buf.data(), period_);
      if (n == -EAGAIN) continue;
      if (n == -EPIPE) {  // an overrun: recover and go on
        // If the recovery fails, `n` is still negative and the error is reported below, which ends
        // the thread.
        if (snd_pcm_recover(pcm_->handle, static_cast<int>(n), 1) >= 0) continue;
      }
      if (n < 0) {
        on_error_(device_gone(static_cast<int>(n)) ? "DeviceNotAvailable"
                                                   : "BackendSpecific { err: " + alsa_text(static_cast<int>(n)) + " }");
        return;
      }
      // A read may bring fewer frames than a period, and the next one overwrites the buffer, so
      // the handler must copy what it keeps.
      if (n > 0) on_block_(std::span<const float>(buf.data(), static_cast<std::size_t>(n) * config_.channels));
    }
  }

  std::shared_ptr<Pcm> pcm_;
  InputConfig config_;
  snd_pcm_uframes_t period_;
  BlockHandler on_block_;
  ErrorHandler on_error_;
  std::atomic<bool> quit_{false};
  std::thread thread_;
};

class AlsaDevice final : public InputDevice {
 public:
  explicit AlsaDevice(std::shared_ptr<Pcm> pcm) : pcm_(std::move(pcm)) {}

  // Narrows a configuration space on the stack without installing it, so asking leaves the device
  // as it was. Takes the fewest channels the device offers and the rate nearest to 48000, or its
  // lowest rate if that request fails.
  Result<InputConfig> default_input_config() override {
    snd_pcm_hw_params_t* hw = nullptr;
    snd_pcm_hw_params_alloca(&hw);
    int err = snd_pcm_hw_params_any(pcm_->handle, hw);
    if (err < 0) return fail(device_gone(err) ? kDeviceGone : backend_error(alsa_text(err)));
    if (snd_pcm_hw_params_test_format(pcm_->handle, hw, SND_PCM_FORMAT_FLOAT_LE) < 0 &&
        snd_pcm_hw_params_test_format(pcm_->handle, hw, SND_PCM_FORMAT_S16_LE) < 0)
      return fail(kStreamTypeNotSupported);
    unsigned channels = 0;
    snd_pcm_hw_params_get_channels_min(hw, &channels);
    unsigned rate = kPreferredRate;
    int dir = 0;
    if (snd_pcm_hw_params_set_rate_near(pcm_->handle, hw, &rate, &dir) < 0) snd_pcm_hw_params_get_rate_min(hw, &rate, &dir);
    InputConfig c;
    c.channels = static_cast<std::uint16_t>(channels == 0 ? 1 : channels);
    c.sample_rate = rate;
    return c;
  }

  Result<std::unique_ptr<InputStream>> build_input_stream(const InputConfig& config, BlockHandler on_block,
                                                           ErrorHandler on_error) override {
    snd_pcm_hw_params_t* hw = nullptr;
    snd_pcm_hw_params_alloca(&hw);
    snd_pcm_t* h = pcm_->handle;
    int err = snd_pcm_hw_params_any(h, hw);
    if (err < 0) return fail(device_gone(err) ? kDeviceGone : backend_error(alsa_text(err)));
    // Direction 0 below asks for exactly this rate; a device that can't give it is refused.
    unsigned rate = config.sample_rate;
    // The stream always delivers 32-bit floats; ALSA's plug layer converts when needed.
    if (snd_pcm_hw_params_set_access(h, hw, SND_PCM_ACCESS_RW_INTERLEAVED) < 0 ||
        snd_pcm_hw_params_set_format(h, hw, SND_PCM_FORMAT_FLOAT_LE) < 0 ||
        snd_pcm_hw_params_set_channels(h, hw, config.channels) < 0 ||
        snd_pcm_hw_params_set_rate(h, hw, rate, 0) < 0)
      return fail(kStreamConfigNotSupported);
    snd_pcm_uframes_t period = rate / 100;  // 10 ms blocks
    int dir = 0;
    snd_pcm_hw_params_set_period_size_near(h, hw, &period, &dir);
    if ((err = snd_pcm_hw_params(h, hw)) < 0)
      return fail(device_gone(err) ? kDeviceGone : backend_error(alsa_text(err)));
    // The device may settle on another period, and the capture buffer is sized from it: 480 frames
    // in stereo need 960 floats.
    snd_pcm_hw_params_get_period_size(hw, &period, &dir);
    if (period == 0) period = rate / 100;
    return std::unique_ptr<InputStream>(
        std::make_unique<AlsaStream>(pcm_, config, period, std::move(on_block), std::move(on_error)));
  }

 private:
  std::shared_ptr<Pcm> pcm_;
};

// ALSA's own messages ("cannot find card '0'" on a machine without sound) would go to
// standard error; the layer reports failures through its results instead.
void silent_alsa_errors(const char*, int, const char*, int, const char*, ...) {}

// ALSA's error handler is global to the library, so creating this host silences it for the whole
// process.
class AlsaHost final : public AudioHost {
 public:
  AlsaHost() { snd_lib_error_set_handler(silent_alsa_errors); }
  std::unique_ptr<InputDevice> default_input_device() override {
    auto pcm = std::make_shared<Pcm>();
    if (snd_pcm_open(&pcm->handle, "default", SND_PCM_STREAM_CAPTURE, SND_PCM_NONBLOCK) < 0) {
      // Cleared so that ~Pcm closes nothing after a failed open.
      pcm->handle = nullptr;
      return nullptr;
    }
    return std::make_unique<AlsaDevice>(std::move(pcm));
  }
};

std::mutex g_host_mu;
std::shared_ptr<AudioHost> g_host;

}  // namespace

std::shared_ptr<AudioHost> alsa_host() {
  static auto host = std::make_shared<AlsaHost>();
  return host;
}

std::shared_ptr<AudioHost> audio_host() {
  // The caller gets a share of its own, so a host replaced meanwhile lives on until the caller
  // lets go.
  std::lock_guard lk(g_host_mu);
  return g_host ? g_host : alsa_host();
}

void set_audio_host(std::shared_ptr<AudioHost> host) {
  std::lock_guard lk(g_host_mu);
  g_host = std::move(host);
}

}  // namespace orlo::speech::audio
