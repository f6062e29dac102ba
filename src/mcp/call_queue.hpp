#pragma once
// The tool calls of one server over HTTP, waiting in order, and the thread of the server
// (owned by the program, joined at quit) that runs them one at a time. A caller never waits for
// the peer: it is answered through its `done`, or at once "Cancelled" by its cancel token. The
// thread holds the queue, so the server may be dropped from one of its own answers.
#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>
#include <string>
#include <thread>

#include "mcp/pending_call.hpp"
#include "util/http.hpp"
#include "util/result.hpp"

namespace orlo::mcp {

// What a queue's thread does when no call has come for `every`: `run` (a server is asked whether
// it is still there), then it waits again. None when `every` is zero.
struct QueueIdleCheck {
  std::chrono::milliseconds every{0};
  std::function<void()> run;
};

class CallQueue : public std::enable_shared_from_this<CallQueue> {
 public:
  struct Job {
    nlohmann::json params;
    std::shared_ptr<PendingCall> call;
    std::shared_ptr<http::CancelToken> post_cancel;  // ends the call's transfers on its cancel
  };
  using Run = std::function<Result<nlohmann::json>(Job&)>;

  // `on_cancel` is called too when a call is cancelled, for an exchange that waits elsewhere.
  explicit CallQueue(std::function<void()> on_cancel = {});
  ~CallQueue();
  CallQueue(const CallQueue&) = delete;
  CallQueue& operator=(const CallQueue&) = delete;

  using IdleCheck = QueueIdleCheck;

  // Starts the thread, which runs each call through `run`.
  static Status start(const std::shared_ptr<CallQueue>& queue, std::string thread_name, Run run,
                      IdleCheck idle = {});
  // Queues a call with these `tools/call` params; answered "MCP server stopped" once stopped.
  void push(nlohmann::json params, std::function<void(Result<nlohmann::json>)> done,
            std::shared_ptr<http::CancelToken> cancel);
  // Ends the thread once its exchange is over (queued calls answer "MCP server stopped") and
  // waits for it, unless called from it.
  void stop();
  // Readable after a cancel, the stop or a new call: a wait inside an exchange looks again.
  int wake_fd() const { return wake_fd_; }
  void drain_wake();

 private:
  void wake();
  void loop(const Run& run, const IdleCheck& idle);

  std::function<void()> on_cancel_;
  std::mutex mu_;
  std::condition_variable finished_;
  std::deque<Job> jobs_;    // guarded by mu_
  bool stopped_ = false;    // guarded by mu_
  bool running_ = false;    // guarded by mu_
  std::thread::id worker_;  // guarded by mu_
  int wake_fd_ = -1;
};

}  // namespace orlo::mcp
