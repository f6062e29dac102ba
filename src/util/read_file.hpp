#pragma once
// The one loop that reads a whole file.
#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>

#include "util/result.hpp"

namespace orlo {

// Every byte of the file at `path`, again after EINTR. The error is the system's text in the
// form "No such file or directory (os error 2)"; the caller words its own message around it.
Result<std::string> read_whole_file(const std::filesystem::path& path);

// Reads the open `fd` to its end, again after EINTR, but stops once more than `limit` bytes have
// come: the caller tells an over-long file by a size over `limit`. On a read error, nothing and
// the error number in `err`. The caller opens and closes `fd`.
std::optional<std::string> read_fd_to_end(int fd, std::size_t limit, int& err);

}  // namespace orlo
