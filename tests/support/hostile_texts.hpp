#pragma once
// Messages made to slow a scan of secrets down: a lead, then a unit repeated to the size wanted.
// A scan that reads any part of them again and again takes seconds on megabytes; a linear one
// takes what plain text of that size takes.
#include <random>
#include <string>
#include <string_view>
#include <vector>

#include "support/fake_secrets.hpp"

namespace orlo::testing {

struct HostileText {
  std::string_view name, lead, unit;
  bool dense = false;  // a secret of a byte or two in every unit of 8 to 10: each is found and replaced
  std::string (*make)(std::size_t size) = nullptr;  // a text made otherwise than of its unit
};

inline constexpr std::string_view kProse = "The export finished; 12 rows were written to the report at 10:42. ";

// Prose of `size` bytes with one fake of every form of the table, spread evenly through it (so
// that each form is found once, far from the others), or every form end to end (so that every
// window of the search holds all of them).
inline std::string every_form_in_prose(std::size_t size) {
  std::mt19937 rng(3);
  const auto forms = secrets::secret_forms();
  std::string out;
  out.reserve(size + 4096);
  for (std::size_t i = 0; i < forms.size(); ++i) {
    while (out.size() < (i + 1) * size / (forms.size() + 1)) out += kProse;
    out += make_fake(forms[i].example, rng).text + " ";
  }
  while (out.size() < size) out += kProse;
  return out;
}
inline std::string every_form_end_to_end(std::size_t size) {
  std::mt19937 rng(4);
  std::string out;
  out.reserve(size + 65536);
  while (out.size() < size) out += every_form_once(rng);
  return out;
}

// Keys of no known form made at run time, each after a word that names a secret, end to end:
// each is told random and masked by what follows its name.
inline std::string random_keys_after_names(std::size_t size) {
  std::mt19937 rng(5);
  constexpr std::string_view kNames[] = {"api key ", "the secret key is ", "access_token ", "MY_PAT=", "key="};
  const std::string_view chars = fake_alphabet('a');
  std::string out;
  out.reserve(size + 64);
  for (std::size_t n = 0; out.size() < size; ++n) {
    out += kNames[n % std::size(kNames)];
    for (int i = 0; i < 32; ++i) out += chars[rng() % chars.size()];
    out += ' ';
  }
  return out;
}

inline const std::vector<HostileText>& hostile_texts() {
  static const std::vector<HostileText> texts = {
      {"plain text", "", kProse},
      {"a URL's user info without its @", "https://", "user:pass"},
      {"scheme and user info repeated", "", "://x:y"},
      {"Slack's webhook host repeated", "", "hooks.slack.com/"},
      {"a quoted status without its )", "", "failed (123"},
      {"a bot's id without its token", "", "bot12345:"},
      {"Bearer repeated", "", "Bearer"},
      {"Bearer and a blank repeated", "", "Bearer "},
      {"a name and its colon repeated", "", "\"token\" :"},
      {"escaped quotes", "\"password\": \"", "\\\\"},
      {"a private key's first line repeated", "", "-----BEGIN PRIVATE KEY-----"},
      {"key prefixes repeated", "", "sk-ghp_xoxb-AKIA"},
      {"a query's names repeated", "?", "code=&sig=&X-Amz-Signature=&"},
      {"JSON Web Token parts", "", "eyJ."},
      {"percent escapes", "", "%20%3A%22"},
      {"words that name secrets, and words between", "", "the secret key is token_id access "},
      // Secrets of their real lengths, one after the other.
      {"GitHub tokens end to end", "", "ghp_FAKEfakeFAKEfakeFAKEfakeFAKEfake0123 "},
      {"bearer tokens end to end", "", "Authorization: Bearer FAKEfakeFAKEfake.FAKEfake0123456789\n"},
      {"URL passwords end to end", "", "https://deploy:FAKEfake0123@git.example.test "},
      {"query codes end to end", "", "?code=FAKE0fakeFAKE1fakeFAKE2&"},
      {"passwords by name end to end", "", "password=FAKEfake0123 "},
      {"random keys after their names end to end", "", "", false, random_keys_after_names},
      {"one secret of each form in prose", "", "", false, every_form_in_prose},
      // Every window of the search holds every form: each is tried where it stands.
      {"every form end to end", "", "", false, every_form_end_to_end},
      // Secrets of one or two bytes, one after the other: what each match costs counts.
      {"query codes one after the other", "", "?code=x&", true},
      {"bearer tokens one after the other", "", "Bearer x1 ", true},
      {"URL passwords one after the other", "", "a://u:p@h ", true},
      {"names and values one after the other", "", "token=x ", true},
  };
  return texts;
}

inline std::string hostile_text(const HostileText& h, std::size_t size) {
  if (h.make) return h.make(size);
  std::string out(h.lead);
  out.reserve(size + h.unit.size());
  while (out.size() < size) out += h.unit;
  return out;
}

}  // namespace orlo::testing
