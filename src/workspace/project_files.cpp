#include "workspace/project_files.hpp"

#include <fcntl.h>
#include <linux/openat2.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <climits>
#include <cstring>
#include <deque>
#include <filesystem>
#include <vector>

#include "util/build_config.hpp"
#include "util/fd.hpp"
#include "util/files.hpp"
#include "util/folder_walk.hpp"
#include "util/read_file.hpp"
#include "util/replace_file.hpp"
#include "util/utf8.hpp"

namespace orlo::workspace {

namespace {

constexpr const char* kOutside = "path lies outside the workspace";

// The parts of a relative path that the lexical rule accepts ("/" and "\" both separate;
// empty and "." parts are dropped), or a refusal.
Result<std::vector<std::string>> relative_parts(const std::string& rel) {
  if (rel.find('\0') != std::string::npos) return fail(kOutside);
  if (!rel.empty() && (rel[0] == '/' || rel[0] == '\\')) return fail(kOutside);
  if (rel.size() >= 2 && rel[1] == ':' && std::isalpha(static_cast<unsigned char>(rel[0]))) return fail(kOutside);
  std::vector<std::string> parts;
  std::string cur;
  auto take = [&]() -> Status {
    if (cur == "..") return fail(kOutside);
    if (!cur.empty() && cur != ".") parts.push_back(cur);
    cur.clear();
    return {};
  };
  for (char c : rel) {
    if (c == '/' || c == '\\') {
      if (auto s = take(); !s) return std::move(s).take_error();
    } else {
      cur.push_back(c);
    }
  }
  if (auto s = take(); !s) return std::move(s).take_error();
  return parts;
}

constexpr int kMaxLinks = 40;

std::string join(const std::vector<std::string>& parts, std::size_t n) {
  std::string out;
  for (std::size_t i = 0; i < n; ++i) {
    if (i) out.push_back('/');
    out += parts[i];
  }
  return out.empty() ? "." : out;
}

std::string errno_text(int e) { return e == EXDEV ? kOutside : std::strerror(e); }

// openat2 with RESOLVE_BENEATH: every link is followed only while it stays below `dir`.
int open_beneath(int dir, const std::string& rel, int flags, mode_t mode = 0) {
  open_how how{};
  how.flags = static_cast<std::uint64_t>(flags | O_CLOEXEC);
  how.mode = (flags & O_CREAT) ? mode : 0;
  how.resolve = RESOLVE_BENEATH | RESOLVE_NO_MAGICLINKS;
  long fd;
  do {
    fd = ::syscall(SYS_openat2, dir, rel.c_str(), &how, sizeof how);
  } while (fd < 0 && errno == EAGAIN);
  return static_cast<int>(fd);
}

Status check_workspace(const std::string& ws) {
  if (ws.empty() || ws[0] != '/' || ws.find('\0') != std::string::npos) return fail("workspace path is not absolute");
  return {};
}

}  // namespace

Result<std::string> read_project_file(const std::string& workspace_path, const std::string& relative_path) {
  auto failure = [&](const std::string& why) { return fail("Failed to read " + relative_path + ": " + why); };
  if (auto s = check_workspace(workspace_path); !s) return failure(s.error());
  auto parts = relative_parts(relative_path);
  if (!parts) return failure(parts.error());
  Fd root(::open(workspace_path.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
  if (root.fd < 0) return failure(std::strerror(errno));
  Fd file(open_beneath(root.fd, join(*parts, parts->size()), O_RDONLY | O_NOCTTY | O_NONBLOCK));
  if (file.fd < 0) return failure(errno_text(errno));
  // The same bound as the model's own file-reading tool: a huge file is refused, not loaded.
  ReadFault fault;
  auto text = read_opened_file(file.fd, build_config().tool_read_file_max_bytes, &fault);
  if (!text) return failure(fault.short_text());
  if (!utf8::valid(*text)) return failure("stream did not contain valid UTF-8");
  return text;
}

Status write_project_file(const std::string& workspace_path, const std::string& relative_path,
                          const std::string& content) {
  auto write_failure = [&](const std::string& why) { return fail("Failed to write " + relative_path + ": " + why); };
  auto dir_failure = [](const std::string& why) { return fail("Failed to create directory: " + why); };
  if (auto s = check_workspace(workspace_path); !s) return write_failure(s.error());
  auto parts = relative_parts(relative_path);
  if (!parts) return write_failure(parts.error());
  if (parts->empty()) return write_failure(std::strerror(EISDIR));

  // The project folder itself may be missing: it is created with the file.
  std::error_code ec;
  std::filesystem::create_directories(workspace_path, ec);
  if (ec) return dir_failure(ec.message());
  Fd root(::open(workspace_path.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
  if (root.fd < 0) return dir_failure(std::strerror(errno));

  // Missing folders are made on the way; a link inside the project, a folder's or the file's,
  // is followed as long as it stays inside: the file it names is the one replaced.
  const WalkRules rules{.follow = [](int, const struct stat&) { return true; }, .beneath = true, .make_mode = 0755};
  std::deque<std::string> names(parts->begin(), parts->end());
  for (int hops = 0;; ++hops) {
    const std::string name = std::move(names.back());
    names.pop_back();
    WalkStop stop;
    std::deque<std::string> reached;
    Fd parent(walk_folders(root.fd, std::move(names), rules, &stop, &reached));
    if (parent.fd < 0) return dir_failure(stop.kind == WalkStop::Outside ? kOutside : std::strerror(stop.err));
    struct stat there {};
    if (::fstatat(parent.fd, name.c_str(), &there, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISLNK(there.st_mode)) {
      // Replaced whole through a new file beside it: a full disk leaves the old file, and a hard
      // link to a file elsewhere is replaced, not written through.
      auto old = replaceable_file(parent.fd, name);
      if (!old) return write_failure(old.error());
      if (Status s = replace_file_at(parent.fd, name, content, 0644, *old ? &**old : nullptr); !s)
        return write_failure(s.error());
      return {};
    }
    if (hops == kMaxLinks) return write_failure(std::strerror(ELOOP));
    std::string target(static_cast<std::size_t>(PATH_MAX), '\0');
    const ssize_t n = ::readlinkat(parent.fd, name.c_str(), target.data(), target.size());
    if (n <= 0) return write_failure(std::strerror(n < 0 ? errno : ENOENT));
    target.resize(static_cast<std::size_t>(n));
    if (target.starts_with('/')) return write_failure(kOutside);
    for (auto& part : path_names(target)) reached.push_back(std::move(part));
    bool outside = false;
    names = lexical_names(std::move(reached), true, &outside);
    if (outside || names.empty()) return write_failure(outside ? kOutside : std::strerror(EISDIR));
  }
}

}  // namespace orlo::workspace
