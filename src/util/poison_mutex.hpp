#pragma once
// A blocking mutex that marks itself poisoned when a holder leaves its guard through an
// exception. Later lockers get the error "poisoned lock: another task failed inside".
#include <atomic>
#include <exception>
#include <mutex>
#include <optional>

#include "util/result.hpp"

namespace orlo {

inline constexpr const char* kPoisonedLock = "poisoned lock: another task failed inside";

template <class T>
class PoisonMutex {
 public:
  class Guard {
   public:
    Guard(PoisonMutex& m) : m_(&m), lock_(m.mu_), exceptions_(std::uncaught_exceptions()) {}
    Guard(Guard&& o) noexcept = default;
    ~Guard() {
      if (lock_.owns_lock() && std::uncaught_exceptions() > exceptions_) m_->poisoned_ = true;
    }
    T& operator*() { return m_->value_; }
    T* operator->() { return &m_->value_; }

   private:
    PoisonMutex* m_;
    std::unique_lock<std::mutex> lock_;
    int exceptions_;
  };

  PoisonMutex() = default;
  explicit PoisonMutex(T value) : value_(std::move(value)) {}

  // Locks, or answers the poisoned-lock error when a holder failed inside.
  Result<Guard> lock() {
    Guard g(*this);
    if (poisoned_.load()) return fail(kPoisonedLock);
    return Result<Guard>(std::move(g));
  }
  bool poisoned() const { return poisoned_.load(); }

 private:
  std::mutex mu_;
  std::atomic<bool> poisoned_{false};
  T value_{};
};

}  // namespace orlo
