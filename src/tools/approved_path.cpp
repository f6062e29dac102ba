#include "tools/approved_path.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "util/fd.hpp"
#include "util/folder_walk.hpp"
#include "util/os_error.hpp"

namespace orlo::tools {

namespace {

constexpr const char* kLinkRefused = " is a symbolic link, not a folder; nothing was written";

// A link only the administrator placed and can change (a system's /home leading to /var/home):
// owned by root, in a folder owned by root that no one else may write to. Nobody else can
// swap it between the approval and the write.
// Run as root, every link could be the caller's own: none is followed.
bool system_link(int dir, const struct stat& link) {
  struct stat parent {};
  return ::geteuid() != 0 && link.st_uid == 0 && ::fstat(dir, &parent) == 0 && parent.st_uid == 0 &&
         (parent.st_mode & 022) == 0;
}

}  // namespace

Result<std::deque<std::string>> approved_names(const std::string& path) {
  if (!path.starts_with('/')) return fail(path + " is not an absolute path; nothing was written");
  return lexical_names(path_names(path));
}

Result<int> open_folders(std::deque<std::string> names, bool* make_failed) {
  Fd root(::open("/", O_PATH | O_DIRECTORY | O_CLOEXEC));
  if (root.fd < 0) return fail(os_error(errno));
  WalkStop stop;
  const int dir = walk_folders(root.fd, std::move(names), {.follow = system_link}, &stop);
  if (dir >= 0) return dir;
  switch (stop.kind) {
    case WalkStop::Link:
    case WalkStop::Outside:
      return fail(stop.at + kLinkRefused);
    case WalkStop::Moved:
      return fail(stop.at + " was moved while the write went through it; nothing was written");
    case WalkStop::Loop:
      return fail(stop.at + ": " + os_error(stop.err));
    case WalkStop::Make:
    case WalkStop::Open:
      break;
  }
  *make_failed = true;
  return fail(stop.at + ": " + os_error(stop.err));
}

}  // namespace orlo::tools
