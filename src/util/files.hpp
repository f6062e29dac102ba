#pragma once
// Checks on the paths a caller names for the program to write, and the one way such a path is
// opened for writing.
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/types.h>

#include <filesystem>
#include <optional>
#include <string>

#include "util/result.hpp"

namespace orlo {

// A destination the program may write or replace: absent, or an existing regular file. Anything
// else there (a link, a named pipe, a device, a socket, a folder) is refused with a text naming
// the path and what it is, so a write never replaces it or writes through it.
Status check_writable_destination(const std::filesystem::path& path);

// How a path the program was given is opened for writing: never through a link at its end,
// never waiting (a named pipe without a reader fails at once), never as the controlling
// terminal, and never emptied before it is known to be a regular file (ready_for_writing).
inline constexpr int kWriteOpenFlags = O_WRONLY | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC;

// On a descriptor opened with kWriteOpenFlags: refuses what is not a regular file ("it is a
// named pipe, not a regular file"), then empties it when `truncate`. The caller closes it.
Status ready_for_writing(int fd, bool truncate);

// Opens `path` (relative to `dir`, or AT_FDCWD) to write a regular file: an existing one, or a
// new one made with `mode`. Anything else there is refused by its kind without waiting, and
// where it can be seen first, without being opened; nothing is written to it. Error: "it is a
// symbolic link, not a regular file" and the like, or the system's text.
Result<int> open_for_writing(int dir, const std::string& path, bool truncate, mode_t mode);

// What a write that replaces `path` (relative to `dir`) finds there, seen without opening it:
// nothing (nullopt), or the stat of a regular file this user may write. Anything else is
// refused by its kind as open_for_writing refuses it; a file this user may not write, with the
// system's text ("Permission denied (os error 13)").
Result<std::optional<struct stat>> replaceable_file(int dir, const std::string& path);

// Removes `name` in the folder open on `dir` with everything below it; links inside are
// removed, not followed. The first failure ends it, with the system's text.
Status remove_tree_at(int dir, const std::string& name);

}  // namespace orlo
