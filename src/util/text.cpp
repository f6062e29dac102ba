/*
 * Makes random identifiers and trims text. Both makers draw from OpenSSL's generator and turn to
 * std::random_device when it does not report success.
 */
#include "util/text.hpp"

#include <openssl/rand.h>

#include <cstdio>
#include <random>

namespace orlo {

std::string uuid_v4() {
  unsigned char b[16];
  if (RAND_bytes(b, sizeof b) != 1) {
    std::random_device rd;
    for (auto& x : b) x = static_cast<unsigned char>(rd());
  }
  // The high half of byte 6 becomes the version, 4, and the top two bits of byte 8 become 10: 0xFF
  // turns into 0x4F and 0xBF.
  b[6] = (b[6] & 0x0F) | 0x40;
  b[8] = (b[8] & 0x3F) | 0x80;
  char out[37];
  std::snprintf(out, sizeof out, "%02x%02x%02x%02x-%02x%02x-%02x%02x-%02x%02x-%02x%02x%02x%02x%02x%02x", b[0], b[1],
                b[2], b[3], b[4], b[5], b[6], b[7], b[8], b[9], b[10], b[11], b[12], b[13], b[14], b[15]);
  return out;
}

std::string random_letters(std::size_t n) {
  unsigned char raw[32];
  if (n > sizeof raw) n = sizeof raw;
  if (RAND_bytes(raw, static_cast<int>(n)) != 1) {
    std::random_device rd;
    for (std::size_t i = 0; i < n; ++i) raw[i] = static_cast<unsigned char>(rd());
  }
  std::string out;
  for (std::size_t i = 0; i < n; ++i) out += kRandomLetters[raw[i] % kRandomLetters.size()];
  return out;
}

std::string_view trim_ascii_space(std::string_view text) {
  constexpr std::string_view kSpace = " \t\n\v\f\r";
  auto first = text.find_first_not_of(kSpace);
  if (first == std::string_view::npos) return {};
  // A character to keep exists here, so the second search finds one too.
  return text.substr(first, text.find_last_not_of(kSpace) - first + 1);
}

}  // namespace orlo
