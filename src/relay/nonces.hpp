#pragma once
// The ledger of sealed payloads, per payload key, kept in the cache database so that it lasts
// across restarts: the nonces taken from the relay, so that a frame sent again is refused
// however many frames came between, and the nonces this program sealed, so that its own frames
// sent back to it are refused. Heartbeats are not written down: their nonces carry a mark made
// with the key, by which they are known when they come back. A key is known by its digest; the
// ledger holds no key.
#include <cstddef>
#include <cstdint>
#include <map>
#include <mutex>
#include <string>
#include <string_view>

#include "relay/payload_key.hpp"
#include "util/result.hpp"

namespace orlo::shell {
class App;
}

namespace orlo::relay {

class NonceLedger {
 public:
  // `max_per_key`: the most nonces one key's ledger holds, taken and sealed together.
  explicit NonceLedger(std::size_t max_per_key) : max_per_key_(max_per_key) {}

  enum class Verdict {
    Fresh,      // first seen: now written down
    Replayed,   // taken before
    Reflected,  // sealed by this program
    Full,       // the key's ledger holds its most: nothing new is taken under this key
  };

  // Takes the nonce of a payload that opened under `key`. Error when the cache cannot be read
  // or written, in which case nothing may be taken.
  Result<Verdict> take(shell::App& app, const PayloadKey& key, std::string_view nonce);
  // Writes down the nonce of a payload this program sealed under `key`, before it is sent.
  // Error when the key's ledger is full or the cache cannot be written: the payload must not go.
  Status sealed(shell::App& app, const PayloadKey& key, std::string_view nonce);

  std::size_t max_per_key() const { return max_per_key_; }

 private:
  Result<Verdict> record(shell::App& app, const PayloadKey& key, std::string_view nonce, bool sent);

  const std::size_t max_per_key_;
  std::mutex mu_;
  std::map<std::string, std::int64_t> key_ids_;  // guarded by mu_: key digest → its row
};

// A fresh nonce for a heartbeat under `key`: random, with a mark that only the key can make.
Result<std::string> heartbeat_nonce(const PayloadKey& key);
// Whether `nonce` carries the heartbeat mark of `key`.
bool is_heartbeat_nonce(const PayloadKey& key, std::string_view nonce);

}  // namespace orlo::relay
