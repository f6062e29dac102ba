/*
 * Removes credentials and quoted answer bodies from a text in one pass from left to right. A
 * quoted body is cut off first, so the scan sees only what precedes it, and its marker is appended
 * at the end. At each position the scan tries a bearer token, a JSON Web Token and a secret JSON
 * member in turn; a match writes the mask and jumps past the value, and anything else is copied
 * one character at a time.
 */
#include "account/telemetry_scrub.hpp"

#include <array>
#include <cctype>

namespace orlo::account {

namespace {

bool is_digit(char c) { return c >= '0' && c <= '9'; }

// The cast to unsigned char matters: `std::isalnum` is undefined for negative values, which bytes
// above 127 can be where char is signed.
bool is_token_char(char c) {
  const auto u = static_cast<unsigned char>(c);
  return std::isalnum(u) || c == '-' || c == '_' || c == '.' || c == '~' || c == '+' || c == '/' || c == '=';
}

bool starts_with_ci(std::string_view text, std::size_t at, std::string_view word) {
  // Needs `at` to be no greater than `text.size()`, or the unsigned subtraction would wrap around.
  if (text.size() - at < word.size()) return false;
  for (std::size_t i = 0; i < word.size(); ++i)
    if (std::tolower(static_cast<unsigned char>(text[at + i])) != std::tolower(static_cast<unsigned char>(word[i])))
      return false;
  return true;
}

// Cuts what follows "failed (NNN …): ", the body that error texts of refused requests quote.
std::string_view without_body(std::string_view text, bool& cut) {
  constexpr std::string_view kMark = "failed (";
  for (std::size_t at = text.find(kMark); at != std::string_view::npos; at = text.find(kMark, at + 1)) {
    std::size_t p = at + kMark.size();
    // A mark without three digits after it is passed over and the search goes on, so "failed
    // (timeout)" does not hide a later "failed (500): ...".
    if (text.size() - p < 3 || !is_digit(text[p]) || !is_digit(text[p + 1]) || !is_digit(text[p + 2])) continue;
    std::size_t close = text.find(')', p);
    if (close == std::string_view::npos || text.substr(close, 3) != "): ") continue;
    cut = true;
    // Keeps the status and the separator: "Login failed (500): <html>" becomes "Login failed
    // (500): ".
    return text.substr(0, close + 3);
  }
  cut = false;
  return text;
}

// The values of members whose name says they hold a secret: "name": "value".
constexpr std::array<std::string_view, 7> kSecretMembers = {
    "\"access\"", "\"refresh\"", "\"access_token\"", "\"refresh_token\"", "\"token\"", "\"password\"", "\"otp\""};

// Returns the index where the value starts, or 0 for no match, which is unambiguous because a
// value has at least a name and a quote before it. In {"otp": "1234"} the name starts at 1 and the
// result is 9.
std::size_t secret_member_value(std::string_view text, std::size_t at) {
  for (auto name : kSecretMembers) {
    if (text.substr(at, name.size()) != name) continue;
    std::size_t p = at + name.size();
    while (p < text.size() && (text[p] == ' ' || text[p] == '\t')) ++p;
    if (p >= text.size() || text[p] != ':') return 0;
    ++p;
    while (p < text.size() && (text[p] == ' ' || text[p] == '\t')) ++p;
    if (p >= text.size() || text[p] != '"') return 0;
    return p + 1;  // the first character of the value
  }
  return 0;
}

}  // namespace

std::string scrub_telemetry_text(std::string_view input) {
  bool cut = false;
  std::string_view text = without_body(input, cut);
  std::string out;
  out.reserve(text.size() + (cut ? kBodyRemoved.size() : 0));
  std::size_t i = 0;
  while (i < text.size()) {
    // Authorization: Bearer <token>
    if (starts_with_ci(text, i, "bearer ")) {
      out.append(text.substr(i, 7));
      i += 7;
      std::size_t end = i;
      while (end < text.size() && is_token_char(text[end])) ++end;
      // With no token after the scheme, nothing is masked and the scan goes on from here.
      if (end > i) out.append(kRedacted);
      i = end;
      continue;
    }
    // A JSON Web Token: three base64url parts, the first starting with "eyJ".
    if (text.substr(i, 3) == "eyJ" && (i == 0 || !is_token_char(text[i - 1]))) {
      std::size_t end = i;
      int dots = 0;
      while (end < text.size() && (std::isalnum(static_cast<unsigned char>(text[end])) || text[end] == '-' ||
                                   text[end] == '_' || text[end] == '.')) {
        if (text[end] == '.') ++dots;
        ++end;
      }
      // Fewer than two dots is not a complete token, so the text falls through and is copied as
      // ordinary characters.
      if (dots >= 2) {
        out.append(kRedacted);
        i = end;
        continue;
      }
    }
    if (text[i] == '"') {
      if (std::size_t value = secret_member_value(text, i)) {
        // Copies the name, the colon and the opening quote; the closing quote is left for the main
        // loop, so the JSON around the mask keeps its shape.
        out.append(text.substr(i, value - i));
        std::size_t end = value;
        while (end < text.size() && text[end] != '"') end += text[end] == '\\' ? 2 : 1;
        out.append(kRedacted);
        // An escape counts as two characters, so a backslash at the very end of the text carries
        // `end` one past it; the clamp brings it back.
        i = end < text.size() ? end : text.size();
        continue;
      }
    }
    out += text[i++];
  }
  if (cut) out.append(kBodyRemoved);
  return out;
}

}  // namespace orlo::account
