#pragma once
// The process-wide asynchronous run time: one io_context run by a pool of worker threads,
// created on first use. Commands and background activities are spawned here.
#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <functional>
#include <memory>
#include <thread>
#include <vector>

namespace orlo::shell {

class Runtime {
 public:
  explicit Runtime(unsigned threads);
  ~Runtime();
  Runtime(const Runtime&) = delete;
  Runtime& operator=(const Runtime&) = delete;

  boost::asio::io_context& io() { return io_; }
  // Starts `task` on a worker; nobody waits for it.
  void spawn(std::function<void()> task) { boost::asio::post(io_, std::move(task)); }
  bool on_worker_thread() const;
  // Stops the run time: queued work is dropped, the workers end after their current task.
  // Waits for them until `deadline`; true when every worker has ended (and is joined).
  bool stop_and_join(std::chrono::steady_clock::time_point deadline);

 private:
  boost::asio::io_context io_;
  boost::asio::executor_work_guard<boost::asio::io_context::executor_type> guard_;
  std::vector<std::thread> threads_;
  std::mutex done_mu_;
  std::condition_variable done_cv_;
  std::size_t done_ = 0;
  bool joined_ = false;
};

// The shared run time, created on first use and never destroyed before exit.
Runtime& shared_runtime();

}  // namespace orlo::shell
