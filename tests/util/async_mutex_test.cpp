/*
 * Checks that a mutex wrapped around a value admits one holder at a time, first among coroutines
 * sharing one thread, then between a coroutine and blocking threads.
 */
#include "util/async_mutex.hpp"

#include <gtest/gtest.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/steady_timer.hpp>
#include <thread>

namespace asio = boost::asio;

TEST(AsyncMutex, WaitersSuspendAndRunOneAtATimeAcrossWaits) {
  orlo::AsyncMutex<std::vector<int>> m;
  asio::io_context io;
  int inside = 0, max_inside = 0;
  for (int i = 0; i < 5; ++i) {
    asio::co_spawn(
        io,
        [&, i]() -> asio::awaitable<void> {
          auto g = co_await m.async_lock();
          max_inside = std::max(max_inside, ++inside);
          asio::steady_timer t(io, std::chrono::milliseconds(2));
          co_await t.async_wait(asio::use_awaitable);  // held across a wait
          g->push_back(i);
          // Lowered while g still holds the lock, so max_inside passes 1 only if two holders
          // overlap.
          --inside;
        },
        asio::detached);
  }
  // One thread runs every coroutine: a blocking mutex would dead-lock here.
  io.run();
  EXPECT_EQ(max_inside, 1);
  auto g = m.lock();
  EXPECT_EQ(g->size(), 5u);
}

TEST(AsyncMutex, BlockingLockersAndCoroutinesShareIt) {
  orlo::AsyncMutex<int> m;
  asio::io_context io;
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t)
    threads.emplace_back([&] {
      // The temporary guard lives until the end of the full expression, so the increment itself
      // runs under the lock.
      for (int i = 0; i < 1000; ++i) ++*m.lock();
    });
  asio::co_spawn(
      io,
      [&]() -> asio::awaitable<void> {
        for (int i = 0; i < 1000; ++i) {
          auto g = co_await m.async_lock();
          ++*g;
        }
      },
      asio::detached);
  io.run();
  for (auto& t : threads) t.join();
  // 4 threads times 1000 plus the coroutine's 1000; a lost update would leave less.
  EXPECT_EQ(*m.lock(), 5000);
}
