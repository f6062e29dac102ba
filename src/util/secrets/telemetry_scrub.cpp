#include "util/secrets/telemetry_scrub.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "util/secrets/known_secrets.hpp"
#include "util/secrets/secret_forms.hpp"
#include "util/utf8.hpp"

namespace orlo::secrets {

namespace {

// ASCII classes of our own: the <cctype> ones depend on the locale.
bool is_digit(char c) { return c >= '0' && c <= '9'; }
bool is_upper(char c) { return c >= 'A' && c <= 'Z'; }
bool is_lower(char c) { return c >= 'a' && c <= 'z'; }
bool is_alpha(char c) { return is_upper(c) || is_lower(c); }
bool is_alnum(char c) { return is_alpha(c) || is_digit(c); }
bool is_hex(char c) { return is_digit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }
char to_lower(char c) { return is_upper(c) ? static_cast<char>(c - 'A' + 'a') : c; }

// What the name of a header, a query parameter or a JSON member is made of.
bool is_name_char(char c) { return is_alnum(c) || c == '_' || c == '-'; }

// What a credential is made of: the token68 of HTTP authentication (base64 and base64url).
bool is_token_char(char c) {
  return is_alnum(c) || c == '-' || c == '_' || c == '.' || c == '~' || c == '+' || c == '/' || c == '=';
}

bool starts_with_ci(std::string_view text, std::size_t at, std::string_view word) {
  if (at > text.size() || text.size() - at < word.size()) return false;
  for (std::size_t i = 0; i < word.size(); ++i)
    if (to_lower(text[at + i]) != to_lower(word[i])) return false;
  return true;
}

bool equals_ci(std::string_view a, std::string_view b) { return a.size() == b.size() && starts_with_ci(a, 0, b); }

// A URL escape ("%3A") at `at`.
bool escape_at(std::string_view text, std::size_t at) {
  return at < text.size() && text.size() - at >= 3 && text[at] == '%' && is_hex(text[at + 1]) && is_hex(text[at + 2]);
}
// The escape of `code` (two hex digits in lower case) at `at`.
bool escape_is(std::string_view text, std::size_t at, std::string_view code) {
  return escape_at(text, at) && to_lower(text[at + 1]) == code[0] && to_lower(text[at + 2]) == code[1];
}

// Escaped characters that end a value as their plain forms do: blanks, line ends, quotes, '&', ',' and ';'.
bool escape_ends_value(std::string_view text, std::size_t at) {
  constexpr std::array<std::string_view, 9> kEnds = {"20", "09", "0a", "0d", "22", "27", "26", "2c", "3b"};
  if (!escape_at(text, at)) return false;
  for (auto code : kEnds)
    if (escape_is(text, at, code)) return true;
  return false;
}

// The length of the blank at `at`: a space or a tab, plain or URL-encoded; 0 when there is none.
std::size_t blank_at(std::string_view text, std::size_t at) {
  if (at >= text.size()) return 0;
  if (text[at] == ' ' || text[at] == '\t') return 1;
  return escape_is(text, at, "20") || escape_is(text, at, "09") ? 3 : 0;
}

std::size_t skip_blanks(std::string_view text, std::size_t at) {
  while (std::size_t n = blank_at(text, at)) at += n;
  return at;
}

// The end of a credential that starts at `at`: token characters and URL escapes.
std::size_t credential_end(std::string_view text, std::size_t at) {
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
std::size_t plain_value_end(std::string_view text, std::size_t at) {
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

std::size_t name_end(std::string_view text, std::size_t at) {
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

Quote quote_at(std::string_view text, std::size_t at) {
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
std::pair<std::size_t, std::size_t> quoted_end(std::string_view text, std::size_t at, const Quote& q) {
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

// What a name says of its value. The name is split into words at '-', '_' and changes of case
// ("apiKey", "X-API-Key", "OPENAI_API_KEY" are all api + key); its last word decides, so that
// "max_tokens", "token_count", "monkey" or "sort_key" keep their values.
enum class NameKind {
  kNone,
  kSecret,         // in any form: name=value, name: value, "name": value
  kMember,         // only as a quoted JSON member: "access", "refresh"
  kQueryKey,       // "key" alone: a secret as key=value (query strings), a plain word elsewhere
  kAuthorization,  // a scheme, then the credential
  kCookie,         // the whole header value
};

// Words after a secret's name that leave it one ("SECRET_KEY_BASE", "client-key-data",
// "api_key_b64"): the value is the secret in another form.
bool is_form_word(std::string_view word) {
  constexpr std::array<std::string_view, 10> kForms = {"base", "data",    "value", "b64", "base64",
                                                       "hex",  "encoded", "raw",   "str", "string"};
  for (auto f : kForms)
    if (word == f) return true;
  return false;
}

NameKind name_kind(std::string_view name) {
  // npm's "_auth" (a user and password in base64); "auth" alone is a plain word.
  if (equals_ci(name, "_auth")) return NameKind::kSecret;
  while (!name.empty() && (name.front() == '-' || name.front() == '_')) name.remove_prefix(1);
  while (!name.empty() && (name.back() == '-' || name.back() == '_')) name.remove_suffix(1);
  if (name.empty() || name.size() > 64) return NameKind::kNone;  // no secret's name is that long
  // Most words end in none of these: they are turned away before being split.
  constexpr std::array<std::string_view, 26> kEndings = {
      "token", "secret", "password", "passwd",  "pass",          "pwd",  "phrase", "apikey", "otp",
      "key",   "cookie", "access",   "refresh", "sig",           "auth", "base",   "data",   "value",
      "b64",   "base64", "hex",      "encoded", "authorization", "raw",  "str",    "string"};
  bool may_be_secret = false;
  for (auto e : kEndings)
    if (name.size() >= e.size() && equals_ci(name.substr(name.size() - e.size()), e)) may_be_secret = true;
  if (!may_be_secret) return NameKind::kNone;
  // The words in lower case, joined by '_', in a buffer of the stack: no allocation for a word
  // of the text, however many there are. A name of lower-case letters alone is one word as it is.
  char buf[2 * 64];
  std::size_t len = 0;
  std::array<std::size_t, 65> starts;  // where each word begins in buf
  starts[0] = 0;
  std::size_t count = 1;
  const bool one_word = std::all_of(name.begin(), name.end(), is_lower);
  for (std::size_t i = 0; i < name.size() && !one_word; ++i) {
    const char c = name[i];
    const bool in_word = len > starts[count - 1];
    if (c == '-' || c == '_') {
      if (in_word) {
        buf[len++] = '_';
        starts[count++] = len;
      }
      continue;
    }
    const bool starts_word = is_upper(c) && i > 0 && in_word &&
                             (is_lower(name[i - 1]) || is_digit(name[i - 1]) ||
                              (is_upper(name[i - 1]) && i + 1 < name.size() && is_lower(name[i + 1])));
    if (starts_word) {
      buf[len++] = '_';
      starts[count++] = len;
    }
    buf[len++] = to_lower(c);
  }
  const std::string_view joined = one_word ? name : std::string_view(buf, len);
  if (one_word) len = name.size();
  auto word = [&](std::size_t k) {
    const std::size_t end = k + 1 < count ? starts[k + 1] - 1 : len;
    return joined.substr(starts[k], end - starts[k]);
  };
  if (joined == "authorization" || joined == "proxy_authorization") return NameKind::kAuthorization;
  if (joined == "cookie" || joined == "set_cookie") return NameKind::kCookie;
  if (joined == "access" || joined == "refresh" || joined == "auth")
    return NameKind::kMember;                                          // "auth": a registry's, in base64
  if (joined == "key" || joined == "sig") return NameKind::kQueryKey;  // sig: an Azure SAS signature
  constexpr std::array<std::string_view, 9> kSecretWords = {"token", "secret",     "password", "passwd", "pass",
                                                            "pwd",   "passphrase", "apikey",   "otp"};
  constexpr std::array<std::string_view, 24> kKeyKinds = {
      "api",    "secret",     "private",  "access",       "auth",        "client",      "session",   "signing",
      "master", "encryption", "account",  "subscription", "application", "app",         "license",   "service",
      "deploy", "admin",      "consumer", "shared",       "webhook",     "integration", "functions", "server"};
  std::size_t k = count - 1;  // the word that decides: the last but for words of its form
  while (k > 0 && is_form_word(word(k))) --k;
  const std::string_view last = word(k);
  for (auto w : kSecretWords)
    if (last == w) return NameKind::kSecret;
  if (last == "key" && k > 0)
    for (auto w : kKeyKinds)
      if (word(k - 1) == w) return NameKind::kSecret;
  return NameKind::kNone;
}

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

// Schemes of the Authorization header that may stand before the credential of another header.
bool is_known_scheme(std::string_view word) {
  constexpr std::array<std::string_view, 14> kSchemes = {
      "basic", "bearer", "digest", "token",  "negotiate",        "ntlm",         "hoba", "mutual",
      "dpop",  "vapid",  "key",    "apikey", "aws4-hmac-sha256", "scram-sha-256"};
  if (word.size() < 3 || word.size() > 16) return false;  // the shortest and longest of them
  for (auto s : kSchemes)
    if (equals_ci(word, s)) return true;
  return false;
}

// In an Authorization header any word of letters is taken for a scheme; a word with digits is
// more likely a credential sent without one.
bool is_scheme(std::string_view word, NameKind kind) {
  if (is_known_scheme(word)) return true;
  if (kind != NameKind::kAuthorization || word.size() > 20) return false;
  for (char c : word)
    if (!is_alpha(c) && c != '-') return false;
  return true;
}

bool is_literal(std::string_view value) {
  constexpr std::array<std::string_view, 5> kLiterals = {"true", "false", "null", "none", "undefined"};
  if (value.size() < 4 || value.size() > 9) return false;  // the shortest and longest of them
  for (auto l : kLiterals)
    if (equals_ci(value, l)) return true;
  return false;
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

// Whether `where`, what follows the '@' of a frame of WebKit or Firefox, says where the frame
// runs: "[native code]", or a URL (a scheme, then no blank) that ends with ":line:column".
bool is_frame_location(std::string_view where) {
  if (where == "[native code]") return true;
  std::size_t scheme = 0;
  while (scheme < where.size() &&
         (is_alnum(where[scheme]) || where[scheme] == '+' || where[scheme] == '.' || where[scheme] == '-'))
    ++scheme;
  if (scheme == 0 || !is_alpha(where[0]) || scheme >= where.size() || where[scheme] != ':') return false;
  if (where.find_first_of(" \t") != std::string_view::npos) return false;
  // Back over the column, then the line: digits after a colon each.
  std::size_t end = where.size();
  for (int number = 0; number < 2; ++number) {
    const std::size_t digits = end;
    while (end > 0 && is_digit(where[end - 1])) --end;
    if (end == digits || end == 0 || where[end - 1] != ':') return false;
    --end;
  }
  return end > scheme + 1;
}

// Whether `tail` begins as a stack does: an error's name and a colon ("TypeError: …",
// "java.io.IOException: …"), a frame of Chromium ("at f (app.js:1:2)"), a trace's first line
// ("Traceback (most recent call last):", "thread 'main' panicked at …", "panic: …"), or a frame
// of WebKit (the window's web view) and Firefox: a function's name, or none, then '@' and where it runs
// ("handleClick@http://…/index.js:12:345",
// "@http://…/a.js:1:2", "global code@…", "promiseReactionJob@[native code]"). A word before an
// '@' and a host ("ada@example.test") is no frame.
bool begins_like_a_stack(std::string_view tail) {
  std::size_t i = 0;
  while (i < tail.size() && (tail[i] == ' ' || tail[i] == '\t' || tail[i] == '\r' || tail[i] == '\n')) ++i;
  tail.remove_prefix(i);
  if (tail.starts_with("at ")) return true;
  // The first line of a trace of Python, Rust, Go, Java and their kin.
  constexpr std::array<std::string_view, 8> kTraceStarts = {"Traceback (most recent call last)",
                                                            "File \"",
                                                            "thread '",
                                                            "panic: ",
                                                            "goroutine ",
                                                            "fatal error: ",
                                                            "Exception in thread ",
                                                            "Caused by: "};
  for (auto start : kTraceStarts)
    if (tail.starts_with(start)) return true;
  std::size_t w = 0;
  while (w < tail.size() && (is_alnum(tail[w]) || tail[w] == '.' || tail[w] == '_')) ++w;
  const std::string_view name = tail.substr(0, w);
  if (w > 0 && (name.ends_with("Error") || name.ends_with("Exception")) && w < tail.size() && tail[w] == ':')
    return true;
  std::string_view line = tail.substr(0, tail.find_first_of("\r\n"));
  const std::size_t at = line.find('@');
  return at != std::string_view::npos && is_frame_location(line.substr(at + 1));
}

// Whether the text at `p` begins as a stack does, read no further than its first word unless
// that word may begin one: for a place inside a text, tried at many of them.
bool stack_at(std::string_view text, std::size_t p) {
  constexpr std::size_t kName = 64, kLine = 512;
  std::size_t w = p;
  while (w < text.size() && w - p < kName && (is_alnum(text[w]) || text[w] == '.' || text[w] == '_' || text[w] == '$'))
    ++w;
  const std::string_view word = text.substr(p, w - p);
  const char next = w < text.size() ? text[w] : '\0';
  constexpr std::array<std::string_view, 10> kFirstWords = {"at",        "Traceback", "File",      "thread", "panic",
                                                            "goroutine", "fatal",     "Exception", "Caused", "global"};
  // A frame of WebKit or Firefox is read to its line's end; a trace's first line within a word's reach.
  if (next == '@' || word == "global") return begins_like_a_stack(text.substr(p, kLine));
  if (std::find(kFirstWords.begin(), kFirstWords.end(), word) != kFirstWords.end() ||
      ((word.ends_with("Error") || word.ends_with("Exception")) && next == ':'))
    return begins_like_a_stack(text.substr(p, kName));
  return false;
}

// One pass over the text. A step that matches copies or replaces what it read and moves past
// it; one that does not reads no further than the word, blanks or value it tried. Each byte is
// so read a bounded number of times and the time stays linear whatever the text.
class Scrubber {
 public:
  // What one rule redacted: where its match began (a name, a scheme, a host) and the stretch.
  struct Redaction {
    std::size_t match, begin, end;
  };

  // `redactions`, when given, receives every stretch redacted, in order.
  explicit Scrubber(std::string_view text, std::vector<Redaction>* redactions = nullptr)
      : text_(text), redactions_(redactions) {
    out_.reserve(text.size());
  }

  std::string run() {
    while (i_ < text_.size()) {
      const char c = text_[i_];
      if (c == '%' && escape_at(text_, i_)) {
        copy_to(i_ + 3);
        word_start_ = i_;  // "%3Ftoken%3D…": a name begins after the escape
        continue;
      }
      if (c == kRedacted[0] && redacted_at(i_)) {  // what an earlier step replaced: no name, no value
        copy_to(i_ + kRedacted.size());
        continue;
      }
      match_ = i_;
      if (c == '<' && xml_element()) continue;
      if (is_name_char(c) && at_word_start()) {
        if (secret_pair() || random_after_name()) continue;
        copy_to(name_end(text_, i_));  // an ordinary word, taken whole
        continue;
      }
      out_ += c;
      ++i_;
    }
    return std::move(out_);
  }

 private:
  bool at_word_start() const { return i_ == 0 || i_ == word_start_ || !is_name_char(text_[i_ - 1]); }

  void copy_to(std::size_t end) {
    out_.append(text_.substr(i_, end - i_));
    i_ = end;
  }
  void redact_to(std::size_t end) {
    if (end > i_) {
      out_.append(kRedacted);
      if (redactions_) redactions_->push_back({match_, i_, end});
    }
    i_ = end;
  }
  void redact_unless_literal(std::size_t end) {
    if (is_literal(text_.substr(i_, end - i_)))
      copy_to(end);
    else
      redact_to(end);
  }
  bool redacted_at(std::size_t at) const {
    return at < text_.size() && text_[at] == kRedacted[0] && text_.compare(at, kRedacted.size(), kRedacted) == 0;
  }

  // name=value, name: value, "name": "value" (also 'name' and JSON quoted inside a string),
  // with the separator and the quotes possibly URL-encoded.
  bool secret_pair() {
    const std::size_t name_stop = name_end(text_, i_);
    const NameKind kind = name_kind(text_.substr(i_, name_stop - i_));
    if (kind == NameKind::kNone) return false;
    std::size_t p = name_stop;
    const Quote closing = quote_at(text_, p);
    if (kind == NameKind::kMember && closing.length == 0) return false;
    p = skip_blanks(text_, p + closing.length);
    bool equals = false;
    if (p < text_.size() && text_[p] == ':') {
      ++p;
    } else if (p < text_.size() && text_[p] == '=') {
      equals = true;
      ++p;
      if (p < text_.size() && text_[p] == '>') ++p;  // "name" => "value"
    } else if (escape_is(text_, p, "3a")) {
      p += 3;
    } else if (escape_is(text_, p, "3d")) {
      equals = true;
      p += 3;
    } else if (kind == NameKind::kSecret && p > name_stop && text_.compare(i_, 2, "--") == 0 && p < text_.size() &&
               text_[p] != '-' && plain_value_end(text_, p) > p) {
      // A command-line option and its value: --password value.
      copy_to(p);
      value(kind);
      return true;
    } else {
      return false;
    }
    // "key" and "sig" alone name a secret only as a query's parameters ("?key=…&sig=…"): elsewhere
    // they name a key of the page ("key=ArrowDown", React's "(key=item-17)").
    const bool query = in_query(i_);
    if (kind == NameKind::kQueryKey && !(equals && query)) return false;
    p = skip_blanks(text_, p);
    if (!equals && kind == NameKind::kSecret) {
      if (in_a_sentence(p)) return false;
      p = yaml_value_start(p);
    }
    // The working folder ("PWD=/home/ada", "OLDPWD=/tmp", "Current pwd: ~/x") is a path, not a
    // password; a password named so ("MYSQL_PWD=/x…", "db_pwd: /…") is not.
    const std::string_view name = text_.substr(i_, name_stop - i_);
    if ((equals_ci(name, "pwd") || equals_ci(name, "oldpwd")) && p < text_.size() &&
        (text_[p] == '/' || text_.compare(p, 2, "~/") == 0)) {
      copy_to(plain_value_end(text_, p));
      return true;
    }
    // Code, or a stack that follows a name whose value was empty ("invalid_token: at f (a.js:1:1)"),
    // is no value.
    if (quote_at(text_, p).length == 0 && (code_value(p, name_stop) || stack_at(text_, p))) {
      copy_to(p);
      return true;
    }
    copy_to(p);
    value(kind, query);
    return true;
  }

  // Whether what stands at `p`, after the name at i_ (which ends at `name_stop`) and its ':' or
  // '=', is an expression of a script rather than a value: a call ("getToken()"), a member
  // access of the name's kind ("t.token", "this.apiKey"), of a minified script's names
  // ("n.key"), of three names or more ("e.target.value"), or in a script's own member or object
  // ("n.password=t", "{token:e,…}", "a.secret?a.secret:void 0") a name of one or two characters
  // or a keyword. A random name is no code, nor are names with digits in them ("ab12.cd34").
  bool code_value(std::size_t p, std::size_t name_stop) const {
    auto starts_name = [](char c) { return is_alpha(c) || c == '_' || c == '$'; };
    auto in_name = [](char c) { return is_alnum(c) || c == '_' || c == '$'; };
    if (p >= text_.size() || !starts_name(text_[p])) return false;
    std::size_t q = p, last = p, parts = 0;
    bool member = false, plain_names = true, short_part = false;
    for (;;) {
      last = q;
      while (q < text_.size() && in_name(text_[q])) ++q;
      const std::string_view part = text_.substr(last, q - last);
      ++parts;
      short_part = short_part || part.size() <= 2;
      if (part.size() > 2 && !std::all_of(part.begin(), part.end(), [](char c) { return !is_digit(c); }))
        plain_names = false;
      if (q + 1 < text_.size() && text_[q] == '.' && starts_name(text_[q + 1])) {
        member = true;
        ++q;
        continue;
      }
      break;
    }
    const std::string_view chain = text_.substr(p, q - p);
    if (looks_random(chain)) return false;
    const char next = q < text_.size() ? text_[q] : ' ';
    if (next == '(') return true;
    if (std::string_view(",;)]}?:&|+ \t\r\n").find(next) == std::string_view::npos) return false;
    const char before = i_ > 0 ? text_[i_ - 1] : ' ';
    const bool in_script = before == '.' || ((before == '{' || before == ',') && p == name_stop + 1);
    if (member) {
      const std::string_view last_name = text_.substr(last, q - last);
      return plain_names && (in_script || short_part || parts >= 3 || name_kind(last_name) != NameKind::kNone ||
                             equals_ci(last_name, text_.substr(i_, name_stop - i_)));
    }
    constexpr std::array<std::string_view, 7> kKeywords = {"void",     "this",  "new",      "typeof",
                                                           "function", "await", "arguments"};
    return in_script && (chain.size() <= 2 || std::find(kKeywords.begin(), kKeywords.end(), chain) != kKeywords.end());
  }

  // A value that reads as made at random after a word that names a secret, whatever its form:
  // an assignment, a JSON member or an option of any such name ("GITHUB_PAT=…", "key=…",
  // "signingSecretV2": "…"), and prose ("secret key …", "access_token …", "AccessKeySecret …",
  // "access id …", one word such as "id" or "is" between). A key of a service the table has no
  // row for so needs none; a word, a name of code, a number or a date after such a word stays.
  bool random_after_name() {
    const std::size_t name_stop = name_end(text_, i_);
    if (!names_a_secret(text_.substr(i_, name_stop - i_))) return false;
    std::size_t p = name_stop;
    for (int hop = 0; hop < 2; ++hop) {
      const std::size_t value_begin = value_after(p);
      if (value_begin == kNoValue) return false;
      const Quote q = quote_at(text_, value_begin);
      const std::size_t begin = value_begin + q.length;
      std::size_t end = begin;
      while (end < text_.size() && end - begin <= 512 && (is_token_char(text_[end]))) ++end;
      const std::size_t run_end = end;
      while (end > begin && text_[end - 1] == '.') --end;  // a sentence's full stop
      const std::string_view value = text_.substr(begin, end - begin);
      if ((end < run_end || value_ends_at(end, q)) && looks_random_in_parts(value)) {
        copy_to(begin);
        redact_to(end);
        return true;
      }
      // One word between the name and its value: "access id …", "the key is …".
      constexpr std::array<std::string_view, 7> kBetween = {"id", "is", "key", "secret", "token", "value", "was"};
      if (q.length > 0 || std::none_of(kBetween.begin(), kBetween.end(), [&](auto w) { return equals_ci(value, w); }))
        return false;
      p = end;
    }
    return false;
  }

  static constexpr std::size_t kNoValue = std::string::npos;

  // Where a value after a name ending at `p` begins: past a closing quote, blanks, and ':', '=',
  // ':=' or '=>' with blanks around them; or past blanks alone (prose). kNoValue when neither.
  std::size_t value_after(std::size_t p) const {
    if (const Quote q = quote_at(text_, p); q.length > 0 && !q.encoded) p += q.length;
    const std::size_t blanks = p;
    p = skip_blanks(text_, p);
    if (p < text_.size() && (text_[p] == ':' || text_[p] == '=')) {
      ++p;
      if (p < text_.size() && (text_[p] == '=' || text_[p] == '>')) ++p;
      return skip_blanks(text_, p);
    }
    return p > blanks && p < text_.size() ? p : kNoValue;
  }

  // Whether a value ends at `end`: the text's end, a blank, a line's end, a quote (its opening
  // one `q`'s mark when it had one), or what closes or separates a value; not '(', '@' or '['
  // (a call, an address, an index) nor a ':' of more text.
  bool value_ends_at(std::size_t end, const Quote& q) const {
    if (q.length > 0) {
      const Quote closing = quote_at(text_, end);
      return closing.length > 0 && closing.mark == q.mark;
    }
    if (end >= text_.size()) return true;
    const char c = text_[end];
    if (c == ':') return end + 1 >= text_.size() || text_[end + 1] == ' ' || text_[end + 1] == '\n';
    return std::string_view(" \t\r\n\"',;)]}>&|\\").find(c) != std::string_view::npos ||
           (c == '%' && escape_ends_value(text_, end));
  }

  // Whether the name at `at` is a parameter of a query: after '?' or '&', plain or URL-encoded.
  bool in_query(std::size_t at) const {
    if (at > 0 && (text_[at - 1] == '?' || text_[at - 1] == '&')) return true;
    return at >= 3 && (escape_is(text_, at - 3, "3f") || escape_is(text_, at - 3, "26"));
  }

  // Whether the name at i_, its colon, and the value at `p` are words of a sentence ("Top secret:
  // the answer is 42"): a word and a blank before the name, and a value of lower-case letters
  // followed by a blank and another word.
  bool in_a_sentence(std::size_t p) const {
    if (i_ < 2 || text_[i_ - 1] != ' ' || !is_alpha(text_[i_ - 2])) return false;
    std::size_t end = p;
    while (end < text_.size() && is_lower(text_[end])) ++end;
    return end > p && end + 1 < text_.size() && text_[end] == ' ' && is_alpha(text_[end + 1]);
  }

  // <password>value</password>: an element whose name says secret, up to the next tag (or the
  // line's end).
  bool xml_element() {
    const std::size_t name_stop = name_end(text_, i_ + 1);
    if (name_stop == i_ + 1 || name_stop >= text_.size() || text_[name_stop] != '>') return false;
    const NameKind kind = name_kind(text_.substr(i_ + 1, name_stop - i_ - 1));
    if (kind != NameKind::kSecret && kind != NameKind::kAuthorization) return false;
    std::size_t end = name_stop + 1;
    while (end < text_.size() && text_[end] != '<' && text_[end] != '\r' && text_[end] != '\n') ++end;
    copy_to(name_stop + 1);
    if (is_literal(text_.substr(i_, end - i_)) || redacted_at(i_))
      copy_to(end);
    else
      redact_to(end);
    return true;
  }

  // A YAML key whose value is on the next, indented line ("password:" or "password: |", then
  // "  value"): where that value starts; else `p`. A frame of a script's stack ("    at f (…)")
  // is no value.
  std::size_t yaml_value_start(std::size_t p) const {
    std::size_t q = p;
    if (q < text_.size() && (text_[q] == '|' || text_[q] == '>')) {
      ++q;
      if (q < text_.size() && (text_[q] == '-' || text_[q] == '+')) ++q;
      q = skip_blanks(text_, q);
    }
    if (q < text_.size() && text_[q] == '\r') ++q;
    if (q >= text_.size() || text_[q] != '\n') return p;
    const std::size_t indent = q + 1;
    q = skip_blanks(text_, indent);
    if (q == indent || q >= text_.size() || text_[q] == '\r' || text_[q] == '\n') return p;
    if (text_.compare(q, 3, "at ") == 0) return p;
    return q;
  }

  // The value of a secret name, from i_: quoted, a scheme and its credential, or a plain value.
  // In a query (`query`) a plain quote ends the value: it closes the text the URL is quoted in.
  void value(NameKind kind, bool query = false) {
    if (redacted_at(i_)) {
      copy_to(i_ + kRedacted.size());
      return;
    }
    // In a query, a quote that a value follows and closes is the value's own ("?key='…'"); one
    // that nothing follows closes the text the URL is quoted in ("fetch('…?token=')").
    if (const Quote q = quote_at(text_, i_);
        query && q.length == 1 && i_ + 1 < text_.size() && (is_alnum(text_[i_ + 1]) || text_[i_ + 1] == '%')) {
      const std::size_t end = plain_value_end(text_, i_ + 1);
      if (end < text_.size() && text_[end] == q.mark) {
        copy_to(i_ + 1);
        redact_unless_literal(end);
        copy_to(end + 1);
        return;
      }
    }
    if (const Quote q = quote_at(text_, i_); q.length > 0 && !(query && !q.encoded)) {
      const auto [end, closing] = quoted_end(text_, i_ + q.length, q);
      copy_to(i_ + q.length);
      if (kind != NameKind::kCookie) copy_to(after_scheme(kind, end));
      redact_unless_literal(end);
      copy_to(end + closing);
      return;
    }
    if (kind == NameKind::kCookie) {
      redact_to(cookie_end(i_));
      return;
    }
    if (const std::size_t credential = after_scheme(kind, text_.size()); credential > i_) {
      copy_to(credential);
      if (redacted_at(i_)) {
        copy_to(i_ + kRedacted.size());
        return;
      }
      // "Bearer undefined": the token the page meant to send was missing, which shows.
      redact_unless_literal(authorization_end(i_));
      return;
    }
    const std::size_t end = plain_value_end(text_, i_);
    // A scheme alone ("Authorization: Bearer", then a line's end or a stack) holds no credential.
    if (is_literal(text_.substr(i_, end - i_)) ||
        (kind == NameKind::kAuthorization && is_known_scheme(text_.substr(i_, end - i_)))) {
      copy_to(end);
      return;
    }
    redact_to(end);
  }

  // Past "Scheme " at i_ when a scheme and then more stand before `limit`; else i_.
  std::size_t after_scheme(NameKind kind, std::size_t limit) const {
    std::size_t w = i_;
    while (w < limit && (is_alnum(text_[w]) || text_[w] == '-')) ++w;
    const std::size_t after = skip_blanks(text_.substr(0, limit), w);
    if (w == i_ || after == w || after >= limit) return i_;
    return is_scheme(text_.substr(i_, w - i_), kind) ? after : i_;
  }

  // The end of a credential: a token68, or parameters (Digest's username="…", response="…").
  std::size_t authorization_end(std::size_t at) const {
    std::size_t p = at;
    for (;;) {
      p = credential_end(text_, p);
      if (p > at && text_[p - 1] == '=') {
        if (const Quote q = quote_at(text_, p); q.length > 0 && !q.encoded) {
          const auto [end, closing] = quoted_end(text_, p + q.length, q);
          p = end + closing;
          if (closing == 0) return p;
        }
      }
      if (p >= text_.size() || text_[p] != ',') return p;
      const std::size_t next = skip_blanks(text_, p + 1);
      const std::size_t name = name_end(text_, next);
      if (name == next || name >= text_.size() || text_[name] != '=') return p;
      p = next;
    }
  }

  // The end of a cookie header's value: its pairs (or attributes) and the "; " between them.
  std::size_t cookie_end(std::size_t at) const {
    std::size_t p = at;
    for (;;) {
      p = plain_value_end(text_, p);
      if (const Quote q = quote_at(text_, p); q.length > 0 && !q.encoded && p > at && text_[p - 1] == '=') {
        const auto [end, closing] = quoted_end(text_, p + q.length, q);
        p = end + closing;
        if (closing == 0) return p;
      }
      if (p >= text_.size() || text_[p] != ';') return p;
      const std::size_t next = skip_blanks(text_, p + 1);
      if (next >= text_.size() || !is_name_char(text_[next])) return p;
      p = next;
    }
  }

  std::string_view text_;
  std::vector<Redaction>* redactions_;
  std::string out_;
  std::size_t i_ = 0;
  std::size_t match_ = 0;  // where the rule now trying began
  std::size_t word_start_ = 0;
};

// What the body of a PEM block holds: base64, the lines it is broken into (plain, blanks, the
// escapes of a JSON string, "\n" and "\\n", or of a URL, "%0A"), and the header lines of an
// encrypted key ("Proc-Type: 4,ENCRYPTED", "DEK-Info: AES-128-CBC,…") or of a PGP armour
// ("Version: OpenPGP.js v4.10.10").
bool is_pem_body_char(char c) {
  return is_alnum(c) || c == '+' || c == '/' || c == '=' || c == ' ' || c == '\t' || c == '\r' || c == '\n' ||
         c == '\\' || c == ':' || c == ',' || c == '-' || c == '.' || c == '%';
}

// The end of the line of an armour header that may hold any text ("Comment: Ada's key
// <ada@example.test>") when one begins at `at`, a line's start of the body begun at `body`; else
// `at`. The line ends at a line end, plain or escaped in a string.
std::size_t armour_header_end(std::string_view text, std::size_t body, std::size_t at) {
  const bool line_start = at == body || text[at - 1] == '\n' || text[at - 1] == '\r' ||
                          (at >= body + 2 && text[at - 2] == '\\' && (text[at - 1] == 'n' || text[at - 1] == 'r'));
  if (!line_start) return at;
  constexpr std::array<std::string_view, 4> kHeaders = {"Comment: ", "Version: ", "Hash: ", "Charset: "};
  if (std::none_of(kHeaders.begin(), kHeaders.end(),
                   [&](std::string_view h) { return text.compare(at, h.size(), h) == 0; }))
    return at;
  std::size_t end = at;
  while (end < text.size() && text[end] != '\n' && text[end] != '\r' && text[end] != '\\') ++end;
  return end;
}

// The end of the label of a private key's (or an encrypted file's) PEM block begun at `at` ("-----BEGIN ", a label of
// capitals that names a private key, "-----"); 0 when there is none there.
std::size_t private_key_begin_end(std::string_view text, std::size_t at) {
  constexpr std::string_view kBegin = "-----BEGIN ";
  constexpr std::string_view kDashes = "-----";
  constexpr std::size_t kMaxLabel = 40;  // "ENCRYPTED PRIVATE KEY", "PGP PRIVATE KEY BLOCK"...
  std::size_t p = at + kBegin.size();
  while (p < text.size() && p - at - kBegin.size() < kMaxLabel &&
         (is_upper(text[p]) || is_digit(text[p]) || text[p] == ' '))
    ++p;
  const std::string_view label = text.substr(at + kBegin.size(), p - at - kBegin.size());
  // "SECRET KEY": the label of PGP 2's armour and of tools that still write it. An encrypted
  // file's armour ("AGE ENCRYPTED FILE", "PGP MESSAGE") holds the secret it was made to keep.
  constexpr std::array<std::string_view, 4> kSecretLabels = {"PRIVATE KEY", "SECRET KEY", "ENCRYPTED", "PGP MESSAGE"};
  if (text.compare(p, kDashes.size(), kDashes) != 0 ||
      std::none_of(kSecretLabels.begin(), kSecretLabels.end(),
                   [&](std::string_view l) { return label.find(l) != std::string_view::npos; }))
    return 0;
  return p + kDashes.size();
}

// The body of every private key's PEM block in `text`, in order; the lines that begin and end the
// block are no part of it. A block runs to its matching "-----END …-----" line when the next
// END line is that one, else as far as what a body holds goes. Each byte is read a bounded number
// of times: the search for the next block starts where the last one ended, and each END line is
// searched for once.
std::vector<std::pair<std::size_t, std::size_t>> private_key_spans(std::string_view text) {
  constexpr std::string_view kBegin = "-----BEGIN ";
  constexpr std::string_view kEnd = "-----END ";
  constexpr std::string_view kDashes = "-----";
  std::vector<std::pair<std::size_t, std::size_t>> spans;
  std::size_t next_end = 0;  // the first END line at or after the last place looked from
  for (std::size_t at = text.find(kBegin); at != std::string_view::npos; at = text.find(kBegin, at)) {
    const std::size_t body = private_key_begin_end(text, at);
    if (body == 0) {
      at += kBegin.size();
      continue;
    }
    if (next_end != std::string_view::npos && next_end < body) next_end = text.find(kEnd, body);
    const std::string_view label = text.substr(at + kBegin.size(), body - kDashes.size() - at - kBegin.size());
    std::size_t end = body;
    if (next_end != std::string_view::npos && text.compare(next_end + kEnd.size(), label.size(), label) == 0 &&
        text.compare(next_end + kEnd.size() + label.size(), kDashes.size(), kDashes) == 0) {
      end = next_end;
    } else {
      while (end < text.size()) {
        if (const std::size_t header = armour_header_end(text, body, end); header > end) {
          end = header;
          continue;
        }
        if (!is_pem_body_char(text[end]) || text.compare(end, kDashes.size(), kDashes) == 0) break;
        ++end;
      }
    }
    // Backslashes just before a quote escape it: they belong to the text around.
    while (end > body && text[end - 1] == '\\') --end;
    if (end > body) spans.emplace_back(body, end);
    at = std::max(end, body);
  }
  return spans;
}

// `text` with the body of every private key's PEM block replaced by kRedacted.
std::string without_private_keys(std::string_view text) { return mask_spans(text, private_key_spans(text)); }

// Cuts what follows "failed (NNN …): " or "refused the request (NNN …)", the body (or the
// service's message and the body as details) that error texts of refused requests quote;
// `joint` is what goes between the kept text and kBodyRemoved.
std::string_view without_body(std::string_view text, bool& cut, std::string_view& joint) {
  joint = {};
  // A text cut before (the log output's line, queued again) keeps its cut as it is.
  if (text.ends_with(kBodyRemoved)) {
    cut = true;
    return text.substr(0, text.size() - kBodyRemoved.size());
  }
  constexpr std::string_view kMarks[] = {"failed (", "refused the request ("};
  // The earliest cut of either mark: what the text quotes after it goes whole.
  std::size_t keep = std::string_view::npos;
  std::string_view keep_joint;
  for (const std::string_view mark : kMarks) {
    std::size_t close = 0;  // the first ')' at or after the last place looked from
    for (std::size_t at = text.find(mark); at != std::string_view::npos && at < keep; at = text.find(mark, at + 1)) {
      std::size_t p = at + mark.size();
      if (text.size() - p < 3 || !is_digit(text[p]) || !is_digit(text[p + 1]) || !is_digit(text[p + 2])) continue;
      // Each ')' is searched for once, so that many marks before one far ')' stay linear.
      if (close < p) close = text.find(')', p);
      if (close == std::string_view::npos) break;
      const bool quoted = text.substr(close, 3) == "): ";
      // The details of an error text (util/http.hpp's with_details) begin " (details: ".
      const bool detailed = !quoted && text.substr(close + 1, 11) == " (details: ";
      if (!quoted && !detailed) continue;
      if (const std::size_t end = quoted ? close + 3 : close + 1; end < keep) {
        keep = end;
        keep_joint = quoted ? std::string_view() : std::string_view(": ");
      }
      break;
    }
  }
  if (keep != std::string_view::npos) {
    cut = true;
    joint = keep_joint;
    return text.substr(0, keep);
  }
  cut = false;
  return text;
}

}  // namespace

namespace {

// Whether a match of the bearer rule took code for its token: a lone "Bearer" followed by a
// stack ("Bearer\nTypeError: …") or a call ("Bearer getToken()").
bool is_code_after_bearer(std::string_view text, const FormMatch& m) {
  static const std::size_t bearer = [] {
    const auto forms = secret_forms();
    for (std::size_t i = 0; i < forms.size(); ++i)
      if (forms[i].name == "Bearer token") return i;
    return forms.size();
  }();
  if (m.form != bearer) return false;
  if (m.secret_end < text.size() && text[m.secret_end] == '(') return true;
  return stack_at(text, m.secret_begin);
}

// `text` with the secret of every match of the forms replaced by kRedacted; secrets that overlap
// or touch become one.
std::string without_forms(std::string_view text) {
  // The matches a window at a time: a text of secrets end to end never holds them all at once.
  std::vector<std::pair<std::size_t, std::size_t>> spans;
  bool first = true;
  for_each_secret_form(text, [&](std::span<const FormMatch> matches) {
    for (const auto& m : matches) {
      if (is_code_after_bearer(text, m)) continue;
      if (!spans.empty() && m.secret_begin <= spans.back().second)
        spans.back().second = std::max(spans.back().second, m.secret_end);
      else
        spans.emplace_back(m.secret_begin, m.secret_end);
    }
    // The first window's matches tell how many the text may hold: room for them is made once.
    if (first) spans.reserve(spans.size() * (text.size() / kFormWindow + 1));
    first = false;
  });
  return mask_spans(text, spans);
}

}  // namespace

std::string scrub_telemetry_text(std::string_view input) {
  bool cut = false;
  std::string_view joint;
  // The secrets the program holds go first, whatever their form, before a rule could cut one;
  // then the forms of the table, then what names say (a secret's name, then its value).
  const std::string masked = mask_known_secrets(input);
  std::string out = Scrubber(without_forms(without_private_keys(without_body(masked, cut, joint)))).run();
  if (cut) out.append(joint).append(kBodyRemoved);
  return out;
}

std::pair<std::string, std::string> redact_across(std::string_view head, std::string_view tail) {
  const std::string joined = std::string(head) + std::string(tail);
  const std::size_t meet = head.size();
  std::vector<std::pair<std::size_t, std::size_t>> across;  // stretches of `joined` to redact
  for (const auto& [begin, end] : known_secret_spans(joined))
    if (begin < meet && end > meet) across.emplace_back(begin, end);
  // A form or a name's value across the meeting point: neither side alone would match it, whatever
  // side its secret is on. A stack is never part of a value: where the tail begins as one does, a
  // value that ends the message ends there ("api_key: None", then "at f (…)").
  // A value that the message holds whole ("api_key: None") takes nothing of what follows.
  if (!begins_like_a_stack(tail)) {
    for (const auto& m : find_secret_forms(joined))
      if (m.begin < meet && m.end > meet && !is_code_after_bearer(joined, m))
        across.emplace_back(m.secret_begin, m.secret_end);
    for (const auto& [begin, end] : private_key_spans(joined))
      if (begin < meet && end > meet) across.emplace_back(begin, end);
    std::vector<Scrubber::Redaction> redactions;
    (void)Scrubber(joined, &redactions).run();
    for (const auto& r : redactions)
      if (r.match < meet && r.end > meet && !(r.begin < meet && is_literal(joined.substr(r.begin, meet - r.begin))))
        across.emplace_back(r.begin, r.end);
  }
  if (across.empty()) return {std::string(head), std::string(tail)};
  std::sort(across.begin(), across.end());
  // Each side with its share of the stretches replaced; overlapping shares become one.
  auto redacted = [&](std::size_t from, std::size_t to) {
    std::string out;
    std::size_t copied = from;
    for (auto [begin, end] : across) {
      begin = std::clamp(begin, from, to);
      end = std::clamp(end, from, to);
      if (end <= copied) continue;
      if (begin > copied) out.append(joined, copied, begin - copied);
      out.append(kRedacted);
      copied = end;
    }
    out.append(joined, copied, to - copied);
    return out;
  };
  return {redacted(0, meet), redacted(meet, joined.size())};
}

std::string scrubbed_prefix(std::string_view text, std::size_t limit) {
  std::string out = utf8::prefix(scrub_telemetry_text(text), limit);
  // Kept, the mark would tell the second scrub that its whole text was cut before.
  if (out.ends_with(kBodyRemoved)) out.resize(out.size() - kBodyRemoved.size());
  return out;
}

}  // namespace orlo::secrets
