#pragma once
// Reading a text for the scrub of util/secrets/telemetry_scrub.hpp: ASCII classes, URL escapes,
// blanks, the ends of names and values, and quotes (also escaped inside a string or URL-encoded).
#include <array>
#include <cstddef>
#include <string_view>
#include <utility>

namespace orlo::secrets::scan {

// ASCII classes of our own: the <cctype> ones depend on the locale.
constexpr bool is_digit(char c) { return c >= '0' && c <= '9'; }
constexpr bool is_upper(char c) { return c >= 'A' && c <= 'Z'; }
constexpr bool is_lower(char c) { return c >= 'a' && c <= 'z'; }
constexpr bool is_alpha(char c) { return is_upper(c) || is_lower(c); }
constexpr bool is_alnum(char c) { return is_alpha(c) || is_digit(c); }
constexpr bool is_hex(char c) { return is_digit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }
constexpr char to_lower(char c) { return is_upper(c) ? static_cast<char>(c - 'A' + 'a') : c; }

// What the name of a header, a query parameter or a JSON member is made of.
constexpr bool is_name_char(char c) { return is_alnum(c) || c == '_' || c == '-'; }

// What a credential is made of: the token68 of HTTP authentication (base64 and base64url).
constexpr bool is_token_char(char c) {
  return is_alnum(c) || c == '-' || c == '_' || c == '.' || c == '~' || c == '+' || c == '/' || c == '=';
}

inline bool starts_with_ci(std::string_view text, std::size_t at, std::string_view word) {
  if (at > text.size() || text.size() - at < word.size()) return false;
  for (std::size_t i = 0; i < word.size(); ++i)
    if (to_lower(text[at + i]) != to_lower(word[i])) return false;
  return true;
}

inline bool equals_ci(std::string_view a, std::string_view b) {
  return a.size() == b.size() && starts_with_ci(a, 0, b);
}

// A URL escape ("%3A") at `at`.
inline bool escape_at(std::string_view text, std::size_t at) {
  return at < text.size() && text.size() - at >= 3 && text[at] == '%' && is_hex(text[at + 1]) && is_hex(text[at + 2]);
}
// The escape of `code` (two hex digits in lower case) at `at`.
inline bool escape_is(std::string_view text, std::size_t at, std::string_view code) {
  return escape_at(text, at) && to_lower(text[at + 1]) == code[0] && to_lower(text[at + 2]) == code[1];
}

// Escaped characters that end a value as their plain forms do: blanks, line ends, quotes, '&', ',' and ';'.
inline bool escape_ends_value(std::string_view text, std::size_t at) {
  static constexpr std::array<std::string_view, 9> kEnds = {"20", "09", "0a", "0d", "22", "27", "26", "2c", "3b"};
  if (!escape_at(text, at)) return false;
  for (auto code : kEnds)
    if (escape_is(text, at, code)) return true;
  return false;
}

// The length of the blank at `at`: a space or a tab, plain or URL-encoded; 0 when there is none.
inline std::size_t blank_at(std::string_view text, std::size_t at) {
  if (at >= text.size()) return 0;
  if (text[at] == ' ' || text[at] == '\t') return 1;
  return escape_is(text, at, "20") || escape_is(text, at, "09") ? 3 : 0;
}

inline std::size_t skip_blanks(std::string_view text, std::size_t at) {
  while (std::size_t n = blank_at(text, at)) at += n;
  return at;
}

// The end of a credential that starts at `at`: token characters and URL escapes.
inline std::size_t credential_end(std::string_view text, std::size_t at) {
  while (at < text.size()) {
    if (text[at] == '%') {
      if (!escape_at(text, at) || escape_ends_value(text, at)) break;
      at += 3;
    } else if (is_token_char(text[at])) {
      ++at;
    } else {
      break;
    }
  }
  return at;
}

// The end of a value that is not quoted: a blank, a line end, a quote, a bracket, or what
// separates pairs in query strings, headers and cookies. A colon that ends it belongs to the
// text around ("password=… : <stack>" of a page error).
inline std::size_t plain_value_end(std::string_view text, std::size_t at) {
  static constexpr auto kEnds = [] {
    std::array<bool, 256> ends{};
    for (char c : std::string_view(" \t\r\n&,;\"'\\<>()[]{}")) ends[static_cast<unsigned char>(c)] = true;
    return ends;
  }();
  const std::size_t start = at;
  while (at < text.size() && !kEnds[static_cast<unsigned char>(text[at])] &&
         !(text[at] == '%' && escape_ends_value(text, at)))
    ++at;
  return at > start && text[at - 1] == ':' ? at - 1 : at;
}

inline std::size_t name_end(std::string_view text, std::size_t at) {
  while (at < text.size() && is_name_char(text[at])) ++at;
  return at;
}

// An opening quote: '"' or '\'', after the backslashes that escape it when the text is quoted
// inside a string (JSON inside JSON), or URL-encoded.
struct Quote {
  std::size_t length = 0;  // 0: no quote
  char mark = 0;
  std::size_t backslashes = 0;
  bool encoded = false;
};

inline Quote quote_at(std::string_view text, std::size_t at) {
  constexpr std::size_t kMaxDepth = 15;  // JSON quoted four times over
  std::size_t p = at;
  while (p < text.size() && text[p] == '\\' && p - at < kMaxDepth) ++p;
  if (p < text.size() && (text[p] == '"' || text[p] == '\''))
    return {.length = p + 1 - at, .mark = text[p], .backslashes = p - at};
  if (escape_is(text, at, "22")) return {.length = 3, .mark = '"', .encoded = true};
  if (escape_is(text, at, "27")) return {.length = 3, .mark = '\'', .encoded = true};
  return {};
}

// Where the text opened by `q` (from `at`) ends: {start of the closing quote, its length}, or
// the end of the line (length 0) when it has none. At depth d (d backslashes before the opening
// quote), a quote closes when the backslashes before it number d modulo 2(d+1): the others are
// quotes escaped inside the string.
inline std::pair<std::size_t, std::size_t> quoted_end(std::string_view text, std::size_t at, const Quote& q) {
  const std::size_t period = 2 * (q.backslashes + 1);
  std::size_t run = 0;
  for (std::size_t p = at; p < text.size(); ++p) {
    const char c = text[p];
    if (c == '\r' || c == '\n') return {p, 0};
    if (q.encoded) {
      if (escape_is(text, p, q.mark == '"' ? "22" : "27")) return {p, 3};
      continue;
    }
    if (c == '\\') {
      ++run;
      continue;
    }
    if (c == q.mark && run % period == q.backslashes) return {p - q.backslashes, q.backslashes + 1};
    run = 0;
  }
  return {text.size(), 0};
}

}  // namespace orlo::secrets::scan
