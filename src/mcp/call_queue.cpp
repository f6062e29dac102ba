/*
 * Runs queued calls one at a time on a single thread. `push` adds a job under the lock and writes
 * to an eventfd, which ends the `poll` in `loop`; the loop then takes jobs until none is left and
 * waits again. Stopping, cancelling and program quit reach the thread through file descriptors as
 * well. Calls are run and answered outside the lock.
 */
#include "mcp/call_queue.hpp"

#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <cerrno>
#include <optional>

#include "util/child_process.hpp"
#include "util/lifetime.hpp"

namespace orlo::mcp {

CallQueue::CallQueue(std::function<void()> on_cancel)
    : on_cancel_(std::move(on_cancel)), wake_fd_(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {}

CallQueue::~CallQueue() {
  if (wake_fd_ >= 0) ::close(wake_fd_);
}

void CallQueue::wake() {
  std::uint64_t one = 1;
  if (wake_fd_ >= 0) (void)!::write(wake_fd_, &one, sizeof one);
}

// One read sets the counter back to zero, so three wakes may end in one drain; no job is lost,
// because `loop` looks at `jobs_` again after it.
void CallQueue::drain_wake() {
  std::uint64_t count;
  if (wake_fd_ >= 0) (void)!::read(wake_fd_, &count, sizeof count);
}

Status CallQueue::start(const std::shared_ptr<CallQueue>& queue, std::string thread_name, Run run, IdleCheck idle) {
  {
    std::lock_guard lk(queue->mu_);
    // Set before the thread exists, so that a `push` right after `start` is accepted; taken back
    // below if the thread cannot start.
    queue->running_ = true;
  }
  Status started = lifetime::start_thread(std::move(thread_name), [queue, run = std::move(run), idle = std::move(idle)] {
    {
      std::lock_guard lk(queue->mu_);
      queue->worker_ = std::this_thread::get_id();
    }
    queue->loop(run, idle);
  });
  if (!started) {
    std::lock_guard lk(queue->mu_);
    queue->running_ = false;
  }
  return started;
}

void CallQueue::loop(const Run& run, const IdleCheck& idle) {
  // A timeout of -1 makes `poll` wait without limit.
  const int idle_ms = idle.run && idle.every.count() > 0 ? static_cast<int>(idle.every.count()) : -1;
  for (;;) {
    std::optional<Job> job;
    {
      std::lock_guard lk(mu_);
      if (stopped_ || proc::stopping()) break;
      if (!jobs_.empty()) {
        job = std::move(jobs_.front());
        jobs_.pop_front();
      }
    }
    if (job) {
      // A call cancelled while it waited was answered already and is not sent.
      if (!job->call->answered()) job->call->answer(run(*job));
      continue;
    }
    pollfd p[2] = {{wake_fd_, POLLIN, 0}, {proc::quit_fd(), POLLIN, 0}};
    const int ready = ::poll(p, 2, idle_ms);
    if (ready < 0 && errno != EINTR) break;
    if (ready == 0) {
      idle.run();
      continue;
    }
    drain_wake();
  }
  std::deque<Job> left;
  {
    std::lock_guard lk(mu_);
    stopped_ = true;
    // Swapped out so the answers run without `mu_`: an answer that calls `push` or `stop` would
    // otherwise deadlock.
    left.swap(jobs_);
  }
  // Calls still queued at the stop are answered, never dropped.
  for (auto& job : left) job.call->answer(fail("MCP server stopped"));
  std::lock_guard lk(mu_);
  // Cleared only after the leftover calls are answered, so a `stop` that waited returns after
  // those answers.
  running_ = false;
  finished_.notify_all();
}

void CallQueue::push(nlohmann::json params, std::function<void(Result<nlohmann::json>)> done,
                     std::shared_ptr<http::CancelToken> cancel) {
  auto post_cancel = std::make_shared<http::CancelToken>();
  // The queue holds the job and the job holds the call, so a strong pointer here would form a
  // cycle and keep the queue alive.
  auto call = PendingCall::make(std::move(done), std::move(cancel), [weak = weak_from_this(), post_cancel] {
    post_cancel->cancel();
    if (auto q = weak.lock()) {
      q->wake();
      if (q->on_cancel_) q->on_cancel_();
    }
  });
  {
    std::lock_guard lk(mu_);
    if (!stopped_ && running_) {
      jobs_.push_back(Job{std::move(params), std::move(call), std::move(post_cancel)});
      wake();
      return;
    }
  }
  // `call` is moved from only on the path that returns above, so it is still valid here.
  call->answer(fail("MCP server stopped"));
}

void CallQueue::stop() {
  {
    std::lock_guard lk(mu_);
    stopped_ = true;
  }
  wake();
  std::unique_lock lk(mu_);
  // From one of its own answers the thread ends by itself after that answer.
  if (worker_ != std::this_thread::get_id()) finished_.wait(lk, [&] { return !running_; });
}

}  // namespace orlo::mcp
