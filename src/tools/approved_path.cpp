#include "tools/approved_path.hpp"

#include <fcntl.h>
#include <linux/openat2.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <filesystem>
#include <system_error>
#include <utility>

#include "util/os_error.hpp"

namespace orlo::tools {

namespace {

struct Fd {
  int fd;
  ~Fd() {
    if (fd >= 0) ::close(fd);
  }
};

constexpr const char* kLinkRefused = " is a symbolic link, not a folder; nothing was written";

std::string joined(const std::string& dir, const std::string& name) {
  return dir.ends_with('/') ? dir + name : dir + "/" + name;
}

// The names between the slashes, "." and ".." as they stand.
std::deque<std::string> components(const std::string& path) {
  std::deque<std::string> parts;
  for (std::size_t start = 0; start <= path.size();) {
    std::size_t end = path.find('/', start);
    if (end == std::string::npos) end = path.size();
    if (end > start) parts.emplace_back(path.substr(start, end - start));
    start = end + 1;
  }
  return parts;
}

// `parts`, read from the root, without "." and "..".
std::deque<std::string> lexical(std::deque<std::string> parts) {
  std::deque<std::string> out;
  for (auto& part : parts) {
    if (part == ".") continue;
    if (part == "..") {
      if (!out.empty()) out.pop_back();
      continue;
    }
    out.push_back(std::move(part));
  }
  return out;
}

int open_root() { return ::open("/", O_PATH | O_DIRECTORY | O_CLOEXEC); }

// One folder `name` inside `dir`, never through a link.
int open_folder(int dir, const std::string& name) {
  open_how how{};
  how.flags = O_PATH | O_DIRECTORY | O_CLOEXEC;
  how.resolve = RESOLVE_NO_SYMLINKS | RESOLVE_BENEATH | RESOLVE_NO_MAGICLINKS;
  long fd;
  do fd = ::syscall(SYS_openat2, dir, name.c_str(), &how, sizeof how);
  while (fd < 0 && errno == EAGAIN);
  if (fd < 0 && errno == ENOSYS) return ::openat(dir, name.c_str(), O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  return static_cast<int>(fd);
}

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

std::string real_path(int fd) {
  std::error_code ec;
  return std::filesystem::read_symlink("/proc/self/fd/" + std::to_string(fd), ec).string();
}

Result<std::deque<std::string>> approved_names(const std::string& path) {
  if (!path.starts_with('/')) return fail(path + " is not an absolute path; nothing was written");
  return lexical(components(path));
}

Result<int> open_folders(std::deque<std::string> names, bool* make_failed) {
  Fd here{open_root()};
  if (here.fd < 0) return fail(os_error(errno));
  std::deque<std::string> walked;  // the real folders from the root to `here`
  int hops = 0;
  while (!names.empty()) {
    const std::string part = std::move(names.front());
    names.pop_front();
    int next = open_folder(here.fd, part);
    if (next < 0 && errno == ENOENT) {
      if (::mkdirat(here.fd, part.c_str(), 0777) != 0 && errno != EEXIST) {
        *make_failed = true;
        return fail(joined(real_path(here.fd), part) + ": " + os_error(errno));
      }
      next = open_folder(here.fd, part);
    }
    if (next < 0) {
      const int err = errno;
      const std::string at = joined(real_path(here.fd), part);
      struct stat st {};
      const bool link = ::fstatat(here.fd, part.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISLNK(st.st_mode);
      // ELOOP: a link was met, even if it is gone again by now.
      if ((link || err == ELOOP) && !(link && system_link(here.fd, st))) return fail(at + kLinkRefused);
      if (link) {
        std::string target(static_cast<std::size_t>(PATH_MAX), '\0');
        const ssize_t n = ::readlinkat(here.fd, part.c_str(), target.data(), target.size());
        if (n <= 0) return fail(at + kLinkRefused);  // replaced meanwhile
        if (++hops > 40) return fail(at + ": " + os_error(ELOOP));
        target.resize(static_cast<std::size_t>(n));
        // The path as it reads with the target in the link's place, walked again from the root:
        // the names walked so far are real folders, so a ".." of the target takes one away.
        std::deque<std::string> again = target.starts_with('/') ? std::deque<std::string>{} : std::move(walked);
        for (auto& name : components(target)) again.push_back(std::move(name));
        for (auto& name : names) again.push_back(std::move(name));
        names = lexical(std::move(again));
        walked.clear();
        Fd root{open_root()};
        if (root.fd < 0) return fail(os_error(errno));
        std::swap(here.fd, root.fd);
        continue;
      }
      // The folder was moved away (exchanged with another) while it was being opened.
      if (err == EXDEV) return fail(at + " was moved while the write went through it; nothing was written");
      *make_failed = true;
      return fail(at + ": " + os_error(err));
    }
    ::close(std::exchange(here.fd, next));
    walked.push_back(part);
  }
  return std::exchange(here.fd, -1);
}

}  // namespace orlo::tools
