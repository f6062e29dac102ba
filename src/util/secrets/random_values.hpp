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

// The stretch {begin, end} of a random value after the name that begins at `at` and ends at
// `name_stop`, when that name names a secret; none else.
std::optional<std::pair<std::size_t, std::size_t>> random_value_after_name(std::string_view text, std::size_t at,
                                                                           std::size_t name_stop);

}  // namespace orlo::secrets::scan
