#pragma once
// One request to a tool server and its single answer: the exchange gives it, unless a cancel
// (the turn's Stop) came first and answered "Cancelled" at once; whatever comes second is
// dropped. Shared by the transports' request queues.
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>

#include "util/http.hpp"
#include "util/result.hpp"

namespace orlo::mcp {

inline constexpr const char* kCallCancelled = "Cancelled";

class PendingCall {
 public:
  using Done = std::function<void(Result<nlohmann::json>)>;

  // `wake` is called after a cancel has answered the call, so that an exchange waiting for the
  // server looks again.
  static std::shared_ptr<PendingCall> make(Done done, std::shared_ptr<http::CancelToken> cancel,
                                           std::function<void()> wake = {}) {
    std::shared_ptr<PendingCall> call(new PendingCall(std::move(done), std::move(cancel)));
    if (call->cancel_) {
      call->hook_ = call->cancel_->on_cancel([weak = std::weak_ptr<PendingCall>(call), wake = std::move(wake)] {
        auto c = weak.lock();
        if (!c) return;
        c->answer(fail(kCallCancelled));
        if (wake) wake();
      });
    }
    return call;
  }
  ~PendingCall() {
    if (cancel_ && hook_) cancel_->forget(hook_);
  }
  PendingCall(const PendingCall&) = delete;
  PendingCall& operator=(const PendingCall&) = delete;

  // Gives the answer unless one was given; false when it was.
  bool answer(Result<nlohmann::json> r) {
    Done done;
    {
      std::lock_guard lk(mu_);
      if (!done_) return false;
      done = std::move(done_);
      done_ = nullptr;
    }
    done(std::move(r));
    return true;
  }
  bool answered() const {
    std::lock_guard lk(mu_);
    return !done_;
  }
  bool cancelled() const { return cancel_ && cancel_->cancelled(); }

 private:
  PendingCall(Done done, std::shared_ptr<http::CancelToken> cancel)
      : done_(std::move(done)), cancel_(std::move(cancel)) {}

  mutable std::mutex mu_;
  Done done_;  // guarded by mu_; empty once answered
  std::shared_ptr<http::CancelToken> cancel_;
  std::uint64_t hook_ = 0;
};

// Starts asynchronous work through `start` and waits for the value it hands back, for
// callers that have a thread of their own to wait on.
template <class T>
T wait_for(const std::function<void(std::function<void(T)>)>& start) {
  std::mutex mu;
  std::condition_variable cv;
  std::optional<T> out;
  start([&](T r) {
    std::lock_guard lk(mu);
    out.emplace(std::move(r));
    cv.notify_all();
  });
  std::unique_lock lk(mu);
  cv.wait(lk, [&] { return out.has_value(); });
  return std::move(*out);
}

}  // namespace orlo::mcp
