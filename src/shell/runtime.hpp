#pragma once
// The process-wide asynchronous run time: one io_context run by a pool of worker threads,
// created on first use. Commands and background activities are spawned here.
#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>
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

 private:
  boost::asio::io_context io_;
  boost::asio::executor_work_guard<boost::asio::io_context::executor_type> guard_;
  std::vector<std::thread> threads_;
};

// The shared run time, created on first use and never destroyed before exit.
Runtime& shared_runtime();

}  // namespace orlo::shell
