#include "util/files.hpp"

#include <sys/stat.h>

#include <string>

#include "util/os_error.hpp"

namespace orlo {

Status check_writable_destination(const std::filesystem::path& path) {
  struct stat st {};
  // Absent, or not reachable: the write itself creates the file or says why it cannot.
  if (::lstat(path.c_str(), &st) != 0) return {};
  if (S_ISREG(st.st_mode)) return {};
  return fail(path.string() + " is " + file_kind(st.st_mode) + ", not a regular file: nothing was written");
}

}  // namespace orlo
