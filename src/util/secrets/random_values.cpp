#include "util/secrets/random_values.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <string>

#include "util/secrets/form_syntax.hpp"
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
  static constexpr std::array<std::string_view, 8> kWords = {"secret", "token", "pass", "pwd",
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
  // What each byte adds to the counts of lower-case letters, capitals, digits and hex digits, one
  // lane of 16 bits each: one table read and one addition a byte.
  enum Kind : std::uint8_t { kOther, kLower, kUpper, kDigit };
  static constexpr auto kTables = [] {
    struct {
      std::array<std::uint64_t, 256> counts{};
      std::array<std::uint8_t, 256> kind{}, consonant{};
      // What a pair of neighbours adds: letter beside digit, a change of case, two capitals.
      std::array<std::uint64_t, 16> pairs{};
    } t;
    for (int c = 0; c < 256; ++c) {
      const char ch = static_cast<char>(c);
      const bool vowel = ch == 'a' || ch == 'e' || ch == 'i' || ch == 'o' || ch == 'u' || ch == 'y';
      t.counts[c] = std::uint64_t{is_lower(ch)} | std::uint64_t{is_upper(ch)} << 16 |
                    std::uint64_t{is_digit(ch)} << 32 | std::uint64_t{is_hex(ch)} << 48;
      t.kind[c] = is_lower(ch) ? kLower : is_upper(ch) ? kUpper : is_digit(ch) ? kDigit : kOther;
      t.consonant[c] = is_lower(ch) && !vowel;
    }
    for (int b = 0; b < 4; ++b)
      for (int c = 0; c < 4; ++c) {
        const bool letter_b = b == kLower || b == kUpper, letter_c = c == kLower || c == kUpper;
        t.pairs[b << 2 | c] = std::uint64_t{(letter_b && c == kDigit) || (b == kDigit && letter_c)} |
                              std::uint64_t{(b == kLower && c == kUpper) || (b == kUpper && c == kLower)} << 16 |
                              std::uint64_t{b == kUpper && c == kUpper} << 32;
      }
    return t;
  }();
  std::uint64_t sums = 0, pairs = 0;
  std::size_t consonants = 0, most_consonants = 0;  // lower-case letters in a row without a vowel
  // The count of each byte, for the entropy below, in the same pass.
  std::array<std::uint16_t, 256> counts{};
  std::array<unsigned char, kLongest> seen;
  std::size_t kinds = 0;
  unsigned before = kTables.kind[static_cast<unsigned char>(v[0])];
  for (std::size_t i = 0; i < n; ++i) {
    const auto u = static_cast<unsigned char>(v[i]);
    seen[kinds] = u;
    kinds += counts[u]++ == 0;
    sums += kTables.counts[u];
    const unsigned kind = kTables.kind[u];
    if (i > 0) pairs += kTables.pairs[before << 2 | kind];
    before = kind;
    consonants = (consonants + 1) * kTables.consonant[u];
    most_consonants = std::max(most_consonants, consonants);
  }
  const std::size_t lower = sums & 0xffff, upper = sums >> 16 & 0xffff, digits = sums >> 32 & 0xffff, hex = sums >> 48;
  const std::size_t letter_digit = pairs & 0xffff, cases = pairs >> 16 & 0xffff, capitals = pairs >> 32 & 0xffff;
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

// The words names_a_secret looks for (and "pat", which it takes only at a name's end).
constexpr std::array<std::string_view, 9> kSecretWords = {"secret", "token", "pass",   "pwd", "key",
                                                          "cred",   "auth",  "access", "pat"};

// The first two letters of those words, in lower case: a bit for each pair of bytes.
const std::array<std::uint64_t, 1024>& word_heads() {
  static const auto heads = [] {
    std::array<std::uint64_t, 1024> h{};
    for (const auto w : kSecretWords) {
      const std::size_t key = static_cast<unsigned char>(w[0]) << 8 | static_cast<unsigned char>(w[1]);
      h[key >> 6] |= std::uint64_t{1} << (key & 63);
    }
    return h;
  }();
  return heads;
}

}  // namespace

