#pragma once
// The relay connection: connected flag, optional payload key and the outgoing channel.
#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "util/async_mutex.hpp"

namespace orlo::relay {

using PayloadKey = std::array<std::uint8_t, 32>;
// Sends one text frame on the open relay connection.
using RelaySender = std::function<void(std::string)>;

struct RelayState {
  AsyncMutex<bool> connected{false};
  AsyncMutex<std::optional<PayloadKey>> key;
  AsyncMutex<std::optional<RelaySender>> sender;
};

}  // namespace orlo::relay
