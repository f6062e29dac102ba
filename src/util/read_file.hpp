#pragma once
// The one loop that reads a whole file.
#include <filesystem>
#include <string>

#include "util/result.hpp"

namespace orlo {

// Every byte of the file at `path`, again after EINTR. The error is the system's text in the
// form "No such file or directory (os error 2)"; the caller words its own message around it.
Result<std::string> read_whole_file(const std::filesystem::path& path);

}  // namespace orlo
