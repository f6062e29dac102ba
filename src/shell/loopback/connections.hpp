#pragma once
// The loopback host's open connections, capped so that local programs without the token
// cannot take every file descriptor. At the cap, a new connection takes the place of the
// oldest one that is not serving an authorised call (one that waits for a request, or serves
// a page file or a refusal); when every connection serves an authorised call, the new one is
// refused.
#include <atomic>
#include <list>
#include <memory>
#include <mutex>

namespace orlo::shell::loopback {

class Connection {
 public:
  virtual ~Connection() = default;

  // From reading an authorised request to writing its answer the connection is not replaced.
  // False when it was already chosen for replacement: the connection is closing.
  bool begin_authorised() {
    int idle = kIdle;
    return state_.compare_exchange_strong(idle, kAuthorised);
  }
  void end_authorised() {
    int authorised = kAuthorised;
    state_.compare_exchange_strong(authorised, kIdle);
  }

 private:
  friend class ConnectionTable;
  // Called once, from the accepting thread, when the connection was chosen for replacement:
  // close it (on its own strand).
  virtual void evict() = 0;

  static constexpr int kIdle = 0, kAuthorised = 1, kEvicted = 2;
  std::atomic<int> state_{kIdle};
};

class ConnectionTable {
 public:
  explicit ConnectionTable(std::size_t cap) : cap_(cap) {}

  // Registers a new connection, replacing the oldest replaceable one when at the cap; false
  // when there is no room (the caller closes the new connection).
  bool admit(const std::shared_ptr<Connection>& connection);

 private:
  const std::size_t cap_;
  std::mutex mu_;
  std::list<std::weak_ptr<Connection>> live_;  // guarded by mu_; oldest first
};

}  // namespace orlo::shell::loopback
