#pragma once
// The local incoming-webhook listener: its port while it runs, and its shutdown signal.
#include <cstdint>
#include <functional>
#include <optional>

#include "util/async_mutex.hpp"

namespace orlo::webhooks {

struct WebhookState {
  AsyncMutex<std::optional<std::uint16_t>> port;
  AsyncMutex<std::optional<std::function<void()>>> shutdown;
};

}  // namespace orlo::webhooks
