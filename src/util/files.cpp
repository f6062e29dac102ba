#include "util/files.hpp"

#include <sys/stat.h>

#include <string>

namespace orlo {

const char* file_kind(mode_t mode) {
  if (S_ISLNK(mode)) return "a symbolic link";
  if (S_ISFIFO(mode)) return "a named pipe";
  if (S_ISCHR(mode) || S_ISBLK(mode)) return "a device";
  if (S_ISSOCK(mode)) return "a socket";
  if (S_ISDIR(mode)) return "a folder";
  return "a special file";
}

Status check_writable_destination(const std::filesystem::path& path) {
  struct stat st {};
  // Absent, or not reachable: the write itself creates the file or says why it cannot.
  if (::lstat(path.c_str(), &st) != 0) return {};
  if (S_ISREG(st.st_mode)) return {};
  return fail(path.string() + " is " + file_kind(st.st_mode) + ", not a regular file: nothing was written");
}

}  // namespace orlo
