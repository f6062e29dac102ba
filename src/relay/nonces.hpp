#pragma once
// The nonces of sealed payloads, per payload key: those taken from the relay, so that a frame
// sent again is refused, and those this program sealed, so that its own frames sent back to it
// are refused. Each set keeps the newest few thousand; a key it has not seen starts empty.
#include <cstddef>
#include <deque>
#include <map>
#include <mutex>
#include <string>
#include <string_view>
#include <unordered_set>

#include "relay/payload_key.hpp"

namespace orlo::relay {

class NonceLedger {
 public:
  static constexpr std::size_t kPerKey = 4096;  // nonces kept in each set of a key
  static constexpr std::size_t kKeys = 8;       // keys whose sets are kept

  enum class Verdict { Fresh, Replayed, Reflected };

  // Takes the nonce of a payload that opened under `key`: Fresh (and remembered) the first
  // time, Replayed when it was taken before, Reflected when this program sealed it.
  Verdict take(const PayloadKey& key, std::string_view nonce);
  // Remembers the nonce of a payload this program sealed under `key`.
  void sealed(const PayloadKey& key, std::string_view nonce);

 private:
  // The newest `kPerKey` nonces, oldest first out.
  struct Window {
    std::deque<std::string> order;
    std::unordered_set<std::string> members;
    bool has(std::string_view n) const { return members.count(std::string(n)) > 0; }
    void add(std::string_view n);
  };
  struct Sets {
    Window taken;
    Window sealed;
  };
  Sets& sets_of(const PayloadKey& key);  // call with mu_ held

  std::mutex mu_;
  std::map<std::string, Sets> by_key_;  // by the key's digest: the ledger holds no key
  std::deque<std::string> key_order_;
};

}  // namespace orlo::relay