bool SecretWords::any_in(std::size_t from, std::size_t to) {
  if (found_ && next_ >= from) return next_ < to;
  // Only the names asked about are read, each byte once: a value or a blank never is.
  const auto& heads = word_heads();
  const auto* t = reinterpret_cast<const unsigned char*>(text_.data());
  to = std::min(to, text_.size());
  for (std::size_t p = std::max(scanned_, from); p < to && p + 1 < text_.size(); ++p) {
    const std::size_t key = std::size_t{syntax::kFold[t[p]]} << 8 | syntax::kFold[t[p + 1]];
    if (!(heads[key >> 6] >> (key & 63) & 1)) continue;
    for (const auto w : kSecretWords)
      if (syntax::kFold[t[p]] == static_cast<unsigned char>(w[0]) &&
          syntax::kFold[t[p + 1]] == static_cast<unsigned char>(w[1]) && starts_with_ci(text_, p, w)) {
        next_ = p;
        found_ = true;
        pat_ = w == "pat";
        scanned_ = p + 1;
        return true;
      }
  }
  found_ = false;
  scanned_ = std::max(scanned_, to);
  return false;
}

namespace {

constexpr std::size_t kNoValue = std::string::npos;

// Where a value after a name ending at `p` begins: past a closing quote, blanks, and ':', '=',
// ':=' or '=>' with blanks around them; or past blanks alone (prose). kNoValue when neither, and
// for a comparison ("==", "===").
std::size_t value_after(std::string_view text, std::size_t p) {
  if (const Quote q = quote_at(text, p); q.length > 0 && !q.encoded) p += q.length;
  const std::size_t blanks = p;
  p = skip_blanks(text, p);
  if (p < text.size() && (text[p] == ':' || text[p] == '=')) {
    const char sign = text[p++];
    if (p < text.size() && text[p] == '=' && sign == '=') return kNoValue;
    if (p < text.size() && ((text[p] == '=' && sign == ':') || (text[p] == '>' && sign == '='))) ++p;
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
  static constexpr auto kEnds = [] {
    std::array<bool, 256> t{};
    for (const char e : std::string_view(" \t\r\n\"',;)]}>&\\")) t[static_cast<unsigned char>(e)] = true;
    return t;
  }();
  return kEnds[static_cast<unsigned char>(c)] || (c == '%' && escape_ends_value(text, end));
}

// The length of the character of a random value after a name at `at`, 0 where the value ends: a
// token's characters, URL escapes but those that end a value, and the punctuation of passphrases
// and of tokens that join their parts with it ("Atza|IwEB…").
std::size_t random_value_char(std::string_view text, std::size_t at) {
  static constexpr auto kValue = [] {
    std::array<bool, 256> t{};
    for (int c = 0; c < 256; ++c) t[c] = is_token_char(static_cast<char>(c));
    for (const char c : std::string_view("!#$^*|")) t[static_cast<unsigned char>(c)] = true;
    return t;
  }();
  const char c = text[at];
  if (c == '%') return !escape_at(text, at) ? 1 : escape_ends_value(text, at) ? 0 : 3;
  return kValue[static_cast<unsigned char>(c)] ? 1 : 0;
}

// Whether a value is written as an id is: a hash or an address in hex ("0x…" too), a UUID, or a
// ULID (26 characters of Crockford's base 32, the first at most 7).
bool id_shaped(std::string_view v) {
  const std::string_view hex = v.starts_with("0x") || v.starts_with("0X") ? v.substr(2) : v;
  if (hex.size() >= 7 && std::all_of(hex.begin(), hex.end(), is_hex)) return true;
  if (v.size() == 36) {
    bool uuid = true;
    for (std::size_t i = 0; i < v.size() && uuid; ++i)
      uuid = i == 8 || i == 13 || i == 18 || i == 23 ? v[i] == '-' : is_hex(v[i]);
    if (uuid) return true;
  }
  constexpr std::string_view kCrockford = "0123456789ABCDEFGHJKMNPQRSTVWXYZ";
  return v.size() == 26 && v[0] >= '0' && v[0] <= '7' &&
         std::all_of(v.begin(), v.end(), [&](char c) { return kCrockford.find(c) != std::string_view::npos; });
}

// Words after which an id stands, not a secret: "token id …", "secret_id …", "token_hash …".
bool is_id_word(std::string_view word) {
  static constexpr std::array<std::string_view, 8> kIds = {"id",      "ids", "hash",   "fingerprint",
                                                           "version", "sha", "digest", "uuid"};
  return std::any_of(kIds.begin(), kIds.end(), [&](std::string_view w) { return equals_ci(word, w); });
}

// Nouns that make "key" the key of a lookup, not a secret: "cache key", "lock key", "map key",
// "idempotency key", "sort_key".
bool is_lookup_noun(std::string_view word) {
  static constexpr std::array<std::string_view, 28> kNouns = {
      "cache", "lock",      "map",     "idempotency", "dedup",   "dedupe",    "lookup",
      "sort",  "partition", "range",   "primary",     "foreign", "composite", "unique",
      "row",   "object",    "routing", "shard",       "index",   "dict",      "table",
      "join",  "group",     "message", "record",      "entry",   "cursor",    "translation"};
  return std::any_of(kNouns.begin(), kNouns.end(), [&](std::string_view w) { return equals_ci(word, w); });
}

// The last word of a name ("secret_id", "tokenHash", "CACHE-KEY"), and the word before it (empty
// when the name is one word).
std::pair<std::string_view, std::string_view> last_words(std::string_view name) {
  auto word_start = [&](std::size_t end) {
    std::size_t b = end;
    while (b > 0 && name[b - 1] != '_' && name[b - 1] != '-' &&
           !(is_lower(name[b - 1]) && b < name.size() && is_upper(name[b])))
      --b;
    return b;
  };
  std::size_t end = name.size();
  while (end > 0 && (name[end - 1] == '_' || name[end - 1] == '-')) --end;
  const std::size_t last = word_start(end);
  std::size_t before_end = last;
  while (before_end > 0 && (name[before_end - 1] == '_' || name[before_end - 1] == '-')) --before_end;
  const std::size_t before = word_start(before_end);
  return {name.substr(before, before_end - before), name.substr(last, end - last)};
}

// The word of prose that ends just before the blank before `at` ("cache" of "cache key"); empty
// when there is none.
std::string_view word_before(std::string_view text, std::size_t at) {
  if (at < 2 || text[at - 1] != ' ') return {};
  std::size_t b = at - 1;
  while (b > 0 && at - 1 - b < 64 && is_name_char(text[b - 1])) --b;
  return text.substr(b, at - 1 - b);
}

}  // namespace

// A value that reads as made at random after a word that names a secret, whatever its form:
// an assignment, a JSON member or an option of any such name ("GITHUB_PAT=…", "key=…",
// "signingSecretV2": "…"), and prose ("secret key …", "access_token …", "AccessKeySecret …",
// "access id …", one word such as "id" or "is" between). A key of a service the table has no
// row for so needs none; a word, a name of code, a number or a date after such a word stays, and
// so do an id after a word that says id, hash or version ("token id …", "secret_id …") and any
// value after the key of a lookup ("cache key …", "lock key …").
std::optional<std::pair<std::size_t, std::size_t>> random_value_after_name(std::string_view text, std::size_t at,
                                                                           std::size_t name_stop, SecretWords& words) {
  // The first look: a name that holds none of the words is turned away without being read again;
  // one that holds one other than "pat" names a secret as it is.
  const std::string_view name = text.substr(at, name_stop - at);
  if (name.size() < 3 || name.size() > 64) return std::nullopt;
  if (!words.any_in(at, name_stop)) return std::nullopt;
  if (!words.found_other_than_pat() && !names_a_secret(name)) return std::nullopt;
  // Whether a random value is an id: any value after the key of a lookup, or one written as an id
  // after a word that says id. Read only for a value that looks random: most names have none.
  auto is_id = [&](std::string_view value, bool after_id_word) {
    const auto [before, last] = last_words(name);
    if ((equals_ci(last, "key") || equals_ci(last, "keys")) &&
        is_lookup_noun(before.empty() ? word_before(text, at) : before))
      return true;
    return (after_id_word || is_id_word(last)) && id_shaped(value);
  };
  bool after_id_word = false;  // the word between name and value says id
  std::size_t p = name_stop;
  for (int hop = 0; hop < 2; ++hop) {
    const std::size_t value_begin = value_after(text, p);
    if (value_begin == kNoValue) return std::nullopt;
    const Quote q = quote_at(text, value_begin);
    const std::size_t begin = value_begin + q.length;
    std::size_t end = begin;
    while (end < text.size() && end - begin <= 512)
      if (const std::size_t n = random_value_char(text, end); n > 0)
        end += n;
      else
        break;
    const std::size_t run_end = end;
    // A sentence's full stop or exclamation mark.
    while (end > begin && (text[end - 1] == '.' || text[end - 1] == '!')) --end;
    const std::string_view value = text.substr(begin, end - begin);
    if ((end < run_end || value_ends_at(text, end, q)) && looks_random_in_parts(value)) {
      if (is_id(value, after_id_word)) return std::nullopt;
      return std::pair{begin, end};
    }
    // One word between the name and its value: "access id …", "the key is …".
    static constexpr std::array<std::string_view, 7> kBetween = {"id", "is", "key", "secret", "token", "value", "was"};
    if (q.length > 0 || std::none_of(kBetween.begin(), kBetween.end(), [&](auto w) { return equals_ci(value, w); }))
      return std::nullopt;
    after_id_word = is_id_word(value);
    p = end;
  }
  return std::nullopt;
}

}  // namespace orlo::secrets::scan
