#pragma once
// What the hostile-peer tables share: answers that hold a connection open until the test
// lets go (sent headers and nothing more, or a first piece and then silence), bodies that no
// proper peer sends, and the check that a call ended with a short, valid error text in time.
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>

#include "support/http_server.hpp"
#include "support/time_scale.hpp"
#include "util/result.hpp"
#include "util/utf8.hpp"

namespace orlo::testing {

// Holds answers open until released (at the latest when the gate goes, which waits until the
// answers it held have let go of it: a server thread may still be waking in `hold`).
class HoldGate {
 public:
  ~HoldGate() {
    std::unique_lock lk(mu_);
    open_ = true;
    cv_.notify_all();
    cv_.wait(lk, [&] { return holders_ == 0; });
  }
  void release() {
    std::lock_guard lk(mu_);
    open_ = true;
    cv_.notify_all();
  }
  // Waits until released or `limit` has passed.
  void hold(std::chrono::milliseconds limit = std::chrono::seconds(30)) {
    std::unique_lock lk(mu_);
    ++holders_;
    cv_.wait_for(lk, limit, [&] { return open_; });
    --holders_;
    cv_.notify_all();
  }
  // A streamed answer that sends `first` (maybe nothing) and then holds the connection open.
  HttpResponse stalled(std::string first, std::string content_type = "application/json", int status = 200) {
    HttpResponse r;
    r.status = status;
    r.content_type = std::move(content_type);
    r.stream = [this, first = std::move(first)](const std::function<bool(std::string_view)>& write) {
      if (!first.empty() && !write(first)) return;
      hold();
    };
    return r;
  }

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  bool open_ = false;
  int holders_ = 0;
};

// Text nested `depth` levels deep: "[[[[…".
inline std::string deeply_nested(std::size_t depth = 100'000) { return std::string(depth, '['); }

// A call that must end in failure: within `limit`, with an error text that begins with
// `start`, is valid UTF-8 and quotes the peer briefly (at most `max_size` bytes).
template <class T>
void expect_short_error(const Result<T>& r, const std::string& start, std::chrono::steady_clock::duration took,
                        std::chrono::milliseconds limit, std::size_t max_size = 4096) {
  ASSERT_FALSE(r.ok()) << "a hostile answer was taken as a success";
  EXPECT_EQ(r.error().substr(0, start.size()), start) << r.error().substr(0, 400);
  EXPECT_LE(r.error().size(), max_size) << "the error quotes the peer at length";
  EXPECT_TRUE(utf8::valid(r.error())) << "the error is not valid UTF-8";
  EXPECT_LT(took, limit + std::chrono::milliseconds(2000) * kTimeScale) << "the call outlived its time-out";
}

}  // namespace orlo::testing
