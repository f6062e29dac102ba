#pragma once
// The user's 32-byte key for sealed relay payloads.
#include <array>
#include <cstdint>

namespace orlo::relay {

using PayloadKey = std::array<std::uint8_t, 32>;

}  // namespace orlo::relay
