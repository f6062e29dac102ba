#pragma once
// The relay connection: connected flag, optional payload key and the writing half of the open
// connection, each behind a lock of its own. Lock order for a holder of two: sender, then the
// connected flag or the key.
#include <atomic>
#include <boost/asio/awaitable.hpp>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "relay/nonces.hpp"
#include "relay/payload_key.hpp"
#include "util/async_mutex.hpp"
#include "util/build_config.hpp"
#include "util/line_limit.hpp"
#include "util/result.hpp"

namespace orlo::shell {
class App;
}

namespace orlo::relay {

// The writing half of an open relay connection.
class RelaySender {
 public:
  virtual ~RelaySender() = default;
  // Writes one text frame; done when it has been written and flushed, or has failed.
  virtual boost::asio::awaitable<Status> write_text(std::string text) = 0;
};

// Asks the account for a new access token after the relay refused `rejected`; true when a new
// one is stored. Blocks its thread for the exchange.
using TokenRefresh = std::function<bool(shell::App&, const std::string& rejected)>;

struct RelayState {
  AsyncMutex<bool> connected{false};
  AsyncMutex<std::optional<PayloadKey>> key;
  AsyncMutex<std::shared_ptr<RelaySender>> sender;
  // Set by the first start of the connection loop: the state has room for one connection, so
  // later starts leave the running loop alone. Cleared when the session ends.
  std::atomic<bool> loop_started{false};
  // Raised when the signed-in session ends: a loop of an earlier session stops, and a
  // connection it opens is never published.
  std::atomic<std::uint64_t> session{0};
  // Held while a frame's session is checked and its events emitted, and by the end of a
  // session while it ends: no frame's event follows the end.
  std::mutex routing;
  NonceLedger nonces{build_config().relay_nonce_ledger_max};
  // Log lines, of any level, that the relay's frames cause.
  LineLimit frame_lines{build_config().relay_warning_lines, build_config().relay_warning_interval};
  // Set once in the set-up step, before any loop starts; empty: a refused token is not refreshed.
  TokenRefresh refresh_token;
};

}  // namespace orlo::relay
