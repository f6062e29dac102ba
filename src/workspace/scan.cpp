#include "workspace/scan.hpp"

#include <dirent.h>

#include <cerrno>
#include <cstring>
#include <string_view>

#include "util/text.hpp"
#include "workspace/git.hpp"
#include "workspace/rule_files.hpp"

namespace orlo::workspace {

namespace {
Result<std::size_t> unlistable(const std::string& folder, int err) {
  return fail("Directory cannot be listed: " + folder + ": " + std::strerror(err) + " (os error " +
              std::to_string(err) + ")");
}
}  // namespace

Result<std::size_t> count_entries(const std::string& folder) {
  DIR* dir = ::opendir(folder.c_str());
  if (!dir) return unlistable(folder, errno);
  std::size_t n = 0;
  for (;;) {
    errno = 0;
    dirent* e = ::readdir(dir);
    if (!e) break;
    std::string_view name(e->d_name);
    if (name != "." && name != "..") ++n;
  }
  // readdir answers null both at the end and on an error; only the error sets errno.
  const int err = errno;
  ::closedir(dir);
  if (err != 0) return unlistable(folder, err);
  return n;
}

Result<nlohmann::ordered_json> scan_workspace(const std::string& path) {
  if (auto s = check_exists(path); !s) return std::move(s).take_error();
  // A folder that cannot be listed fails the scan: its counts and git state would be untrue.
  ORLO_TRY(const auto file_count, count_entries(path));
  GitRepository git(path);
  // A bare repository or a `.git` folder answers "false", with exit status 0: no working tree.
  auto inside = git.run({"rev-parse", "--is-inside-work-tree"});
  const bool is_git = inside && trim_ascii_space(*inside) == "true";
  std::string branch, remote;
  bool has_changes = false;
  if (is_git) {
    if (auto r = git.run({"rev-parse", "--abbrev-ref", "HEAD"})) branch = trim_ascii_space(*r);
    if (auto r = git.run({"remote", "get-url", "origin"})) remote = trim_ascii_space(*r);
    // A status that cannot be read says nothing about the changes: the scan fails with git's text.
    ORLO_TRY(const auto changes, git_status(git));
    has_changes = !changes.empty();
  }
  nlohmann::ordered_json info;
  info["path"] = path;
  info["is_git"] = is_git;
  info["branch"] = branch;
  info["remote_url"] = remote;
  info["has_changes"] = has_changes;
  info["file_count"] = file_count;
  info["config_file_count"] = count_rule_files(path);
  return info;
}

}  // namespace orlo::workspace
