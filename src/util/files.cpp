/*
 * Looks at what kind of thing stands at a path before it is written, replaced or removed. A look
 * by name can be out of date by the time of the open, so open_for_writing looks by name first,
 * then passes the open descriptor to ready_for_writing, which judges the file really opened and
 * truncates only after that.
 */
#include "util/files.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string>
#include <vector>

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
    // Kept first, as the fstatat below can change errno. O_NOFOLLOW turns a link into ELOOP, and
    // O_NONBLOCK turns a pipe without a reader into ENXIO.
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
    // Only ENOENT means that nothing is there; any other error, such as EACCES, leaves that
    // unknown and is a failure.
    if (errno == ENOENT) return std::optional<struct stat>();
    return fail(os_error(errno));
  }
  if (!S_ISREG(st.st_mode)) return fail(not_regular(st.st_mode));
  if (::faccessat(dir, path.c_str(), W_OK, AT_EACCESS | AT_SYMLINK_NOFOLLOW) != 0) return fail(os_error(errno));
  return std::optional<struct stat>(st);
}

Status remove_tree_at(int dir, const std::string& name) {
  struct stat st {};
  if (::fstatat(dir, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) return fail(os_error(errno));
  if (!S_ISDIR(st.st_mode)) {
    if (::unlinkat(dir, name.c_str(), 0) != 0) return fail(os_error(errno));
    return {};
  }
  const int fd = ::openat(dir, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) return fail(os_error(errno));
  // On success the stream owns fd and closedir closes it; only the failure branch closes it by
  // hand.
  DIR* d = ::fdopendir(fd);
  if (!d) {
    const int err = errno;
    ::close(fd);
    return fail(os_error(err));
  }
  // Gathered before the first removal, as readdir need not give a steady list of a folder that
  // changes while it is read.
  std::vector<std::string> names;
  while (const dirent* e = ::readdir(d)) {
    const std::string_view n(e->d_name);
    if (n != "." && n != "..") names.emplace_back(n);
  }
  Status result;
  for (const auto& n : names)
    if (result = remove_tree_at(::dirfd(d), n); !result) break;
  ::closedir(d);
  // The folder stays when something below it could not be removed: AT_REMOVEDIR takes only an
  // empty one.
  if (!result) return result;
  if (::unlinkat(dir, name.c_str(), AT_REMOVEDIR) != 0) return fail(os_error(errno));
  return {};
}

}  // namespace orlo
