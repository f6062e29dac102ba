#include "shell/runtime.hpp"

#include <algorithm>
#include <exception>
#include <iostream>

namespace orlo::shell {

namespace {
thread_local bool tls_is_worker = false;
}

Runtime::Runtime(unsigned threads) : guard_(boost::asio::make_work_guard(io_)) {
  for (unsigned i = 0; i < threads; ++i) {
    threads_.emplace_back([this] {
      tls_is_worker = true;
      for (;;) {
        try {
          io_.run();
          break;
        } catch (const std::exception& e) {
          // A task that throws must not take the worker down with it.
          std::cerr << "task failed: " << e.what() << "\n";
        }
      }
      std::lock_guard lk(done_mu_);
      ++done_;
      done_cv_.notify_all();
    });
  }
}

Runtime::~Runtime() {
  guard_.reset();
  io_.stop();
  if (!joined_)
    for (auto& t : threads_)
      if (t.joinable()) t.join();
}

bool Runtime::stop_and_join(std::chrono::steady_clock::time_point deadline) {
  guard_.reset();
  io_.stop();
  std::unique_lock lk(done_mu_);
  if (!done_cv_.wait_until(lk, deadline, [&] { return done_ == threads_.size(); })) return false;
  lk.unlock();
  for (auto& t : threads_)
    if (t.joinable()) t.join();
  joined_ = true;
  return true;
}

bool Runtime::on_worker_thread() const { return tls_is_worker; }

Runtime& shared_runtime() {
  // Streams (chat, downloads) may hold a worker for long; size the pool generously.
  static Runtime* rt = new Runtime(std::max(8u, 2 * std::thread::hardware_concurrency()));
  return *rt;
}

}  // namespace orlo::shell
