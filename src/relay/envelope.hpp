#pragma once
// Sealed relay payloads: AES-256-GCM under the user's payload key with a fresh 12-byte nonce,
// no associated data and the full 16-byte tag, carried as the padded base64 text of
// nonce ‖ ciphertext ‖ tag.
#include <optional>
#include <string>
#include <string_view>

#include "relay/state.hpp"
#include "util/result.hpp"

namespace orlo::relay {

inline constexpr std::size_t kNonceBytes = 12;
inline constexpr std::size_t kTagBytes = 16;

// `count` bytes from the operating system's cryptographic random source. Error when the
// source fails: nothing weaker stands in for it.
Result<std::string> random_bytes(std::size_t count);

// The ciphertext of `plaintext` followed by the tag.
Result<std::string> aes256gcm_seal(const PayloadKey& key, std::string_view nonce, std::string_view plaintext);
// The plaintext of ciphertext ‖ tag, or nothing when it is too short or the tag does not match.
std::optional<std::string> aes256gcm_open(const PayloadKey& key, std::string_view nonce, std::string_view sealed);

// An envelope's text (or plaintext, once opened) and the nonce it was sealed under.
struct Envelope {
  std::string text;
  std::string nonce;
};

// `plaintext` sealed under a fresh nonce.
Result<Envelope> seal_envelope(const PayloadKey& key, std::string_view plaintext);
// `plaintext` sealed under `nonce`, which must be fresh and kNonceBytes long.
Result<Envelope> seal_envelope(const PayloadKey& key, std::string_view plaintext, std::string nonce);
// The plaintext of an envelope text and its nonce, or nothing when the text is not one sealed
// under `key`.
std::optional<Envelope> open_envelope(const PayloadKey& key, std::string_view envelope);

// The envelope text of `plaintext`, sealed under a fresh nonce.
Result<std::string> seal_payload(const PayloadKey& key, std::string_view plaintext);
// The plaintext of an envelope text, or nothing when the text is not one sealed under `key`.
std::optional<std::string> open_payload(const PayloadKey& key, std::string_view envelope);

}  // namespace orlo::relay
