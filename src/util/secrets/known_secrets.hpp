#pragma once
// The secrets the program holds (keys, tokens, webhook secrets), remembered where they are
// stored or loaded and learnt from the credential store at start, so that the log, the
// telemetry queue and the feedback trace can mask each one by its value, whatever its form, as
// build systems mask theirs: as it is, in any case of its letters, percent-encoded, JSON-escaped
// and in base64.
#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace orlo {

// Shorter values are not remembered: masking them would take words out of every line.
inline constexpr std::size_t kShortestKnownSecret = 8;
// Longer values are not remembered either: no key or token is that long.
inline constexpr std::size_t kLongestKnownSecret = 64 * 1024;
// Values the program no longer holds (replaced or deleted from the credential store) stay
// masked too, the most recent this many of them: a line may still quote one.
inline constexpr std::size_t kMostFormerSecrets = 512;
inline constexpr std::string_view kKnownSecretMask = "[redacted]";

// Remembers `value` for the rest of the run (a webhook's secret, the relay's key, a secret of
// the build). Callable from any thread; once it returns, every text masked is masked of it.
void remember_secret(std::string_view value);
// The same for many values at once, with one rebuild of the masks.
void remember_secrets(const std::vector<std::string>& values);

// Remembers `value` as the one the credential store holds under `entry`; the value it held
// before becomes a former one.
void remember_stored_secret(std::string_view entry, std::string_view value);
// The same for many entries at once, with one rebuild of the masks.
void remember_stored_secrets(const std::vector<std::pair<std::string, std::string>>& entries);
// The entry was deleted: its value becomes a former one.
void forget_stored_secret(std::string_view entry);

// `text` with every stretch covered by remembered values replaced by kKnownSecretMask; stretches
// that overlap or touch become one mask. Linear in the size of the text; it never waits for the
// masks to be rebuilt when a value is remembered.
std::string mask_known_secrets(std::string_view text);

// `text` with each of `spans` ([begin, end), in order and apart) replaced by kKnownSecretMask.
std::string mask_spans(std::string_view text, const std::vector<std::pair<std::size_t, std::size_t>>& spans);

// The stretches of `text` that remembered values cover, [begin, end), in order and apart.
std::vector<std::pair<std::size_t, std::size_t>> known_secret_spans(std::string_view text);

// Whether the secrets stored before this run are known yet. From `begin_learning_secrets` until
// its `end_learning_secrets` (the last one's, when several run) they are not, and the log output
// holds its lines; `hook` (one, the log output's) is called when they are.
bool secrets_learnt();
void begin_learning_secrets();
void end_learning_secrets();
void on_secrets_learnt(std::function<void()> hook);
// Calls `fn` once, when the secrets are learnt (at once, on this thread, when they are already):
// for a wait that would otherwise look again and again.
void when_secrets_learnt(std::function<void()> fn);

// What the masks take: the bytes of the matchers in use, and how many times the one of every
// value was built (a new value usually rebuilds only a small one of the values since).
struct KnownSecretsMatcherStats {
  std::size_t bytes = 0;
  std::uint64_t whole_builds = 0;
};
KnownSecretsMatcherStats known_secrets_matcher_stats();

// For tests: forgets every value.
void forget_known_secrets();

}  // namespace orlo
