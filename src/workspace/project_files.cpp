#include "workspace/project_files.hpp"

#include <fcntl.h>
#include <linux/openat2.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <vector>

#include "util/build_config.hpp"
#include "util/files.hpp"
#include "util/read_file.hpp"
#include "util/replace_file.hpp"
#include "util/utf8.hpp"
#include "util/write_all.hpp"

namespace orlo::workspace {

namespace {

constexpr const char* kOutside = "path lies outside the workspace";

struct Fd {
  int fd = -1;
  explicit Fd(int f = -1) : fd(f) {}
  Fd(const Fd&) = delete;
  Fd& operator=(Fd&& o) noexcept {
    std::swap(fd, o.fd);
    return *this;
  }
  ~Fd() {
    if (fd >= 0) ::close(fd);
  }
};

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

  // Each missing folder is made inside its parent, which is itself opened beneath the root.
  for (std::size_t i = 0; i + 1 < parts->size(); ++i) {
    Fd parent(open_beneath(root.fd, join(*parts, i), O_PATH | O_DIRECTORY));
    if (parent.fd < 0) return dir_failure(errno_text(errno));
    if (::mkdirat(parent.fd, (*parts)[i].c_str(), 0755) != 0 && errno != EEXIST)
      return dir_failure(std::strerror(errno));
  }
  const std::string& name = parts->back();
  Fd parent(open_beneath(root.fd, join(*parts, parts->size() - 1), O_PATH | O_DIRECTORY));
  // A missing folder on the way that exists as a link out of the project shows up here.
  if (parent.fd < 0) return write_failure(errno_text(errno));
  struct stat there {};
  if (::fstatat(parent.fd, name.c_str(), &there, AT_SYMLINK_NOFOLLOW) == 0 && S_ISLNK(there.st_mode)) {
    // A link inside the project is written through to the file it names, as long as that stays
    // inside the project.
    Fd file(open_beneath(root.fd, join(*parts, parts->size()), kWriteOpenFlags & ~O_NOFOLLOW, 0644));
    if (file.fd < 0) return write_failure(errno_text(errno));
    if (Status ready = ready_for_writing(file.fd, true); !ready) return write_failure(ready.error());
    if (int err = write_all(file.fd, content); err != 0) return write_failure(std::strerror(err));
    return {};
  }
  // Anything else is replaced whole through a new file beside it: a full disk leaves the old
  // file, and a hard link to a file elsewhere is replaced, not written through.
  auto old = replaceable_file(parent.fd, name);
  if (!old) return write_failure(old.error());
  if (Status s = replace_file_at(parent.fd, name, content, 0644, *old ? &**old : nullptr); !s)
    return write_failure(s.error());
  return {};
}

}  // namespace orlo::workspace
