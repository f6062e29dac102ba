#include "util/files.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string>

#include "util/os_error.hpp"

namespace orlo {

namespace {

std::string not_regular(mode_t mode) { return std::string("it is ") + file_kind(mode) + ", not a regular file"; }

}  // namespace

Status check_writable_destination(const std::filesystem::path& path) {
  struct stat st {};
  // Absent, or not reachable: the write itself creates the file or says why it cannot.
  if (::lstat(path.c_str(), &st) != 0) return {};
  if (S_ISREG(st.st_mode)) return {};
  return fail(path.string() + " is " + file_kind(st.st_mode) + ", not a regular file: nothing was written");
}

Status ready_for_writing(int fd, bool truncate) {
  struct stat st {};
  if (::fstat(fd, &st) != 0) return fail(os_error(errno));
  if (!S_ISREG(st.st_mode)) return fail(not_regular(st.st_mode));
  if (truncate && ::ftruncate(fd, 0) != 0) return fail(os_error(errno));
  return {};
}

Result<int> open_for_writing(int dir, const std::string& path, bool truncate, mode_t mode) {
  struct stat st {};
  if (::fstatat(dir, path.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 && !S_ISREG(st.st_mode))
    return fail(not_regular(st.st_mode));
  const int fd = ::openat(dir, path.c_str(), kWriteOpenFlags, mode);
  if (fd < 0) {
    const int err = errno;
    // Put there after the look above: said by its kind too.
    if ((err == ELOOP || err == ENXIO) && ::fstatat(dir, path.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 &&
        !S_ISREG(st.st_mode))
      return fail(not_regular(st.st_mode));
    return fail(os_error(err));
  }
  if (Status ready = ready_for_writing(fd, truncate); !ready) {
    ::close(fd);
    return std::move(ready).take_error();
  }
  return fd;
}

Result<std::optional<struct stat>> replaceable_file(int dir, const std::string& path) {
  struct stat st {};
  if (::fstatat(dir, path.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
    if (errno == ENOENT) return std::optional<struct stat>();
    return fail(os_error(errno));
  }
  if (!S_ISREG(st.st_mode)) return fail(not_regular(st.st_mode));
  if (::faccessat(dir, path.c_str(), W_OK, AT_EACCESS | AT_SYMLINK_NOFOLLOW) != 0) return fail(os_error(errno));
  return std::optional<struct stat>(st);
}

}  // namespace orlo
