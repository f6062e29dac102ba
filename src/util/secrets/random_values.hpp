#pragma once
// The generic rule of the scrub (util/secrets/telemetry_scrub.hpp): a value that reads as made at
// random after a word that names a secret, whatever the service it belongs to.
#include <cstddef>
#include <optional>
#include <string_view>
#include <utility>

namespace orlo::secrets::scan {

// Whether a name holds a word that names a secret (secret, token, pass, key, credential, auth …).
bool names_a_secret(std::string_view name);

// Whether a value reads as made at random, as keys and tokens are, rather than as a word, a name
// of code, a number, a version, a path or a date.
bool looks_random(std::string_view v);

// Whether a value, or a part of it between '-', '_' and '.', reads as random.
bool looks_random_in_parts(std::string_view v);

// Where the words that names_a_secret looks for stand in the names of a text, found as a scan
// goes forward: each byte of a name asked about is looked at once (a bit for its pair of letters),
// and a word that holds none is turned away without being read again.
class SecretWords {
 public:
  explicit SecretWords(std::string_view text) : text_(text) {}
  // Whether one of the words begins in [from, to). `from` never goes back from one call to the next.
  bool any_in(std::size_t from, std::size_t to);
  // Whether the word any_in found last is one of them but "pat" (which names a secret only as a
  // name's last word).
  bool found_other_than_pat() const { return found_ && !pat_; }

 private:
  std::string_view text_;
  std::size_t scanned_ = 0;  // every word that begins before this, in a name asked about, is known
  std::size_t next_ = 0;     // the last word found
  bool found_ = false;       // next_ is one
  bool pat_ = false;         // the word at next_ is "pat"
};

// The stretch {begin, end} of a random value after the name that begins at `at` and ends at
// `name_stop`, when that name names a secret; none else. `words` is the text's, asked in order.
std::optional<std::pair<std::size_t, std::size_t>> random_value_after_name(std::string_view text, std::size_t at,
                                                                           std::size_t name_stop, SecretWords& words);

}  // namespace orlo::secrets::scan
