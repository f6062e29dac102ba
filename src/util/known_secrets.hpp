#pragma once
// The secrets the program holds (keys, tokens, webhook secrets), remembered where they are
// stored or loaded, so that the log, the telemetry queue and the feedback trace can mask each
// one by its exact value, whatever its form, as build systems mask theirs.
#include <cstddef>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace orlo {

// Shorter values are not remembered: masking them would take words out of every line.
inline constexpr std::size_t kShortestKnownSecret = 8;
// Longer values are not remembered either: no key or token is that long.
inline constexpr std::size_t kLongestKnownSecret = 64 * 1024;
// The most values remembered; beyond it, the one stored or loaded longest ago is forgotten.
inline constexpr std::size_t kMostKnownSecrets = 512;
inline constexpr std::string_view kKnownSecretMask = "[redacted]";

// Remembers `value` (again: it becomes the most recent). Callable from any thread.
void remember_secret(std::string_view value);

// `text` with every stretch covered by remembered values replaced by kKnownSecretMask; stretches
// that overlap or touch become one mask. Linear in the size of the text; no lock is held while
// the text is read.
std::string mask_known_secrets(std::string_view text);

// The stretches of `text` that remembered values cover, [begin, end), in order and apart.
std::vector<std::pair<std::size_t, std::size_t>> known_secret_spans(std::string_view text);

// For tests: forgets every value.
void forget_known_secrets();

}  // namespace orlo
