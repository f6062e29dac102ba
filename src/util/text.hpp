#pragma once
// Small text helpers shared by every subsystem.
#include <string>
#include <string_view>

namespace orlo {

// The first `n` characters (Unicode scalar values, not bytes) of UTF-8 text.
std::string utf8_prefix(std::string_view text, std::size_t n);

// A new UUID version 4: lower-case hexadecimal with hyphens.
std::string uuid_v4();

}  // namespace orlo
