#pragma once
// Small text helpers shared by every subsystem.
#include <cstddef>
#include <string>
#include <string_view>

namespace orlo {

// A new UUID version 4: lower-case hexadecimal with hyphens.
std::string uuid_v4();

// The alphabet of random_letters: lower-case ASCII letters and digits.
inline constexpr std::string_view kRandomLetters = "abcdefghijklmnopqrstuvwxyz0123456789";

// `n` random characters of kRandomLetters (at most 32), for a name that must not be guessed
// beforehand.
std::string random_letters(std::size_t n);

// `text` without ASCII white space (space, \t, \n, \v, \f, \r) at either end.
std::string_view trim_ascii_space(std::string_view text);

}  // namespace orlo
