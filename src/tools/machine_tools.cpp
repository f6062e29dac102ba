// The built-in tools that act on the user's machine with the user's rights: reading, writing
// and listing files, running a shell command, and creating a workspace folder.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <deque>
#include <filesystem>
#include <optional>
#include <system_error>

#include <fmt/format.h>

#include "chat/planner.hpp"
#include "db/settings.hpp"
#include "shell/store.hpp"
#include "tools/approved_path.hpp"
#include "tools/child_process.hpp"
#include "tools/tool_args.hpp"
#include "util/build_config.hpp"
#include "util/fd.hpp"
#include "util/files.hpp"
#include "util/json_parse.hpp"
#include "util/os_error.hpp"
#include "util/read_file.hpp"
#include "util/replace_file.hpp"
#include "util/timestamp.hpp"
#include "util/utf8.hpp"

namespace orlo::tools {

namespace {

namespace fs = std::filesystem;
using json = nlohmann::json;

// The whole regular file at `path`, at most `max` bytes. Devices, pipes and directories are
// refused: reading one could block the turn or never end.
Result<std::string> read_regular(const std::string& path, std::size_t max) {
  ReadFault fault;
  auto data = read_regular_file(AT_FDCWD, path, max, Links::Follow, &fault);
  if (!data) return fail(fault.short_text());
  return data;
}

// The whole file at the absolute `path`, replaced (or made) through a file beside it, in the
// folder the path names as it reads (see approved_path.hpp). A named pipe, a device or a link
// there is refused at once: a write into one could hold the turn past its Stop, or go where the
// path does not say. A file that was there keeps its permission bits. Answers the path written.
Result<std::string> write_whole(const std::string& path, const std::string& content, bool* parent_failed) {
  ORLO_TRY(std::deque<std::string> names, approved_names(path));
  if (names.empty() || path.ends_with('/') || path.ends_with("/.") || path.ends_with("/.."))
    return fail(path + ": " + os_error(EISDIR));
  const std::string leaf = std::move(names.back());
  names.pop_back();
  ORLO_TRY(int dir, open_folders(std::move(names), parent_failed));
  Fd d{dir};
  ORLO_TRY(std::optional<struct stat> old, replaceable_file(d.fd, leaf));
  if (Status s = replace_file_at(d.fd, leaf, content, 0644, old ? &*old : nullptr); !s)
    return std::move(s).take_error();
  return joined(real_path(d.fd), leaf);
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
  // Made as the file writes make their folders; git then works in the very folder made.
  auto names = approved_names(path);
  if (!names) return fail("Failed to create directory: " + names.error());
  std::string where;
  for (const auto& n : *names) where += "/" + n;
  if (where.empty()) where = "/";
  bool make_failed = false;
  auto dir = open_folders(*names, &make_failed);
  if (!dir) return fail("Failed to create directory: " + dir.error());
  Fd d{*dir};
  if (init_git) {
    const auto& cfg = build_config();
    auto run = run_captured("git", {"init"}, std::nullopt, cfg.tool_command_timeout, cfg.tool_command_output_max_bytes,
                            nullptr, d.fd);
    if (!run) return fail("Failed to run git: " + run.error());
    if (run->timed_out) return fail("git init failed: timed out");
    if (run->keeper_lost) return fail("git init failed: its keeper process ended unexpectedly");
    if (run->exit_code != 0) return fail("git init failed: " + run->err);
  }
  register_workspace(app, name, where);
  return "Created workspace '" + name + "' at " + where + " (git: " + (init_git ? "true" : "false") + ")";
}

}  // namespace orlo::tools
