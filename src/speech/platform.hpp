#pragma once
// Recognition runs: `start` finds the streaming model, opens the microphone, creates the
// recogniser (only when a microphone was found) and starts the run's capture thread; `stop`
// tells that thread to end. The capture thread reports a missing microphone, or builds the
// input stream, feeds every block through the block handler and waits for the stop signal.
#include <cstdint>
#include <memory>
#include <optional>

#include "speech/audio.hpp"
#include "speech/recognizer.hpp"
#include "speech/state.hpp"
#include "util/result.hpp"

namespace orlo::shell {
class App;
}

namespace orlo::speech::platform {

inline constexpr const char* kSttModelNotFound = "STT model files not found — download models from Settings";

Status start(const std::shared_ptr<shell::App>& app, SttState& state);
void stop(SttState& state);

// What `start` hands to a recognition run's capture thread.
struct CaptureInputs {
  std::shared_ptr<shell::App> app;
  std::shared_ptr<std::atomic<bool>> running;
  std::shared_ptr<std::atomic<std::uint32_t>> generation;
  std::shared_ptr<std::atomic<bool>> capturing;
  std::shared_ptr<PoisonMutex<std::vector<float>>> capture_buffer;
  StopReceiver stop;
  std::unique_ptr<audio::InputDevice> device;               // null: no microphone
  std::optional<Result<audio::InputConfig>> config;         // the device's, when there is one
  std::unique_ptr<OnlineRecognizer> recognizer;             // only with a device and its config
  std::uint32_t run = 0;
};

// The body of the capture thread.
void run_capture_thread(CaptureInputs in);

}  // namespace orlo::speech::platform
