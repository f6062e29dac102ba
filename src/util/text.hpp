#pragma once
// Small text helpers shared by every subsystem.
#include <string>
#include <string_view>

namespace orlo {

// A new UUID version 4: lower-case hexadecimal with hyphens.
std::string uuid_v4();

// `text` without ASCII white space (space, \t, \n, \v, \f, \r) at either end.
std::string_view trim_ascii_space(std::string_view text);

}  // namespace orlo
