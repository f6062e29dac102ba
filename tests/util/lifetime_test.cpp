// The program's own threads are bounded: a caller that starts work faster than it ends is
// refused with an error, and room comes back once threads end.
#include "util/lifetime.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <mutex>

namespace orlo {
namespace {

TEST(OwnedThreads, StartsBeyondTheBoundAreRefusedUntilThreadsEnd) {
  std::mutex mu;
  std::condition_variable cv;
  bool release = false;
  const auto hold = [&] {
    std::unique_lock lk(mu);
    cv.wait(lk, [&] { return release; });
  };
  for (std::size_t i = 0; i < lifetime::kMaxOwnedThreads; ++i) ASSERT_TRUE(lifetime::start_thread("hold", hold)) << i;
  auto refused = lifetime::start_thread("one more", [] {});
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), "too many activities are running at once (256)");
  {
    std::lock_guard lk(mu);
    release = true;
  }
  cv.notify_all();
  EXPECT_EQ(lifetime::join_threads(std::chrono::steady_clock::now() + std::chrono::seconds(10)), 0u);
  EXPECT_TRUE(lifetime::start_thread("after", [] {}));
  EXPECT_EQ(lifetime::join_threads(std::chrono::steady_clock::now() + std::chrono::seconds(10)), 0u);
}

}  // namespace
}  // namespace orlo
