/*
 * Turns numbers from system calls into words for messages, with the system's own text kept except
 * where a missing call needs advice first.
 */
#include "util/os_error.hpp"

#include <sys/stat.h>

#include <cerrno>
#include <cstring>

#include "util/http.hpp"

namespace orlo {

std::string error_words(int err) {
  // The system's own words for a missing call say nothing a person can act on.
  if (err == ENOSYS)
    return http::with_details(
        "the system does not offer an operation the program needs here: the folder may be on a file system "
        "that lacks it (FAT, a network or FUSE mount) or a sandbox may refuse it; use a folder on another "
        "file system, or run the program outside the sandbox",
        std::string(std::strerror(err)) + " (os error " + std::to_string(err) + ")");
  return std::strerror(err);
}

std::string os_error(int err) {
  // `error_words` already puts the number in the details for ENOSYS, so adding it below would give
  // it twice.
  if (err == ENOSYS) return error_words(err);
  return std::string(std::strerror(err)) + " (os error " + std::to_string(err) + ")";
}

std::string signal_name(int sig) {
  // Null for a number without a short name, such as 0, which then comes back as "0".
  if (const char* name = ::sigabbrev_np(sig)) return name;
  return std::to_string(sig);
}

// The texts carry their article so that they fit after "it is" in `ReadFault::text`.
const char* file_kind(mode_t mode) {
  if (S_ISREG(mode)) return "a regular file";
  if (S_ISLNK(mode)) return "a symbolic link";
  if (S_ISFIFO(mode)) return "a named pipe";
  if (S_ISCHR(mode) || S_ISBLK(mode)) return "a device";
  if (S_ISSOCK(mode)) return "a socket";
  if (S_ISDIR(mode)) return "a folder";
  return "a special file";
}

}  // namespace orlo
