/*
 * Rounds a buffer inward to 2 MiB boundaries and passes what remains to madvise.
 */
#include "util/huge_pages.hpp"

#include <sys/mman.h>

#include <cstdint>

namespace orlo {

void advise_huge_pages(void* data, std::size_t size) noexcept {
  if (size < kHugePageAdviceFrom) return;
  constexpr std::uintptr_t kHuge = 2u << 20;
  const auto begin = reinterpret_cast<std::uintptr_t>(data);
  const std::uintptr_t first = (begin + kHuge - 1) & ~(kHuge - 1);
  const std::uintptr_t last = (begin + size) & ~(kHuge - 1);
  // A 4 MiB buffer starting 1 MiB past a boundary keeps one whole page.
  if (last > first) (void)::madvise(reinterpret_cast<void*>(first), last - first, MADV_HUGEPAGE);
}

}  // namespace orlo
