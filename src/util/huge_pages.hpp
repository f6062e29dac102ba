#pragma once
// Large buffers that are filled at once (a request body, a parser's strings) take fewer page
// faults in pages of 2 MiB: the kernel is asked for them where it gives them on request only.
#include <cstddef>

namespace orlo {

// Buffers of at least this size are worth the advice.
inline constexpr std::size_t kHugePageAdviceFrom = 4u << 20;

// Advises huge pages for the whole 2 MiB pages inside [data, data + size), when size is at
// least kHugePageAdviceFrom; the memory must not be touched yet to gain anything. A refusal
// (no such pages in this kernel) changes nothing and is ignored.
void advise_huge_pages(void* data, std::size_t size) noexcept;

}  // namespace orlo
