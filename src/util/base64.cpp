/*
 * Converts bytes to padded base64 and back through two tables, the second derived from the first
 * at compile time so they cannot disagree. The encoder cuts each three bytes into four 6-bit
 * symbols. The decoder checks symbols, then length, then padding before it builds any output, so
 * the first failing check picks the error.
 */
#include "util/base64.hpp"

#include <array>
#include <cstdint>

namespace orlo {

namespace {

constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

// The value of each symbol, or -1.
constexpr std::array<std::int8_t, 256> kValues = [] {
  std::array<std::int8_t, 256> v{};
  v.fill(-1);
  for (int i = 0; i < 64; ++i) v[static_cast<unsigned char>(kAlphabet[i])] = static_cast<std::int8_t>(i);
  return v;
}();

std::string byte_at(std::string_view text, std::size_t i) {
  return std::to_string(static_cast<unsigned char>(text[i])) + ", offset " + std::to_string(i) + ".";
}

}  // namespace

std::string base64_encode(std::string_view bytes) {
  std::string out;
  out.reserve((bytes.size() + 2) / 3 * 4);
  std::size_t i = 0;
  auto at = [&](std::size_t k) { return static_cast<std::uint32_t>(static_cast<unsigned char>(bytes[k])); };
  for (; i + 3 <= bytes.size(); i += 3) {
    const std::uint32_t n = at(i) << 16 | at(i + 1) << 8 | at(i + 2);
    out += kAlphabet[n >> 18];
    out += kAlphabet[(n >> 12) & 63];
    out += kAlphabet[(n >> 6) & 63];
    out += kAlphabet[n & 63];
  }
  const std::size_t rest = bytes.size() - i;
  if (rest > 0) {
    // Missing bytes count as zero bits: the single byte 65 gives symbols 16 and 16, so "QQ==".
    const std::uint32_t n = at(i) << 16 | (rest == 2 ? at(i + 1) << 8 : 0);
    out += kAlphabet[n >> 18];
    out += kAlphabet[(n >> 12) & 63];
    out += rest == 2 ? kAlphabet[(n >> 6) & 63] : '=';
    out += '=';
  }
  return out;
}

Result<std::string> base64_decode(std::string_view text) {
  // The symbols end where the trailing run of "=" begins; a "=" before that is misplaced.
  std::size_t symbols = text.size();
  while (symbols > 0 && text[symbols - 1] == '=') --symbols;
  for (std::size_t i = 0; i < symbols; ++i)
    if (kValues[static_cast<unsigned char>(text[i])] < 0) return fail("Invalid symbol " + byte_at(text, i));
  const std::size_t tail = symbols % 4;
  // One leftover symbol holds 6 bits, too few for a byte; two need "==" and three need "=".
  if (tail == 1) return fail("Invalid input length: " + std::to_string(symbols));
  const std::size_t padding = text.size() - symbols;
  if (padding != (tail == 0 ? 0 : 4 - tail)) return fail("Invalid padding");

  std::string out;
  out.reserve(symbols / 4 * 3 + 2);
  // At most 12 bits are pending, so older ones may shift out of the top. "QQ==" gives 16 << 6 | 16
  // = 1040, whose upper 8 of 12 bits are 65; "QR==" leaves a 1 and is refused.
  std::uint32_t acc = 0;
  int bits = 0;
  for (std::size_t i = 0; i < symbols; ++i) {
    acc = (acc << 6) | static_cast<std::uint32_t>(kValues[static_cast<unsigned char>(text[i])]);
    bits += 6;
    if (bits >= 8) {
      bits -= 8;
      out += static_cast<char>((acc >> bits) & 0xFF);
    }
  }
  // Bits of the last symbol that belong to no byte must be zero, or two texts would give the
  // same bytes.
  if (bits > 0 && (acc & ((1u << bits) - 1)) != 0) return fail("Invalid last symbol " + byte_at(text, symbols - 1));
  return out;
}

}  // namespace orlo
