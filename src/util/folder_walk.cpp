/*
 * Walks down folder names from an open descriptor, holding one folder open at a time. walk_folders
 * keeps `here`, the folder reached, in step with `walked`, the real names that lead to it. A
 * followed link is read as text and put between `walked` and the names left; lexical_names cleans
 * that list and the walk starts over. The first list must have been through lexical_names already,
 * as only lists built from a link are cleaned here.
 */
#include "util/folder_walk.hpp"

#include <fcntl.h>
#include <linux/openat2.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <filesystem>
#include <system_error>
#include <utility>

#include "util/fd.hpp"

namespace orlo {

namespace {

constexpr int kMaxHops = 40;

// One folder `name` inside `dir`, never through a link.
int open_folder(int dir, const std::string& name) {
  // Zeroed whole, as openat2 refuses a mode other than 0 when no file is to be created.
  open_how how{};
  how.flags = O_PATH | O_DIRECTORY | O_CLOEXEC;
  how.resolve = RESOLVE_NO_SYMLINKS | RESOLVE_BENEATH | RESOLVE_NO_MAGICLINKS;
  long fd;
  // openat2 answers EAGAIN when a rename or mount change meanwhile kept it from proving the path
  // stays beneath `dir`; the call is then repeated.
  do fd = ::syscall(SYS_openat2, dir, name.c_str(), &how, sizeof how);
  while (fd < 0 && errno == EAGAIN);
  if (fd < 0 && openat2_missing(errno))
    return ::openat(dir, name.c_str(), O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  return static_cast<int>(fd);
}

}  // namespace

bool openat2_missing(int err) { return err == ENOSYS || err == EPERM; }

std::string joined(const std::string& dir, const std::string& name) {
  return dir.ends_with('/') ? dir + name : dir + "/" + name;
}

std::string real_path(int fd) {
  std::error_code ec;
  // With the error code given, a failed read yields an empty string instead of throwing.
  return std::filesystem::read_symlink("/proc/self/fd/" + std::to_string(fd), ec).string();
}

std::deque<std::string> path_names(const std::string& path) {
  std::deque<std::string> parts;
  // Empty names are dropped: "/a//b/" gives "a" and "b". The leading slash leaves no trace, so
  // whoever needs to know that a path is absolute must look at its text.
  for (std::size_t start = 0; start <= path.size();) {
    std::size_t end = path.find('/', start);
    if (end == std::string::npos) end = path.size();
    if (end > start) parts.emplace_back(path.substr(start, end - start));
    start = end + 1;
  }
  return parts;
}

std::deque<std::string> lexical_names(std::deque<std::string> names, bool beneath, bool* outside) {
  std::deque<std::string> out;
  for (auto& name : names) {
    if (name == ".") continue;
    if (name == "..") {
      // In a bounded walk "a/../../b" takes "a" away, sets `*outside` at the second ".." and still
      // gives "b", so the flag must be looked at before the names are used.
      if (!out.empty())
        out.pop_back();
      else if (beneath && outside)
        *outside = true;
      continue;
    }
    out.push_back(std::move(name));
  }
  return out;
}

int walk_folders(int start, std::deque<std::string> names, const WalkRules& rules, WalkStop* stop,
                 std::deque<std::string>* reached) {
  auto stopped = [&](WalkStop::Kind kind, int err, std::string at) {
    *stop = {kind, err, std::move(at)};
    return -1;
  };
  // A duplicate, so that `here` can close what it holds while the caller's `start` stays open for
  // a new walk.
  Fd here(::fcntl(start, F_DUPFD_CLOEXEC, 0));
  if (here.fd < 0) return stopped(WalkStop::Open, errno, real_path(start));
  std::deque<std::string> walked;  // the real folders from the start to `here`
  // Counted across all restarts, so links that lead to each other end as Loop.
  int hops = 0;
  while (!names.empty()) {
    const std::string part = std::move(names.front());
    names.pop_front();
    int next = open_folder(here.fd, part);
    // EEXIST from mkdirat means something was put there since the open; the second open decides
    // whether it is a folder.
    if (next < 0 && errno == ENOENT && rules.make_missing) {
      if (::mkdirat(here.fd, part.c_str(), rules.make_mode) != 0 && errno != EEXIST)
        return stopped(WalkStop::Make, errno, joined(real_path(here.fd), part));
      next = open_folder(here.fd, part);
    }
    if (next < 0) {
      const int err = errno;
      std::string at = joined(real_path(here.fd), part);
      struct stat st {};
      // Looked up by name, as the openat fallback reports a link as ENOTDIR, not ELOOP.
      const bool link = ::fstatat(here.fd, part.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISLNK(st.st_mode);
      // ELOOP: a link was met, even if it is gone again by now.
      if ((link || err == ELOOP) && !(link && rules.follow && rules.follow(here.fd, st)))
        return stopped(WalkStop::Link, ELOOP, std::move(at));
      if (link) {
        std::string target(static_cast<std::size_t>(PATH_MAX), '\0');
        const ssize_t n = ::readlinkat(here.fd, part.c_str(), target.data(), target.size());
        if (n <= 0) return stopped(WalkStop::Link, ELOOP, std::move(at));  // replaced meanwhile
        if (++hops > kMaxHops) return stopped(WalkStop::Loop, ELOOP, std::move(at));
        // readlinkat writes no closing NUL; its count alone gives the length.
        target.resize(static_cast<std::size_t>(n));
        if (rules.beneath && target.starts_with('/')) return stopped(WalkStop::Outside, EXDEV, std::move(at));
        // The path as it reads with the target in the link's place, walked again from the start:
        // the names walked so far are real folders, so a ".." of the target takes one away.
        std::deque<std::string> again = target.starts_with('/') ? std::deque<std::string>{} : std::move(walked);
        // With "a" walked, a target "../b" and "c" left, the list a, .., b, c becomes b, c.
        for (auto& name : path_names(target)) again.push_back(std::move(name));
        for (auto& name : names) again.push_back(std::move(name));
        bool outside = false;
        names = lexical_names(std::move(again), rules.beneath, &outside);
        if (outside) return stopped(WalkStop::Outside, EXDEV, std::move(at));
        walked.clear();
        here.reset(::fcntl(start, F_DUPFD_CLOEXEC, 0));
        if (here.fd < 0) return stopped(WalkStop::Open, errno, real_path(start));
        continue;
      }
      // The folder was moved away (exchanged with another) while it was being opened.
      if (err == EXDEV) return stopped(WalkStop::Moved, err, std::move(at));
      return stopped(WalkStop::Open, err, std::move(at));
    }
    // Closes the parent folder. The name joins `walked` only after its folder was opened.
    here.reset(next);
    walked.push_back(part);
  }
  if (reached) *reached = std::move(walked);
  return here.release();
}

}  // namespace orlo
