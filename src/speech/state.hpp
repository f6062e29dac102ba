#pragma once
// Streaming recognition and one-shot capture: the cells shared with a recognition run's
// capture thread and its audio handler, and the current run's stop channel.
#include <atomic>
#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

#include "speech/stop_channel.hpp"
#include "util/poison_mutex.hpp"

namespace orlo::speech {

struct SttState {
  // A recognition run is active.
  std::shared_ptr<std::atomic<bool>> running = std::make_shared<std::atomic<bool>>(false);
  // The number of the newest recognition run (wraps; never reset).
  std::shared_ptr<std::atomic<std::uint32_t>> generation = std::make_shared<std::atomic<std::uint32_t>>(0);
  // One-shot capture is on.
  std::shared_ptr<std::atomic<bool>> capturing = std::make_shared<std::atomic<bool>>(false);
  // The one-shot clip: mono 16 kHz samples, oldest first.
  std::shared_ptr<PoisonMutex<std::vector<float>>> capture_buffer = std::make_shared<PoisonMutex<std::vector<float>>>();
  // How the current recognition run's capture thread is told to end.
  PoisonMutex<std::optional<StopSender>> stop_sender;
};

}  // namespace orlo::speech
