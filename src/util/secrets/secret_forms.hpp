#pragma once
// The forms in which secrets of outside services are written, as one table of rules, and the
// search for them. Each rule is a pattern of RE2, whose automaton reads a text in time linear in
// its size whatever the text holds; all rules are searched for at once.
//
// To add a form: add a row to the table in form_table.cpp (its name, what stands before the
// secret, the secret, what must follow it, the shortest secret taken, and an example that the
// tests build a fake value from); the tests pick it up from the table.
#include <cstddef>
#include <functional>
#include <span>
#include <string_view>
#include <vector>

namespace orlo::secrets {

struct SecretForm {
  // The service and the kind of credential.
  std::string_view name;
  // What stands before the secret and is kept (a host, a parameter's name, a key id); an RE2
  // pattern, empty for a secret that stands alone. Its longest match from where the rule's
  // match begins is where the secret begins.
  std::string_view lead;
  // The secret itself, which is redacted: an RE2 pattern.
  std::string_view secret;
  // Text that must follow the secret and is kept ("@" after the password of a URL).
  std::string_view tail;
  // A secret shorter than this is left as it is: the form's prefix with a few letters after it
  // is a word of ordinary text ("sk-learn", "key-value").
  std::size_t shortest;
  // The form written out, for the tests and the docs: `%` followed by a count and a class stands
  // for that many characters of the secret (a: letters and digits, h: lower-case hex, H:
  // upper-case hex, U: capitals and digits, l: lower-case letters and digits, L: lower-case letters, d: digits, u:
  // base64url, b: base64, B: base58; w: that many words of lower-case letters), `#` the same
  // for characters around it that are kept (an account's id); `%%` and `##` are the characters
  // themselves.
  std::string_view example;
};

std::span<const SecretForm> secret_forms();

// The rules are looked for in windows of the text of this many bytes, each overlapping the next
// by kFormWindowOverlap. A match that runs on past its window is taken whole; but a rule that
// needs more than the overlap before it can match at all (a JSON Web Token longer than 8 KiB,
// user info longer than that before its `@`) is missed where it begins within that distance of
// a window's end. What is sent or written keeps far less of a text (500 characters of an upload,
// 4,000 bytes of a log line), all inside the first window.
inline constexpr std::size_t kFormWindow = 32 << 10;
inline constexpr std::size_t kFormWindowOverlap = 8 << 10;

// One match of a rule: [begin, end) is the whole match, [secret_begin, secret_end) its secret.
struct FormMatch {
  std::size_t begin, secret_begin, secret_end, end;
  std::size_t form;  // index into secret_forms()
};

// Every match of every rule in `text`, ordered by where its secret begins; matches of different
// rules may overlap (a key inside a URL's user info, and the URL's password).
std::vector<FormMatch> find_secret_forms(std::string_view text);

// The same matches handed to `take` a window at a time, each batch in order of where the secrets
// begin and after those before it: a text of many holds no more than a window's at once.
void for_each_secret_form(std::string_view text, const std::function<void(std::span<const FormMatch>)>& take);

}  // namespace orlo::secrets
