#pragma once
// The bytes the test process holds allocated now, as its allocator counts them: jemalloc's
// count in the ordinary builds, the sanitizer's in sanitizer builds, glibc's otherwise. A
// bound on what a piece of work keeps allocated reads this, not resident memory, which the
// allocator gives back only later.
#include <malloc.h>

#include <cstddef>
#include <cstdint>

extern "C" int mallctl(const char*, void*, std::size_t*, void*, std::size_t) __attribute__((weak));
extern "C" std::size_t __sanitizer_get_current_allocated_bytes() __attribute__((weak));

namespace orlo::testing {

inline std::size_t heap_bytes() {
  if (mallctl) {
    // The counts are read as of the last epoch: move it on first.
    std::uint64_t epoch = 1;
    std::size_t size = sizeof epoch;
    mallctl("epoch", &epoch, &size, &epoch, size);
    std::size_t allocated = 0;
    size = sizeof allocated;
    if (mallctl("stats.allocated", &allocated, &size, nullptr, 0) == 0) return allocated;
  }
  if (__sanitizer_get_current_allocated_bytes) return __sanitizer_get_current_allocated_bytes();
  const struct mallinfo2 glibc = mallinfo2();
  return glibc.uordblks + glibc.hblkhd;  // large blocks are mapped on their own
}

}  // namespace orlo::testing
