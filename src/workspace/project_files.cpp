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
#include <optional>
#include <vector>

#include "util/build_config.hpp"
#include "util/fd.hpp"
#include "util/files.hpp"
#include "util/folder_walk.hpp"
#include "util/os_error.hpp"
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

std::string errno_text(int e) { return e == EXDEV ? kOutside : error_words(e); }

// Where a walk beneath the project folder stopped: in the folders on the way (`walk`), or at the
// last name with `err`.
struct Stop {
  bool walk = false;
  int err = 0;
};

std::string stop_text(const WalkStop& stop) {
  return stop.kind == WalkStop::Outside ? kOutside : error_words(stop.err);
}

// The rule of RESOLVE_BENEATH kept one folder at a time: the folders of `names` are walked from
// `root`, and a link, a folder's or the last name's, is followed while it stays inside. `at`
// is given the folder holding the last name and the name, and answers 0 (done), ELOOP (a link
// is there: it is followed) or the error that ends the walk.
template <typename At>
std::optional<Stop> walk_beneath(int root, std::deque<std::string> names, bool make, WalkStop* walk_stop, At at) {
  const WalkRules rules{
      .follow = [](int, const struct stat&) { return true; }, .beneath = true, .make_missing = make, .make_mode = 0755};
  for (int hops = 0;; ++hops) {
    if (names.empty()) {
      const int err = at(root, std::string("."));
      return err == 0 ? std::nullopt : std::optional<Stop>(Stop{false, err});
    }
    const std::string name = std::move(names.back());
    names.pop_back();
    std::deque<std::string> reached;
    Fd parent(walk_folders(root, std::move(names), rules, walk_stop, &reached));
    if (parent.fd < 0) return Stop{true, walk_stop->err};
    if (const int err = at(parent.fd, name); err != ELOOP)
      return err == 0 ? std::nullopt : std::optional<Stop>(Stop{false, err});
    if (hops == kMaxLinks) return Stop{false, ELOOP};
    std::string target(static_cast<std::size_t>(PATH_MAX), '\0');
    const ssize_t n = ::readlinkat(parent.fd, name.c_str(), target.data(), target.size());
    if (n <= 0) return Stop{false, n < 0 ? errno : ENOENT};
    target.resize(static_cast<std::size_t>(n));
    if (target.starts_with('/')) return Stop{false, EXDEV};
    for (auto& part : path_names(target)) reached.push_back(std::move(part));
    bool outside = false;
    names = lexical_names(std::move(reached), true, &outside);
    if (outside) return Stop{false, EXDEV};
    if (names.empty()) return Stop{false, EISDIR};
  }
}

// openat2 with RESOLVE_BENEATH: every link is followed only while it stays below `dir`. Where
// the call is missing, the same rule through a walk one folder at a time.
int open_beneath(int dir, const std::vector<std::string>& parts, int flags) {
  open_how how{};
  how.flags = static_cast<std::uint64_t>(flags | O_CLOEXEC);
  how.resolve = RESOLVE_BENEATH | RESOLVE_NO_MAGICLINKS;
  const std::string rel = join(parts, parts.size());
  long fd;
  do {
    fd = ::syscall(SYS_openat2, dir, rel.c_str(), &how, sizeof how);
  } while (fd < 0 && errno == EAGAIN);
  if (fd >= 0 || !openat2_missing(errno)) return static_cast<int>(fd);
  Fd file;
  WalkStop walk_stop;
  const auto stop =
      walk_beneath(dir, {parts.begin(), parts.end()}, false, &walk_stop, [&](int parent, const std::string& name) {
        file.reset(::openat(parent, name.c_str(), flags | O_NOFOLLOW | O_CLOEXEC));
        return file.fd >= 0 ? 0 : errno;
      });
  if (stop) {
    errno = stop->walk && walk_stop.kind == WalkStop::Outside ? EXDEV : stop->err;
    return -1;
  }
  return file.release();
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
  Fd file(open_beneath(root.fd, *parts, O_RDONLY | O_NOCTTY | O_NONBLOCK));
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
  std::string refusal;
  WalkStop walk_stop;
  const auto stop =
      walk_beneath(root.fd, {parts->begin(), parts->end()}, true, &walk_stop, [&](int parent, const std::string& name) {
        struct stat there {};
        if (::fstatat(parent, name.c_str(), &there, AT_SYMLINK_NOFOLLOW) == 0 && S_ISLNK(there.st_mode)) return ELOOP;
        // Replaced whole through a new file beside it: a full disk leaves the old file, and a hard
        // link to a file elsewhere is replaced, not written through.
        auto old = replaceable_file(parent, name);
        Status s =
            old ? replace_file_at(parent, name, content, 0644, *old ? &**old : nullptr) : std::move(old).take_error();
        if (s) return 0;
        refusal = s.error();
        return -1;
      });
  if (!stop) return {};
  if (stop->walk) return dir_failure(stop_text(walk_stop));
  return write_failure(stop->err == -1 ? refusal : errno_text(stop->err));
}

}  // namespace orlo::workspace
