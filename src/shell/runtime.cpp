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
          return;
        } catch (const std::exception& e) {
          // A task that throws must not take the worker down with it.
          std::cerr << "task failed: " << e.what() << "\n";
        }
      }
    });
  }
}

Runtime::~Runtime() {
  guard_.reset();
  io_.stop();
  for (auto& t : threads_) t.join();
}

bool Runtime::on_worker_thread() const { return tls_is_worker; }

Runtime& shared_runtime() {
  // Streams (chat, downloads) may hold a worker for long; size the pool generously.
  static Runtime* rt = new Runtime(std::max(8u, 2 * std::thread::hardware_concurrency()));
  return *rt;
}

}  // namespace orlo::shell
