#include "util/secrets/random_values.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <string>

#include "util/secrets/scan_text.hpp"

namespace orlo::secrets::scan {

// Whether a name holds a word that names a secret, as the open scanners' generic rule reads one
// (secret, token, pass and its kin, key, credential, auth, access, and "pat" as its last word:
// "GITHUB_PAT"): its value is masked only when it reads as random, so that a word that merely
// holds one ("keyboard", "author") keeps what follows.
bool names_a_secret(std::string_view name) {
  constexpr std::size_t kLongest = 64;
  if (name.size() < 3 || name.size() > kLongest) return false;
  char buf[kLongest];
  for (std::size_t i = 0; i < name.size(); ++i) buf[i] = to_lower(name[i]);
  const std::string_view lowered(buf, name.size());
  // One pass, each word looked for only where its first letter stands.
  constexpr std::array<std::string_view, 8> kWords = {"secret", "token", "pass", "pwd",
                                                      "key",    "cred",  "auth", "access"};
  for (std::size_t i = 0; i + 3 <= lowered.size(); ++i)
    for (const auto w : kWords)
      if (lowered[i] == w[0] && lowered.substr(i).starts_with(w)) return true;
  const std::size_t n = name.size();
  return lowered.ends_with("pat") &&
         (n == 3 || name[n - 4] == '_' || name[n - 4] == '-' || (name[n - 3] == 'P' && is_lower(name[n - 4])));
}

// Whether a value reads as made at random, as keys and tokens are, rather than as a word, a
// name of code, a number, a version, a path or a date: long enough, of varied characters (by
// their entropy), and with digits and letters mixed through it, or both cases, or letters
// without the vowels of words. A word run together with a number ("base64Encoded",
// "sha256WithRSAEncryption") or words in camel case ("AccessKeySecretValue") change class too
// seldom; a hex value (a digest, a key) needs only its length and both of its kinds.
bool looks_random(std::string_view v) {
  constexpr std::size_t kShortest = 12, kLongest = 512;
  const std::size_t n = v.size();
  if (n < kShortest || n > kLongest) return false;
  std::size_t lower = 0, upper = 0, digits = 0, hex = 0;
  std::size_t letter_digit = 0, cases = 0, capitals = 0;  // neighbours of another class, two capitals
  std::size_t consonants = 0, most_consonants = 0;        // lower-case letters in a row without a vowel
  for (std::size_t i = 0; i < n; ++i) {
    const char c = v[i];
    lower += is_lower(c);
    upper += is_upper(c);
    digits += is_digit(c);
    hex += is_hex(c);
    const bool vowel = c == 'a' || c == 'e' || c == 'i' || c == 'o' || c == 'u' || c == 'y';
    consonants = is_lower(c) && !vowel ? consonants + 1 : 0;
    most_consonants = std::max(most_consonants, consonants);
    if (i == 0) continue;
    const char b = v[i - 1];
    if ((is_digit(b) && is_alpha(c)) || (is_alpha(b) && is_digit(c))) ++letter_digit;
    if ((is_lower(b) && is_upper(c)) || (is_upper(b) && is_lower(c))) ++cases;
    if (is_upper(b) && is_upper(c)) ++capitals;
  }
  const std::size_t letters = lower + upper;
  const bool all_hex = hex == n;
  const bool mixed = all_hex ? n >= 16 && digits >= 2 && letters >= 2 && letter_digit >= 4
                     : digits >= 2 && letters >= 2
                         ? letter_digit >= 4 || 4 * (letter_digit + cases) >= n || most_consonants >= 6
                         : 5 * upper >= n && 5 * lower >= n &&
                               (4 * (cases + letter_digit) >= n || most_consonants >= 6) && capitals + digits >= 2;
  if (!mixed) return false;
  // The entropy last, as log2(n) - Σ c·log2(c) / n over the counts c of the characters there.
  static const auto kLog2 = [] {
    std::array<double, kLongest + 1> t{};
    for (std::size_t c = 1; c <= kLongest; ++c) t[c] = std::log2(static_cast<double>(c));
    return t;
  }();
  std::array<std::uint16_t, 256> counts{};
  std::array<unsigned char, kLongest> seen;
  std::size_t kinds = 0;
  for (const char c : v)
    if (counts[static_cast<unsigned char>(c)]++ == 0) seen[kinds++] = static_cast<unsigned char>(c);
  double sum = 0;
  for (std::size_t k = 0; k < kinds; ++k) sum += counts[seen[k]] * kLog2[counts[seen[k]]];
  const double entropy = kLog2[n] - sum / static_cast<double>(n);
  return entropy >= (all_hex ? 2.5 : n < 16 ? 2.8 : 3.0);
}

// Whether a value, or a part of it between '-', '_' and '.', reads as random: a key's own prefix
// of words ("acme_live_…") dilutes what the random part shows.
bool looks_random_in_parts(std::string_view v) {
  if (looks_random(v)) return true;
  std::size_t begin = 0;
  for (std::size_t i = 0; i <= v.size(); ++i) {
    if (i < v.size() && v[i] != '-' && v[i] != '_' && v[i] != '.') continue;
    if (begin > 0 || i < v.size())
      if (looks_random(v.substr(begin, i - begin))) return true;
    begin = i + 1;
  }
  return false;
}

namespace {

constexpr std::size_t kNoValue = std::string::npos;

// Where a value after a name ending at `p` begins: past a closing quote, blanks, and ':', '=',
// ':=' or '=>' with blanks around them; or past blanks alone (prose). kNoValue when neither.
std::size_t value_after(std::string_view text, std::size_t p) {
  if (const Quote q = quote_at(text, p); q.length > 0 && !q.encoded) p += q.length;
  const std::size_t blanks = p;
  p = skip_blanks(text, p);
  if (p < text.size() && (text[p] == ':' || text[p] == '=')) {
    ++p;
    if (p < text.size() && (text[p] == '=' || text[p] == '>')) ++p;
    return skip_blanks(text, p);
  }
  return p > blanks && p < text.size() ? p : kNoValue;
}

// Whether a value ends at `end`: the text's end, a blank, a line's end, a quote (its opening
// one `q`'s mark when it had one), or what closes or separates a value; not '(', '@' or '['
// (a call, an address, an index) nor a ':' of more text.
bool value_ends_at(std::string_view text, std::size_t end, const Quote& q) {
  if (q.length > 0) {
    const Quote closing = quote_at(text, end);
    return closing.length > 0 && closing.mark == q.mark;
  }
  if (end >= text.size()) return true;
  const char c = text[end];
  if (c == ':') return end + 1 >= text.size() || text[end + 1] == ' ' || text[end + 1] == '\n';
  return std::string_view(" \t\r\n\"',;)]}>&|\\").find(c) != std::string_view::npos ||
         (c == '%' && escape_ends_value(text, end));
}

}  // namespace

// A value that reads as made at random after a word that names a secret, whatever its form:
// an assignment, a JSON member or an option of any such name ("GITHUB_PAT=…", "key=…",
// "signingSecretV2": "…"), and prose ("secret key …", "access_token …", "AccessKeySecret …",
// "access id …", one word such as "id" or "is" between). A key of a service the table has no
// row for so needs none; a word, a name of code, a number or a date after such a word stays.
std::optional<std::pair<std::size_t, std::size_t>> random_value_after_name(std::string_view text, std::size_t at,
                                                                           std::size_t name_stop) {
  if (!names_a_secret(text.substr(at, name_stop - at))) return std::nullopt;
  std::size_t p = name_stop;
  for (int hop = 0; hop < 2; ++hop) {
    const std::size_t value_begin = value_after(text, p);
    if (value_begin == kNoValue) return std::nullopt;
    const Quote q = quote_at(text, value_begin);
    const std::size_t begin = value_begin + q.length;
    std::size_t end = begin;
    while (end < text.size() && end - begin <= 512 && (is_token_char(text[end]))) ++end;
    const std::size_t run_end = end;
    while (end > begin && text[end - 1] == '.') --end;  // a sentence's full stop
    const std::string_view value = text.substr(begin, end - begin);
    if ((end < run_end || value_ends_at(text, end, q)) && looks_random_in_parts(value))
      return std::pair{begin, end};
    // One word between the name and its value: "access id …", "the key is …".
    constexpr std::array<std::string_view, 7> kBetween = {"id", "is", "key", "secret", "token", "value", "was"};
    if (q.length > 0 || std::none_of(kBetween.begin(), kBetween.end(), [&](auto w) { return equals_ci(value, w); }))
      return std::nullopt;
    p = end;
  }
  return std::nullopt;
}

}  // namespace orlo::secrets::scan
