#pragma once
// Standard base64 (RFC 4648 alphabet with "+" and "/", "=" padding): the encoder, and a strict
// decoder that accepts only the canonical text of some bytes.
#include <string>
#include <string_view>

#include "util/result.hpp"

namespace orlo {

// The padded base64 text of `bytes`.
std::string base64_encode(std::string_view bytes);

// The bytes of a canonical padded base64 text. No white space, padding exactly as the encoder
// writes it, and the unused bits of the last symbol zero. Errors:
// "Invalid symbol {byte}, offset {index}." — a byte outside the alphabet or a misplaced "=";
// "Invalid input length: {symbols}" — that many symbols cannot end a base64 text;
// "Invalid last symbol {byte}, offset {index}." — the last symbol has bits beyond the data;
// "Invalid padding" — padding missing, superfluous or not canonical.
Result<std::string> base64_decode(std::string_view text);

}  // namespace orlo
