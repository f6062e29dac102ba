/*
 * Gives a two-worker runtime two tasks that throw, then floods it from four threads and checks
 * through shared atomics that the later tasks all ran, and on workers.
 */
#include "shell/runtime.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <stdexcept>
#include <thread>
#include <vector>

TEST(Runtime, TasksPostedFromManyThreadsAllRunAndThrowingTasksSpareTheirWorkers) {
  orlo::shell::Runtime rt(2);
  // One failing task per worker: each worker must go back to serving.
  for (int i = 0; i < 2; ++i) rt.spawn([] { throw std::runtime_error("failing on purpose"); });

  constexpr int kPosters = 4, kEach = 250;
  std::atomic<int> ran{0};
  std::atomic<bool> all_on_workers{true};
  std::vector<std::thread> posters;
  for (int t = 0; t < kPosters; ++t)
    posters.emplace_back([&] {
      for (int i = 0; i < kEach; ++i)
        rt.spawn([&] {
          if (!rt.on_worker_thread()) all_on_workers = false;
          ran.fetch_add(1);
        });
    });
  // Joining proves only that 4 * 250 = 1000 tasks were posted; some may still be queued, hence the
  // polling below.
  for (auto& p : posters) p.join();

  // Bounds the wait, so a lost task shows as a short count.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (ran.load() < kPosters * kEach && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  EXPECT_EQ(ran.load(), kPosters * kEach);
  EXPECT_TRUE(all_on_workers.load());
  EXPECT_FALSE(rt.on_worker_thread());
}
