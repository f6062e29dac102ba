// The built-in tools that act on the user's machine with the user's rights: reading, writing
// and listing files, running a shell command, and creating a workspace folder.
#include <fcntl.h>
#include <linux/openat2.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <climits>
#include <cstring>
#include <deque>
#include <filesystem>
#include <optional>
#include <system_error>

#include <fmt/format.h>

#include "chat/planner.hpp"
#include "db/settings.hpp"
#include "shell/store.hpp"
#include "tools/child_process.hpp"
#include "tools/tool_args.hpp"
#include "util/build_config.hpp"
#include "util/files.hpp"
#include "util/json_parse.hpp"
#include "util/os_error.hpp"
#include "util/read_file.hpp"
#include "util/timestamp.hpp"
#include "util/utf8.hpp"
#include "util/write_all.hpp"

namespace orlo::tools {

namespace {

namespace fs = std::filesystem;
using json = nlohmann::json;

struct Fd {
  int fd;
  ~Fd() {
    if (fd >= 0) ::close(fd);
  }
};

// The whole regular file at `path`, at most `max` bytes. Devices, pipes and directories are
// refused: reading one could block the turn or never end.
Result<std::string> read_regular(const std::string& path, std::size_t max) {
  ReadFault fault;
  auto data = read_regular_file(AT_FDCWD, path, max, Links::Follow, &fault);
  if (!data) return fail(fault.short_text());
  return data;
}

// The path a descriptor stands for, as the system resolved it.
std::string real_path(int fd) {
  std::error_code ec;
  return fs::read_symlink("/proc/self/fd/" + std::to_string(fd), ec).string();
}

std::string joined(const std::string& dir, const std::string& name) {
  return dir.ends_with('/') ? dir + name : dir + "/" + name;
}

// The names between the slashes.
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

// Where a write to `path` lands: the folder that holds it, opened one component at a time from
// the root (or the working folder), with missing folders made on the way. No link is followed
// but a system one: a folder that is, or becomes, a link anywhere else is refused, so the file
// lands exactly where the approved path says. `*parent_failed` tells a failure to make a folder.
Result<int> open_parent(const std::string& path, std::string* leaf, bool* parent_failed) {
  std::deque<std::string> parts = components(path);
  if (parts.empty() || path.ends_with('/') || parts.back() == "." || parts.back() == "..")
    return fail(path + ": " + os_error(EISDIR));
  *leaf = parts.back();
  parts.pop_back();
  Fd here{::open(path.starts_with('/') ? "/" : ".", O_PATH | O_DIRECTORY | O_CLOEXEC)};
  if (here.fd < 0) return fail(os_error(errno));
  int hops = 0;
  while (!parts.empty()) {
    const std::string part = std::move(parts.front());
    parts.pop_front();
    if (part == ".") continue;
    int next = part == ".." ? ::openat(here.fd, "..", O_PATH | O_DIRECTORY | O_CLOEXEC) : open_folder(here.fd, part);
    if (next < 0 && errno == ENOENT) {
      if (::mkdirat(here.fd, part.c_str(), 0777) != 0 && errno != EEXIST) {
        *parent_failed = true;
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
      if ((link || err == ELOOP) && !(link && system_link(here.fd, st)))
        return fail(at + " is a symbolic link, not a folder; nothing was written");
      if (link) {
        std::string target(static_cast<std::size_t>(PATH_MAX), '\0');
        const ssize_t n = ::readlinkat(here.fd, part.c_str(), target.data(), target.size());
        if (n <= 0) return fail(at + " is a symbolic link, not a folder; nothing was written");  // replaced meanwhile
        if (++hops > 40) return fail(at + ": " + os_error(ELOOP));
        target.resize(static_cast<std::size_t>(n));
        const std::deque<std::string> more = components(target);
        parts.insert(parts.begin(), more.begin(), more.end());
        if (target.starts_with('/')) {
          Fd root{::open("/", O_PATH | O_DIRECTORY | O_CLOEXEC)};
          std::swap(here.fd, root.fd);
        }
        continue;
      }
      *parent_failed = true;
      return fail(at + ": " + os_error(err));
    }
    ::close(std::exchange(here.fd, next));
  }
  return std::exchange(here.fd, -1);
}

// A named pipe, a device or a link there is refused at once: a write into one could hold the
// turn past its Stop, or go where the path does not say. Answers the path written.
Result<std::string> write_whole(const std::string& path, const std::string& content, bool* parent_failed) {
  std::string leaf;
  ORLO_TRY(int dir, open_parent(path, &leaf, parent_failed));
  Fd d{dir};
  const std::string written = joined(real_path(d.fd), leaf);
  auto opened = open_for_writing(d.fd, leaf, true, 0644);
  if (!opened) return fail(opened.error());
  Fd f{*opened};
  if (int err = write_all(f.fd, content); err != 0) return fail(os_error(err));
  return written;
}

// Adds the workspace to `orlo_workspaces` in one step under the store's lock, so that two
// creations (or a creation and the page's own save) never lose each other's change. Any
// failure leaves the stored list as it was.
void register_workspace(shell::App& app, const std::string& name, const std::string& path) {
  auto store = shell::open_store(app, db::kSettingsFile);
  if (!store) return;
  const auto now = std::chrono::system_clock::now();
  const std::string id =
      "ws-" + std::to_string(std::chrono::duration_cast<std::chrono::milliseconds>(now.time_since_epoch()).count());
  json entry = {{"id", id}, {"name", name}, {"path", path}, {"rules", json::array()}, {"lastOpened", rfc3339_utc(now)}};
  (*store)->update([&](json& data) {
    std::string text = R"({"workspaces":[]})";
    if (auto it = data.find("orlo_workspaces"); it != data.end() && it->is_string()) text = it->get<std::string>();
    auto doc = parse_json(text, JsonErrorDetail::PositionOnly);
    if (!doc) return false;
    if (doc->is_null()) *doc = json::object();
    if (!doc->is_object()) return false;
    json& list = (*doc)["workspaces"];
    if (list.is_null()) list = json::array();  // a document without a list starts one
    if (list.is_array()) list.push_back(entry);
    (*doc)["activeWorkspaceId"] = id;
    data["orlo_workspaces"] = doc->dump(-1, ' ', false, json::error_handler_t::replace);
    return true;
  });
}

}  // namespace

ToolResult read_file(const json& input) {
  const std::string path = text_arg(input, "path");
  if (path.empty()) return fail("path is required");
  auto data = read_regular(path, build_config().tool_read_file_max_bytes);
  if (!data) return fail("Failed to read file: " + data.error());
  if (!utf8::valid(*data)) return fail("Failed to read file: stream did not contain valid UTF-8");
  return data;
}

ToolResult write_file(const json& input) {
  const std::string path = text_arg(input, "path");
  if (path.empty()) return fail("path is required");
  const std::string content = text_arg(input, "content");
  bool parent_failed = false;
  auto written = write_whole(path, content, &parent_failed);
  if (!written)
    return fail((parent_failed ? "Failed to create parent directory: " : "Failed to write file: ") + written.error());
  // The path as the system resolved it: the same as the one given but for "." and ".." and a
  // relative path's working folder.
  return "Wrote " + std::to_string(content.size()) + " bytes to " + *written;
}

ToolResult list_directory(const json& input) {
  const std::string path = text_arg(input, "path");
  if (path.empty()) return fail("path is required");
  std::error_code ec;
  fs::directory_iterator it(path, ec);
  if (ec) return fail("Failed to list directory: " + ec.message());
  std::vector<std::string> names;
  for (; it != fs::directory_iterator(); it.increment(ec)) {
    if (ec) break;
    std::string name = utf8::lossy(it->path().filename().native());
    std::error_code dir_ec;
    if (fs::is_directory(it->path(), dir_ec)) name += '/';
    names.push_back(std::move(name));
  }
  std::sort(names.begin(), names.end());
  std::string out;
  for (std::size_t i = 0; i < names.size(); ++i) {
    if (i) out += '\n';
    out += names[i];
  }
  return out;
}

ToolResult run_command(const json& input, const std::shared_ptr<http::CancelToken>& cancel) {
  const std::string command = text_arg(input, "command");
  if (command.empty()) return fail("command is required");
  std::optional<std::string> cwd;
  if (const json* c = member_arg(input, "cwd"); c && c->is_string()) cwd = c->get<std::string>();
  const auto& cfg = build_config();
  auto run =
      run_captured("sh", {"-c", command}, cwd, cfg.tool_command_timeout, cfg.tool_command_output_max_bytes, cancel);
  if (!run) return fail("Failed to execute command: " + run.error());
  // What the command printed follows its end's words, when it printed anything.
  auto ended = [&](const std::string& how) {
    std::string printed = run->err + run->out;
    return fail(printed.empty() ? how : how + ": " + printed);
  };
  if (run->keeper_lost) return ended("Command was stopped: its keeper process ended unexpectedly");
  if (run->timed_out) {
    return ended(fmt::format("Command timed out after {:g} s and was stopped",
                             static_cast<double>(cfg.tool_command_timeout.count()) / 1000.0));
  }
  if (run->stop_signal)
    return ended("Command stopped itself (signal " + signal_name(run->stop_signal) + ") and was ended");
  if (run->signal) return ended("Command ended by signal " + signal_name(run->signal));
  if (run->exit_code != 0)
    return fail("Command failed (exit " + std::to_string(run->exit_code) + "): " + run->err + run->out);
  if (run->out.empty()) return std::string("Command completed successfully.");
  return std::move(run->out);
}

ToolResult create_workspace(shell::App& app, const json& input) {
  const std::string path = text_arg(input, "path");
  const std::string name = text_arg(input, "name");
  bool init_git = true;
  if (const json* g = member_arg(input, "init_git"); g && g->is_boolean()) init_git = g->get<bool>();
  if (path.empty() || name.empty()) return fail("path and name are required");
  std::error_code ec;
  fs::create_directories(path, ec);
  if (ec) return fail("Failed to create directory: " + ec.message());
  if (init_git) {
    const auto& cfg = build_config();
    auto run = run_captured("git", {"init"}, path, cfg.tool_command_timeout, cfg.tool_command_output_max_bytes);
    if (!run) return fail("Failed to run git: " + run.error());
    if (run->timed_out) return fail("git init failed: timed out");
    if (run->keeper_lost) return fail("git init failed: its keeper process ended unexpectedly");
    if (run->exit_code != 0) return fail("git init failed: " + run->err);
  }
  register_workspace(app, name, path);
  return "Created workspace '" + name + "' at " + path + " (git: " + (init_git ? "true" : "false") + ")";
}

}  // namespace orlo::tools
