// The program's allocator gives freed memory back on its own: small blocks made on one thread
// and freed on another, after which both idle, are returned within seconds, by the
// allocator's own count of resident memory (so other threads of the test process do not blur
// it).
#include <dlfcn.h>
#include <gtest/gtest.h>

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace {

using Mallctl = int (*)(const char*, void*, std::size_t*, void*, std::size_t);

// The allocator's control entry; none under a sanitizer, which brings its own allocator.
Mallctl allocator_control() { return reinterpret_cast<Mallctl>(::dlsym(RTLD_DEFAULT, "mallctl")); }

std::size_t allocator_resident(Mallctl ctl) {
  std::uint64_t epoch = 1;
  std::size_t size = sizeof epoch;
  ctl("epoch", &epoch, &size, &epoch, size);  // refreshes the counts
  std::size_t resident = 0;
  size = sizeof resident;
  return ctl("stats.resident", &resident, &size, nullptr, 0) == 0 ? resident : 0;
}

TEST(Allocator, FreedSmallBlocksAreGivenBackWithinSeconds) {
  const Mallctl ctl = allocator_control();
  if (!ctl) GTEST_SKIP() << "the sanitizer's allocator is in use";
  bool background = false;
  std::size_t size = sizeof background;
  ASSERT_EQ(ctl("background_thread", &background, &size, nullptr, 0), 0);
  ASSERT_TRUE(background) << "the program's allocator settings were not read";

  const std::size_t before = allocator_resident(ctl);
  ASSERT_GT(before, 0u);
  // About 200 MB in two million blocks, like the tree of a large JSON text.
  std::vector<std::unique_ptr<std::string>> blocks;
  std::thread([&] {
    blocks.reserve(2'000'000);
    for (int i = 0; i < 2'000'000; ++i) blocks.push_back(std::make_unique<std::string>(64, 'x'));
  }).join();
  const std::size_t peak = allocator_resident(ctl);
  EXPECT_GT(peak, before + (150u << 20));
  std::vector<std::unique_ptr<std::string>>().swap(blocks);

  const auto freed = std::chrono::steady_clock::now();
  std::size_t now = allocator_resident(ctl);
  while (now > before + (60u << 20) && std::chrono::steady_clock::now() - freed < std::chrono::seconds(15)) {
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    now = allocator_resident(ctl);
  }
  EXPECT_LE(now, before + (60u << 20)) << "MiB still resident: " << (now >> 20) << ", before " << (before >> 20);
}

}  // namespace
