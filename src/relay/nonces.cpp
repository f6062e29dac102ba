#include "relay/nonces.hpp"

#include "util/sha256.hpp"

namespace orlo::relay {

void NonceLedger::Window::add(std::string_view n) {
  if (!members.emplace(n).second) return;
  order.emplace_back(n);
  if (order.size() > kPerKey) {
    members.erase(order.front());
    order.pop_front();
  }
}

NonceLedger::Sets& NonceLedger::sets_of(const PayloadKey& key) {
  std::string digest = sha256_hex(std::string_view(reinterpret_cast<const char*>(key.data()), key.size()));
  auto it = by_key_.find(digest);
  if (it != by_key_.end()) return it->second;
  if (key_order_.size() >= kKeys) {
    by_key_.erase(key_order_.front());
    key_order_.pop_front();
  }
  key_order_.push_back(digest);
  return by_key_[std::move(digest)];
}

NonceLedger::Verdict NonceLedger::take(const PayloadKey& key, std::string_view nonce) {
  std::lock_guard lk(mu_);
  Sets& sets = sets_of(key);
  if (sets.sealed.has(nonce)) return Verdict::Reflected;
  if (sets.taken.has(nonce)) return Verdict::Replayed;
  sets.taken.add(nonce);
  return Verdict::Fresh;
}

void NonceLedger::sealed(const PayloadKey& key, std::string_view nonce) {
  std::lock_guard lk(mu_);
  sets_of(key).sealed.add(nonce);
}

}  // namespace orlo::relay
