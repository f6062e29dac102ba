#pragma once
// SHA-256 of a byte string as lower-case hexadecimal, for checking downloads against pinned digests.
#include <string>
#include <string_view>

namespace orlo {

std::string sha256_hex(std::string_view bytes);

}  // namespace orlo
