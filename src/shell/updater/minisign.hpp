#pragma once
// Verification of minisign signatures with libsodium's Ed25519: the legacy "Ed" form (the
// signature covers the bytes) and the prehashed "ED" form (it covers their BLAKE2b-512
// hash), the key id check, and the signature over the trusted comment.
#include <array>
#include <cstdint>
#include <string>
#include <string_view>

#include "util/result.hpp"

namespace orlo::shell::updater {

struct PublicKey {
  std::array<uint8_t, 8> key_id{};
  std::array<uint8_t, 32> key{};
};

// Decodes standard base64 (whitespace ignored); an error for anything else.
Result<std::string> base64_decode(std::string_view text);

// The two-line public-key text ("untrusted comment: …", then the key in base64), or the key
// line alone.
Result<PublicKey> parse_public_key(std::string_view text);
// As the update settings hold it: base64 of the two-line text.
Result<PublicKey> parse_public_key_base64(std::string_view base64_text);

// Checks `data` against the .minisig file text `signature_text`. Returns the trusted comment.
Result<std::string> verify(const PublicKey& key, std::string_view data, std::string_view signature_text);
// As verify(), for the whole file open at `fd`: a prehashed signature reads it a block at a
// time; a legacy one covers the bytes themselves, which are then mapped into memory.
Result<std::string> verify_file(const PublicKey& key, int fd, std::string_view signature_text);

// Key ids are shown as minisign shows them: upper-case hex of the id read as a little-endian
// 64-bit number.
std::string key_id_text(const std::array<uint8_t, 8>& id);

}  // namespace orlo::shell::updater
