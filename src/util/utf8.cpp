/*
 * Decodes, checks, repairs, cuts and encodes UTF-8. A single decoder classifies the bytes at a
 * position and reports how many they take; the checking, replacing and cutting loops advance by
 * that length, so they agree on what counts as one character. The length is at least 1 even for
 * ill-formed input, which is why those loops end. The encoder stands apart and turns a code point
 * back into bytes.
 */
#include "util/utf8.hpp"

#include <cstdint>
#include <cstring>

#include "util/secrets/known_secrets.hpp"

namespace orlo::utf8 {

Sequence next(std::string_view text, std::size_t pos) {
  const auto byte = [&](std::size_t k) { return static_cast<unsigned char>(text[pos + k]); };
  const unsigned char c = byte(0);
  if (c < 0x80) return {1, true, c};
  std::size_t len;
  char32_t cp;
  // Allowed range of the second byte: narrower after E0, ED, F0 and F4, which is what rules
  // out overlong forms, surrogates and values past U+10FFFF.
  unsigned char lo = 0x80, hi = 0xBF;
  // C0 and C1 are left out because they could only begin overlong forms of ASCII.
  if (c >= 0xC2 && c <= 0xDF) {
    len = 2;
    cp = c & 0x1F;
  } else if (c >= 0xE0 && c <= 0xEF) {
    len = 3;
    cp = c & 0x0F;
    if (c == 0xE0) lo = 0xA0;
    if (c == 0xED) hi = 0x9F;
  } else if (c >= 0xF0 && c <= 0xF4) {
    len = 4;
    cp = c & 0x07;
    if (c == 0xF0) lo = 0x90;
    if (c == 0xF4) hi = 0x8F;
  } else {
    return {1, false, 0};
  }
  const std::size_t left = text.size() - pos;
  for (std::size_t k = 1; k < len; ++k) {
    // The text ends inside the sequence: a final E2 82 is one subpart of length 2.
    if (k >= left) return {k, false, 0};
    const unsigned char b = byte(k);
    // The offending byte is not counted, so it is decoded afresh: E2 41 gives length 1, and then
    // 'A' is read as itself.
    if (b < (k == 1 ? lo : 0x80) || b > (k == 1 ? hi : 0xBF)) return {k, false, 0};
    // E2 82 AC goes from 0x2 to 0x82 to 0x20AC.
    cp = (cp << 6) | (b & 0x3F);
  }
  return {len, true, cp};
}

bool valid(std::string_view text) {
  const std::size_t n = text.size();
  std::size_t i = 0;
  while (i < n) {
    // Plain ASCII is passed over eight bytes at a time.
    while (i + 8 <= n) {
      std::uint64_t word;
      std::memcpy(&word, text.data() + i, sizeof word);
      // Tests the top bit of all eight bytes at once, so byte order does not matter.
      if (word & 0x8080808080808080ull) break;
      i += 8;
    }
    if (i >= n) break;
    const Sequence s = next(text, i);
    if (!s.valid) return false;
    i += s.length;
  }
  return true;
}

std::string lossy(std::string_view text) {
  static constexpr std::string_view kReplacement = "\xEF\xBF\xBD";
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size();) {
    const Sequence s = next(text, i);
    if (s.valid)
      out.append(text.substr(i, s.length));
    else
      out.append(kReplacement);
    i += s.length;
  }
  return out;
}

std::string prefix(std::string_view text, std::size_t n) {
  std::size_t i = 0;
  for (std::size_t chars = 0; i < text.size() && chars < n; ++chars) i += next(text, i).length;
  return std::string(text.substr(0, i));
}

std::string excerpt(std::string_view text, std::size_t n) {
  // Masked before it is cut: a cut through a secret would leave a beginning no mask knows.
  const std::string masked = mask_known_secrets(text);
  std::string head = prefix(masked, n);
  // Judged before the repair, which can lengthen the text: one bad byte becomes three.
  const bool cut = head.size() < masked.size();
  std::string out = lossy(head);
  if (cut) out += "\u2026";
  return out;
}

void append(std::string& out, char32_t cp) {
  if (cp < 0x80) {
    out += static_cast<char>(cp);
  } else if (cp < 0x800) {
    out += static_cast<char>(0xC0 | (cp >> 6));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else if (cp < 0x10000) {
    out += static_cast<char>(0xE0 | (cp >> 12));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (cp >> 18));
    out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  }
}

}  // namespace orlo::utf8
