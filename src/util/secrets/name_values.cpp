#include "util/secrets/name_values.hpp"

#include <algorithm>
#include <array>
#include <utility>

#include "util/secrets/random_values.hpp"
#include "util/secrets/scan_text.hpp"
#include "util/secrets/stack_start.hpp"
#include "util/secrets/telemetry_scrub.hpp"

namespace orlo::secrets::scan {

namespace {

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
  static constexpr std::array<std::string_view, 10> kForms = {"base", "data",    "value", "b64", "base64",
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
  static constexpr std::array<std::string_view, 26> kEndings = {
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
  static constexpr std::array<std::string_view, 9> kSecretWords = {"token", "secret",     "password", "passwd", "pass",
                                                                   "pwd",   "passphrase", "apikey",   "otp"};
  static constexpr std::array<std::string_view, 24> kKeyKinds = {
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

// Schemes of the Authorization header that may stand before the credential of another header.
bool is_known_scheme(std::string_view word) {
  static constexpr std::array<std::string_view, 14> kSchemes = {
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

}  // namespace

bool is_literal(std::string_view value) {
  static constexpr std::array<std::string_view, 5> kLiterals = {"true", "false", "null", "none", "undefined"};
  if (value.size() < 4 || value.size() > 9) return false;  // the shortest and longest of them
  for (auto l : kLiterals)
    if (equals_ci(value, l)) return true;
  return false;
}

namespace {

// One pass over the text. A step that matches copies or replaces what it read and moves past
// it; one that does not reads no further than the word, blanks or value it tried. Each byte is
// so read a bounded number of times and the time stays linear whatever the text.
class Scrubber {
 public:
  explicit Scrubber(std::string_view text, std::vector<Redaction>* redactions)
      : text_(text), redactions_(redactions), words_(text) {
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
        const std::size_t name_stop = name_end(text_, i_);
        if (secret_pair(name_stop) || random_after_name(name_stop)) continue;
        copy_to(name_stop);  // an ordinary word, taken whole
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
  bool secret_pair(std::size_t name_stop) {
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
      if (p < text_.size() && text_[p] == '=') return false;  // a comparison: "t.password===t.confirm"
      if (p < text_.size() && text_[p] == '>') ++p;           // "name" => "value"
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
    static constexpr std::array<std::string_view, 7> kKeywords = {"void",     "this",  "new",      "typeof",
                                                                  "function", "await", "arguments"};
    return in_script && (chain.size() <= 2 || std::find(kKeywords.begin(), kKeywords.end(), chain) != kKeywords.end());
  }

  // A random value after a word that names a secret (util/secrets/random_values.hpp).
  bool random_after_name(std::size_t name_stop) {
    const auto span = random_value_after_name(text_, i_, name_stop, words_);
    if (!span) return false;
    copy_to(span->first);
    redact_to(span->second);
    return true;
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
      // A scheme alone holds no credential: a script joins one to it ("Authorization:"Bearer "+a").
      if (kind != NameKind::kCookie && is_scheme_alone(end)) {
        copy_to(end + closing);
        return;
      }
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

  // Whether [i_, end) is a known scheme and blanks, or nothing but that scheme.
  bool is_scheme_alone(std::size_t end) const {
    std::size_t w = i_;
    while (w < end && (is_alnum(text_[w]) || text_[w] == '-')) ++w;
    return w > i_ && is_known_scheme(text_.substr(i_, w - i_)) && skip_blanks(text_.substr(0, end), w) == end;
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
  SecretWords words_;
};

}  // namespace

std::string without_named_values(std::string_view text, std::vector<Redaction>* redactions) {
  return Scrubber(text, redactions).run();
}

}  // namespace orlo::secrets::scan
