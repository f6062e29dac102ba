#include "account/telemetry_scrub.hpp"

#include <algorithm>
#include <array>
#include <string>
#include <utility>
#include <vector>

#include "util/known_secrets.hpp"
#include "util/utf8.hpp"

namespace orlo::account {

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

// The length of the slash at `at`, plain or URL-encoded; 0 when there is none.
std::size_t slash_at(std::string_view text, std::size_t at) {
  if (at < text.size() && text[at] == '/') return 1;
  return escape_is(text, at, "2f") ? 3 : 0;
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
  constexpr std::string_view kEnds = " \t\r\n&,;\"'\\<>()[]{}";
  const std::size_t start = at;
  while (at < text.size() && kEnds.find(text[at]) == std::string_view::npos && !escape_ends_value(text, at)) ++at;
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

NameKind name_kind(std::string_view name) {
  while (!name.empty() && (name.front() == '-' || name.front() == '_')) name.remove_prefix(1);
  while (!name.empty() && (name.back() == '-' || name.back() == '_')) name.remove_suffix(1);
  if (name.empty() || name.size() > 64) return NameKind::kNone;  // no secret's name is that long
  // Most words end in none of these: they are turned away before being split.
  constexpr std::array<std::string_view, 15> kEndings = {"token",  "secret",  "password",      "passwd", "pass",
                                                         "pwd",    "phrase",  "apikey",        "otp",    "key",
                                                         "cookie", "access",  "refresh",       "sig",
                                                         "authorization"};
  bool may_be_secret = false;
  for (auto e : kEndings)
    if (name.size() >= e.size() && equals_ci(name.substr(name.size() - e.size()), e)) may_be_secret = true;
  if (!may_be_secret) return NameKind::kNone;
  std::vector<std::string> words(1);
  for (std::size_t i = 0; i < name.size(); ++i) {
    const char c = name[i];
    if (c == '-' || c == '_') {
      if (!words.back().empty()) words.emplace_back();
      continue;
    }
    const bool starts_word = is_upper(c) && i > 0 && !words.back().empty() &&
                             (is_lower(name[i - 1]) || is_digit(name[i - 1]) ||
                              (is_upper(name[i - 1]) && i + 1 < name.size() && is_lower(name[i + 1])));
    if (starts_word) words.emplace_back();
    words.back() += to_lower(c);
  }
  std::string joined;
  for (const auto& w : words) joined += (joined.empty() ? "" : "_") + w;
  if (joined == "authorization" || joined == "proxy_authorization") return NameKind::kAuthorization;
  if (joined == "cookie" || joined == "set_cookie") return NameKind::kCookie;
  if (joined == "access" || joined == "refresh") return NameKind::kMember;
  if (joined == "key" || joined == "sig") return NameKind::kQueryKey;  // sig: an Azure SAS signature
  constexpr std::array<std::string_view, 9> kSecretWords = {"token", "secret",     "password", "passwd", "pass",
                                                            "pwd",   "passphrase", "apikey",   "otp"};
  constexpr std::array<std::string_view, 11> kKeyKinds = {"api",     "secret",  "private", "access",
                                                          "auth",    "client",  "session", "signing",
                                                          "master",  "encryption", "account"};
  const std::string& last = words.back();
  for (auto w : kSecretWords)
    if (last == w) return NameKind::kSecret;
  if (last == "key" && words.size() > 1)
    for (auto w : kKeyKinds)
      if (words[words.size() - 2] == w) return NameKind::kSecret;
  return NameKind::kNone;
}

// Schemes of the Authorization header that may stand before the credential of another header.
bool is_known_scheme(std::string_view word) {
  constexpr std::array<std::string_view, 14> kSchemes = {
      "basic", "bearer", "digest", "token",  "negotiate",        "ntlm",         "hoba", "mutual",
      "dpop",  "vapid",  "key",    "apikey", "aws4-hmac-sha256", "scram-sha-256"};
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

// Keys of well-known services, recognised by their prefix wherever they stand. `extra` are the
// characters besides letters and digits the rest may hold; shorter rests are ordinary words.
// A key of `exact` length is a word of its own: upper-case letters and digits, as many as
// `min_rest`, and nothing more of the word.
struct KeyFormat {
  std::string_view prefix;
  std::string_view extra;
  std::size_t min_rest;
  bool exact = false;
};
constexpr std::array<KeyFormat, 28> kKeyFormats = {{
    {"AKIA", "", 16, true},    // AWS access key ids, long-term
    {"ASIA", "", 16, true},    // and temporary
    {"sk-", "-_", 16},         // OpenAI, Anthropic (sk-ant-…), sk-proj-…
    {"sk_live_", "", 16},      // Stripe
    {"sk_test_", "", 16},      //
    {"rk_live_", "", 16},      //
    {"rk_test_", "", 16},      //
    {"ghp_", "", 16},          // GitHub
    {"gho_", "", 16},          //
    {"ghu_", "", 16},          //
    {"ghs_", "", 16},          //
    {"ghr_", "", 16},          //
    {"github_pat_", "_", 16},  //
    {"glpat-", "-_", 16},      // GitLab
    {"xoxb-", "-", 10},        // Slack
    {"xoxp-", "-", 10},        //
    {"xoxa-", "-", 10},        //
    {"xoxr-", "-", 10},        //
    {"xoxs-", "-", 10},        //
    {"xoxe-", "-", 10},        //
    {"xapp-", "-", 10},        //
    {"AIza", "-_", 30},        // Google
    {"ya29.", "-_.", 20},      // Google OAuth access tokens
    {"SG.", "-_.", 30},        // SendGrid
    {"hf_", "", 30},           // Hugging Face
    {"npm_", "", 30},          // npm
    {"pypi-", "-_", 32},       // PyPI
    {"glsa_", "_", 30},        // Grafana
}};

// `exact` tells a key of exact length (an AWS access key id).
std::size_t known_key_end(std::string_view text, std::size_t at, bool& exact) {
  for (const auto& f : kKeyFormats) {
    if (text.compare(at, f.prefix.size(), f.prefix) != 0) continue;
    std::size_t end = at + f.prefix.size();
    exact = f.exact;
    if (f.exact) {
      while (end < text.size() && (is_upper(text[end]) || is_digit(text[end]))) ++end;
      if (end - at - f.prefix.size() == f.min_rest && name_end(text, end) == end) return end;
      continue;
    }
    while (end < text.size() && (is_alnum(text[end]) || f.extra.find(text[end]) != std::string_view::npos)) ++end;
    // A key runs on to the end of its word: what follows is no word of its own.
    if (end - at - f.prefix.size() >= f.min_rest) return name_end(text, end);
  }
  return 0;
}

// An AWS secret access key right after its key id, with no name between ("AKIA…:secret",
// "AKIA… secret", a CSV row): {where it starts, where it ends}, or {0, 0}. It is 40 characters of
// base64 without padding.
std::pair<std::size_t, std::size_t> aws_secret_after(std::string_view text, std::size_t at) {
  constexpr std::string_view kSeparators = " \t\r\n:,;|";
  constexpr std::size_t kLength = 40;
  std::size_t p = at;
  if (p < text.size() && (text[p] == '"' || text[p] == '\'')) ++p;
  const std::size_t separators = p;
  while (p < text.size() && p - separators < 4 && kSeparators.find(text[p]) != std::string_view::npos) ++p;
  if (p == separators) return {0, 0};
  if (p < text.size() && (text[p] == '"' || text[p] == '\'')) ++p;
  std::size_t end = p;
  while (end < text.size() && end - p <= kLength && (is_alnum(text[end]) || text[end] == '/' || text[end] == '+'))
    ++end;
  if (end - p != kLength || (end < text.size() && is_token_char(text[end]))) return {0, 0};
  return {p, end};
}

// A word of letters in the form of an ordinary word ("token", "Token"), not a credential's.
bool is_plain_word(std::string_view word) {
  if (word.empty() || word.size() > 24) return false;
  for (std::size_t i = 0; i < word.size(); ++i)
    if (!(i == 0 ? is_alpha(word[i]) : is_lower(word[i]))) return false;
  return true;
}

bool is_literal(std::string_view value) {
  constexpr std::array<std::string_view, 5> kLiterals = {"true", "false", "null", "none", "undefined"};
  for (auto l : kLiterals)
    if (equals_ci(value, l)) return true;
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
      match_ = i_;
      if (is_name_char(c) && at_word_start()) {
        if (json_web_token() || known_key() || slack_webhook() || discord_webhook() || telegram_bot() || bearer() ||
            secret_pair())
          continue;
        copy_to(name_end(text_, i_));  // an ordinary word, taken whole
        continue;
      }
      if (c == ':' && url_password()) continue;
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
  bool redacted_at(std::size_t at) const { return text_.compare(at, kRedacted.size(), kRedacted) == 0; }

  // A JSON Web Token: three base64url parts, the first starting with "eyJ".
  bool json_web_token() {
    if (text_.compare(i_, 3, "eyJ") != 0 || (i_ > 0 && text_[i_ - 1] == '.')) return false;
    std::size_t end = i_;
    int dots = 0;
    for (; end < text_.size() && (is_name_char(text_[end]) || text_[end] == '.'); ++end)
      if (text_[end] == '.') ++dots;
    if (dots < 2) return false;
    redact_to(end);
    return true;
  }

  bool known_key() {
    bool exact = false;
    const std::size_t end = known_key_end(text_, i_, exact);
    if (end == 0) return false;
    redact_to(end);
    if (const auto [secret, secret_end] = exact ? aws_secret_after(text_, end) : std::pair<std::size_t, std::size_t>{};
        secret_end > 0) {
      copy_to(secret);
      redact_to(secret_end);
    }
    return true;
  }

  // From `p`: name characters and slashes (plain or URL-encoded), the rest of a webhook's path.
  std::size_t path_end(std::size_t p) const {
    while (p < text_.size()) {
      if (const std::size_t n = slash_at(text_, p)) {
        p += n;
      } else if (is_name_char(text_[p])) {
        ++p;
      } else {
        break;
      }
    }
    return p;
  }

  // Past the path segment `word` and its slash at `p`; 0 when they are not there.
  std::size_t past_segment(std::size_t p, std::string_view word) const {
    if (!starts_with_ci(text_, p, word) || name_end(text_, p) != p + word.size()) return 0;
    const std::size_t slash = slash_at(text_, p + word.size());
    return slash == 0 ? 0 : p + word.size() + slash;
  }

  // The id and token of a Discord webhook's URL: discord.com/api/webhooks/<id>/<token> (also
  // discordapp.com, an API version after "api").
  bool discord_webhook() {
    std::size_t p = i_;
    for (std::string_view host : {"discordapp.com", "discord.com"})
      if (starts_with_ci(text_, i_, host)) {
        p = i_ + host.size();
        break;
      }
    if (p == i_) return false;
    const std::size_t slash = slash_at(text_, p);
    if (slash == 0 || (p = past_segment(p + slash, "api")) == 0) return false;
    if (p < text_.size() && text_[p] == 'v' && p + 1 < text_.size() && is_digit(text_[p + 1])) {
      const std::size_t version = name_end(text_, p);
      const std::size_t after = slash_at(text_, version);
      if (after == 0) return false;
      p = version + after;
    }
    if ((p = past_segment(p, "webhooks")) == 0) return false;
    const std::size_t end = path_end(p);
    if (end == p) return false;
    copy_to(p);
    redact_to(end);
    return true;
  }

  // The token in a Telegram bot's API path: bot<id>:<token>.
  bool telegram_bot() {
    if (text_.compare(i_, 3, "bot") != 0) return false;
    std::size_t p = i_ + 3;
    while (p < text_.size() && is_digit(text_[p])) ++p;
    if (p - i_ - 3 < 5 || p >= text_.size() || text_[p] != ':') return false;
    const std::size_t end = name_end(text_, p + 1);
    if (end - p - 1 < 30) return false;
    copy_to(i_ + 3);
    redact_to(end);
    return true;
  }

  // The path of a Slack webhook's URL, which is its credential: hooks.slack.com/services/<path>
  // (or workflows/, triggers/), the slashes plain or URL-encoded.
  bool slack_webhook() {
    constexpr std::string_view kHost = "hooks.slack.com";
    if (!starts_with_ci(text_, i_, kHost)) return false;
    std::size_t p = i_ + kHost.size();
    std::size_t slash = slash_at(text_, p);
    if (slash == 0) return false;
    p = name_end(text_, p + slash);  // the kind of hook
    slash = slash_at(text_, p);
    if (slash == 0) return false;
    const std::size_t end = path_end(p + slash);
    if (end == p + slash) return false;
    copy_to(p + slash);
    redact_to(end);
    return true;
  }

  // "Bearer <token>" outside a header, with any blanks or line ends between. An ordinary word
  // after it ("Bearer token", "Bearer undefined") is no credential.
  bool bearer() {
    constexpr std::string_view kWord = "bearer";
    if (!starts_with_ci(text_, i_, kWord) || name_end(text_, i_) != i_ + kWord.size()) return false;
    std::size_t p = i_ + kWord.size();
    for (;;) {
      if (const std::size_t n = blank_at(text_, p)) {
        p += n;
      } else if (p < text_.size() && (text_[p] == '\r' || text_[p] == '\n')) {
        ++p;
      } else {
        break;
      }
    }
    if (p == i_ + kWord.size()) return false;
    if (redacted_at(p)) {
      copy_to(p + kRedacted.size());
      return true;
    }
    const std::size_t end = credential_end(text_, p);
    const std::string_view credential = text_.substr(p, end - p);
    if (end == p || is_plain_word(credential) || is_literal(credential)) return false;
    copy_to(p);
    redact_to(end);
    return true;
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
    if (kind == NameKind::kQueryKey && !equals) return false;
    p = skip_blanks(text_, p);
    if (!equals && kind == NameKind::kSecret) p = yaml_value_start(p);
    // The working folder ("PWD=/home/ada", "Current pwd: ~/x") is a path, not a password.
    const std::string_view name = text_.substr(i_, name_stop - i_);
    if (name.size() >= 3 && equals_ci(name.substr(name.size() - 3), "pwd") && p < text_.size() &&
        (text_[p] == '/' || text_.compare(p, 2, "~/") == 0)) {
      copy_to(plain_value_end(text_, p));
      return true;
    }
    copy_to(p);
    value(kind);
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
  void value(NameKind kind) {
    if (redacted_at(i_)) {
      copy_to(i_ + kRedacted.size());
      return;
    }
    if (const Quote q = quote_at(text_, i_); q.length > 0) {
      const auto [end, closing] = quoted_end(text_, i_ + q.length, q);
      copy_to(i_ + q.length);
      if (kind != NameKind::kCookie) copy_to(after_scheme(kind, end));
      redact_to(end);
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
      redact_to(authorization_end(i_));
      return;
    }
    const std::size_t end = plain_value_end(text_, i_);
    if (is_literal(text_.substr(i_, end - i_))) {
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

  // The password of a URL: scheme://user:password@host. The user and the password hold only the
  // characters a URL allows there (no '[', so that a redacted password is not read again as one).
  bool url_password() {
    if (text_.compare(i_, 3, "://") != 0) return false;
    constexpr std::string_view kUserInfo = "-._~%!$&'()*+,;=:";
    std::size_t p = i_ + 3;
    std::size_t colon = std::string_view::npos;
    for (; p < text_.size() && (is_alnum(text_[p]) || kUserInfo.find(text_[p]) != std::string_view::npos); ++p)
      if (text_[p] == ':' && colon == std::string_view::npos) colon = p;
    if (p >= text_.size() || text_[p] != '@' || colon == std::string_view::npos || p == colon + 1) return false;
    copy_to(i_ + 3);
    const std::string_view user = text_.substr(i_, colon - i_);
    for (std::size_t q = 0; q < user.size(); ++q)
      if (quote_at(user, q).length > 0) {
        redact_to(p);  // a quote would begin a value that runs on past the user: all of it goes
        return true;
      }
    // The user may be a token itself ("https://ghp_…:x-oauth-basic@github.com").
    out_.append(Scrubber(user).run());
    i_ = colon;
    copy_to(colon + 1);
    redact_to(p);
    return true;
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

// The end of the label of a private key's PEM block begun at `at` ("-----BEGIN ", a label of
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
  if (text.compare(p, kDashes.size(), kDashes) != 0 || label.find("PRIVATE KEY") == std::string_view::npos) return 0;
  return p + kDashes.size();
}

// `text` with the body of every private key's PEM block replaced by kRedacted; the lines that
// begin and end the block stay. A block runs to its matching "-----END …-----" line when the next
// END line is that one, else as far as what a body holds goes. Each byte is read a bounded number
// of times: the search for the next block starts where the last one ended, and each END line is
// searched for once.
std::string without_private_keys(std::string_view text) {
  constexpr std::string_view kBegin = "-----BEGIN ";
  constexpr std::string_view kEnd = "-----END ";
  constexpr std::string_view kDashes = "-----";
  std::string out;
  std::size_t copied = 0;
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
      while (end < text.size() && is_pem_body_char(text[end]) && text.compare(end, kDashes.size(), kDashes) != 0)
        ++end;
    }
    // Backslashes just before a quote escape it: they belong to the text around.
    while (end > body && text[end - 1] == '\\') --end;
    out.append(text.substr(copied, body - copied));
    if (end > body) out.append(kRedacted);
    copied = at = end;
  }
  if (copied == 0) return std::string(text);
  out.append(text.substr(copied));
  return out;
}

// Cuts what follows "failed (NNN …): ", the body that error texts of refused requests quote.
std::string_view without_body(std::string_view text, bool& cut) {
  // A text cut before (the log output's line, queued again) keeps its cut as it is.
  if (text.ends_with(kBodyRemoved)) {
    cut = true;
    return text.substr(0, text.size() - kBodyRemoved.size());
  }
  constexpr std::string_view kMark = "failed (";
  std::size_t close = 0;  // the first ')' at or after the last place looked from
  for (std::size_t at = text.find(kMark); at != std::string_view::npos; at = text.find(kMark, at + 1)) {
    std::size_t p = at + kMark.size();
    if (text.size() - p < 3 || !is_digit(text[p]) || !is_digit(text[p + 1]) || !is_digit(text[p + 2])) continue;
    // Each ')' is searched for once, so that many marks before one far ')' stay linear.
    if (close < p) close = text.find(')', p);
    if (close == std::string_view::npos) break;
    if (text.substr(close, 3) != "): ") continue;
    cut = true;
    return text.substr(0, close + 3);
  }
  cut = false;
  return text;
}

}  // namespace

std::string scrub_telemetry_text(std::string_view input) {
  bool cut = false;
  // The secrets the program holds go first, whatever their form, before a rule could cut one.
  const std::string masked = mask_known_secrets(input);
  std::string out = Scrubber(without_private_keys(without_body(masked, cut))).run();
  if (cut) out.append(kBodyRemoved);
  return out;
}

std::pair<std::string, std::string> redact_across(std::string_view head, std::string_view tail) {
  const std::string joined = std::string(head) + std::string(tail);
  const std::size_t meet = head.size();
  std::vector<std::pair<std::size_t, std::size_t>> across;  // stretches of `joined` to redact
  for (const auto& [begin, end] : known_secret_spans(joined))
    if (begin < meet && end > meet) across.emplace_back(begin, end);
  std::vector<Scrubber::Redaction> redactions;
  (void)Scrubber(joined, &redactions).run();
  for (const auto& r : redactions)
    if (r.match < meet && r.end > meet) across.emplace_back(r.begin, r.end);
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

}  // namespace orlo::account
