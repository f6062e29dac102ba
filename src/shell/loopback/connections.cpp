#include "shell/loopback/connections.hpp"

namespace orlo::shell::loopback {

bool ConnectionTable::admit(const std::shared_ptr<Connection>& connection) {
  std::shared_ptr<Connection> evicted;  // released after the lock
  std::lock_guard lk(mu_);
  live_.remove_if([](const std::weak_ptr<Connection>& w) { return w.expired(); });
  // Connections already chosen for replacement still hold a descriptor until they close.
  if (live_.size() >= cap_) {
    for (auto& w : live_) {
      auto c = w.lock();
      if (!c) continue;
      int idle = Connection::kIdle;
      if (c->state_.compare_exchange_strong(idle, Connection::kEvicted)) {
        evicted = std::move(c);
        break;
      }
    }
    if (!evicted) return false;
    evicted->evict();
  }
  live_.push_back(connection);
  return true;
}

}  // namespace orlo::shell::loopback
