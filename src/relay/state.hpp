#pragma once
// The relay connection: connected flag, optional payload key and the writing half of the open
// connection, each behind a lock of its own. Lock order for a holder of two: sender, then key.
#include <array>
#include <atomic>
#include <boost/asio/awaitable.hpp>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "util/async_mutex.hpp"
#include "util/result.hpp"

namespace orlo::relay {

using PayloadKey = std::array<std::uint8_t, 32>;

// The writing half of an open relay connection.
class RelaySender {
 public:
  virtual ~RelaySender() = default;
  // Writes one text frame; done when it has been written and flushed, or has failed.
  virtual boost::asio::awaitable<Status> write_text(std::string text) = 0;
};

struct RelayState {
  AsyncMutex<bool> connected{false};
  AsyncMutex<std::optional<PayloadKey>> key;
  AsyncMutex<std::shared_ptr<RelaySender>> sender;
  // Set by the first start of the connection loop: the state has room for one connection, so
  // later starts leave the running loop alone.
  std::atomic<bool> loop_started{false};
};

}  // namespace orlo::relay
