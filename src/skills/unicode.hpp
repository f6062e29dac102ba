#pragma once
// The Unicode rules the pack names follow, beside util/unicode.hpp (letters and digits, white
// space): characters one by one and the full lower-case mapping. Ill-formed UTF-8 bytes count
// as neither letter nor white space.
#include <string>
#include <string_view>

namespace orlo::skills {

// Calls `fn(code_point, bytes)` for each character of `text`; an ill-formed byte is passed
// alone with the code point U+FFFD.
template <class Fn>
void for_each_char(std::string_view text, Fn&& fn);

// The full lower-case mapping of `text` (one character may become several).
std::string to_lower_full(std::string_view text);

// --- implementation ---

// Length and value of the UTF-8 sequence at `i`; length 0 when ill-formed.
std::size_t decode_utf8(std::string_view text, std::size_t i, char32_t& out);

template <class Fn>
void for_each_char(std::string_view text, Fn&& fn) {
  for (std::size_t i = 0; i < text.size();) {
    char32_t c = 0;
    std::size_t n = decode_utf8(text, i, c);
    if (n == 0) {
      fn(char32_t{0xFFFD}, text.substr(i, 1));
      ++i;
    } else {
      fn(c, text.substr(i, n));
      i += n;
    }
  }
}

}  // namespace orlo::skills
