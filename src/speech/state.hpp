#pragma once
// Streaming recognition and one-shot capture: flags and audio shared with the capture thread.
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include "util/poison_mutex.hpp"

namespace orlo::speech {

struct SttState {
  std::shared_ptr<std::atomic<bool>> running = std::make_shared<std::atomic<bool>>(false);
  std::shared_ptr<std::atomic<std::uint32_t>> start_counter = std::make_shared<std::atomic<std::uint32_t>>(0);
  std::shared_ptr<std::atomic<bool>> capturing = std::make_shared<std::atomic<bool>>(false);
  std::shared_ptr<PoisonMutex<std::vector<float>>> captured = std::make_shared<PoisonMutex<std::vector<float>>>();
  PoisonMutex<std::optional<std::function<void()>>> stop_capture;
};

}  // namespace orlo::speech
