#pragma once
// The stop channel of one recognition run: room for one message that carries nothing. The
// receiver's wait ends when the message arrives or when no sending end is left.
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>

namespace orlo::speech {

namespace detail {
struct StopChannelCore {
  std::mutex mu;
  std::condition_variable cv;
  bool message = false;
  bool aborted = false;
  int senders = 0;
};
}  // namespace detail

class StopSender {
 public:
  explicit StopSender(std::shared_ptr<detail::StopChannelCore> core) : core_(std::move(core)) {
    std::lock_guard lk(core_->mu);
    ++core_->senders;
  }
  StopSender(StopSender&& o) noexcept : core_(std::move(o.core_)) {}
  StopSender& operator=(StopSender&& o) noexcept {
    if (this != &o) {
      drop();
      core_ = std::move(o.core_);
    }
    return *this;
  }
  StopSender(const StopSender&) = delete;
  ~StopSender() { drop(); }
  // Puts the message in the channel. Answers false when no receiver is left (the run's
  // thread has ended); the slot never stays full, since a run takes at most one message.
  bool send() {
    std::lock_guard lk(core_->mu);
    core_->message = true;
    core_->cv.notify_all();
    return core_.use_count() > 1;
  }

 private:
  // The reference is let go only after the lock: the last one frees the mutex with the core.
  void drop() {
    if (!core_) return;
    std::shared_ptr<detail::StopChannelCore> core = std::move(core_);
    std::lock_guard lk(core->mu);
    --core->senders;
    core->cv.notify_all();
  }
  std::shared_ptr<detail::StopChannelCore> core_;
};

class StopReceiver {
 public:
  explicit StopReceiver(std::shared_ptr<detail::StopChannelCore> core) : core_(std::move(core)) {}
  // Blocks until the message arrives or every sending end is gone (true), or until the run
  // is aborted from inside (false).
  bool wait() {
    std::unique_lock lk(core_->mu);
    core_->cv.wait(lk, [&] { return core_->message || core_->senders == 0 || core_->aborted; });
    return !core_->aborted || core_->message;
  }
  // Ends the wait from inside the run (its audio failed), without counting as a sender.
  std::function<void()> aborter() const {
    return [core = core_] {
      std::lock_guard lk(core->mu);
      core->aborted = true;
      core->cv.notify_all();
    };
  }

 private:
  std::shared_ptr<detail::StopChannelCore> core_;
};

struct StopChannel {
  StopSender sender;
  StopReceiver receiver;
};

inline StopChannel make_stop_channel() {
  auto core = std::make_shared<detail::StopChannelCore>();
  return StopChannel{StopSender(core), StopReceiver(core)};
}

}  // namespace orlo::speech
