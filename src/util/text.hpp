#pragma once
// Small text helpers shared by every subsystem.
#include <string>
#include <string_view>

namespace orlo {

// The first `n` characters (Unicode scalar values, not bytes) of UTF-8 text.
std::string utf8_prefix(std::string_view text, std::size_t n);

// The text with every byte that is not part of well-formed UTF-8 replaced by U+FFFD, for
// texts that quote outside input and must stay valid (JSON answers, log lines).
std::string utf8_valid(std::string_view text);

// A new UUID version 4: lower-case hexadecimal with hyphens.
std::string uuid_v4();

}  // namespace orlo
