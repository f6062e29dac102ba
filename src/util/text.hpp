#pragma once
// Small text helpers shared by every subsystem.
#include <string>

namespace orlo {

// A new UUID version 4: lower-case hexadecimal with hyphens.
std::string uuid_v4();

}  // namespace orlo
