#pragma once
// Checks on the paths a caller names for the program to write.
#include <filesystem>

#include "util/result.hpp"

namespace orlo {

// A destination the program may write or replace: absent, or an existing regular file. Anything
// else there (a link, a named pipe, a device, a socket, a folder) is refused with a text naming
// the path and what it is, so a write never replaces it or writes through it.
Status check_writable_destination(const std::filesystem::path& path);

}  // namespace orlo
