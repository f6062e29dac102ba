#pragma once
// A mutex of the asynchronous run time guarding a value: a task that waits for it suspends
// (co_await async_lock()) instead of blocking its worker thread, so it may be held across
// waits. Plain threads that are not coroutines may take it with lock() for short work.
#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/async_result.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>

namespace orlo {

template <class T>
class AsyncMutex {
 public:
  class Guard {
   public:
    explicit Guard(AsyncMutex* m) : m_(m) {}
    Guard(Guard&& o) noexcept : m_(std::exchange(o.m_, nullptr)) {}
    Guard& operator=(Guard&&) = delete;
    ~Guard() {
      if (m_) m_->unlock();
    }
    T& operator*() { return m_->value_; }
    T* operator->() { return &m_->value_; }

   private:
    AsyncMutex* m_;
  };

  AsyncMutex() = default;
  explicit AsyncMutex(T value) : value_(std::move(value)) {}

  // Suspends the calling coroutine until the mutex is free.
  boost::asio::awaitable<Guard> async_lock() {
    co_await boost::asio::async_initiate<decltype(boost::asio::use_awaitable), void()>(
        [this](auto handler) {
          std::unique_lock lk(mu_);
          if (!locked_) {
            locked_ = true;
            lk.unlock();
            auto ex = boost::asio::get_associated_executor(handler);
            boost::asio::post(ex, std::move(handler));
            return;
          }
          auto shared = std::make_shared<decltype(handler)>(std::move(handler));
          waiters_.push_back([shared] {
            auto ex = boost::asio::get_associated_executor(*shared);
            boost::asio::post(ex, std::move(*shared));
          });
        },
        boost::asio::use_awaitable);
    co_return Guard(this);
  }

  // Blocks the calling thread until the mutex is free (threads that are not coroutines).
  Guard lock() {
    std::unique_lock lk(mu_);
    if (!locked_) {
      locked_ = true;
      return Guard(this);
    }
    bool granted = false;
    std::condition_variable cv;
    waiters_.push_back([&] {
      std::lock_guard g(mu_);
      granted = true;
      cv.notify_one();
    });
    cv.wait(lk, [&] { return granted; });
    return Guard(this);
  }

 private:
  // Hands the mutex to the next waiter, or frees it.
  void unlock() {
    std::function<void()> next;
    {
      std::lock_guard lk(mu_);
      if (waiters_.empty()) {
        locked_ = false;
        return;
      }
      next = std::move(waiters_.front());
      waiters_.pop_front();
    }
    next();
  }

  std::mutex mu_;
  bool locked_ = false;
  std::deque<std::function<void()>> waiters_;
  T value_{};
};

}  // namespace orlo
