#include "workspace/scan.hpp"

#include <dirent.h>

#include <string_view>

#include "util/text.hpp"
#include "workspace/git.hpp"
#include "workspace/rule_files.hpp"

namespace orlo::workspace {

std::size_t count_entries(const std::string& folder) {
  DIR* dir = ::opendir(folder.c_str());
  if (!dir) return 0;
  std::size_t n = 0;
  while (dirent* e = ::readdir(dir)) {
    std::string_view name(e->d_name);
    if (name != "." && name != "..") ++n;
  }
  ::closedir(dir);
  return n;
}

Result<nlohmann::ordered_json> scan_workspace(const std::string& path) {
  if (auto s = check_exists(path); !s) return std::move(s).take_error();
  GitRepository git(path);
  bool is_git = static_cast<bool>(git.run({"rev-parse", "--is-inside-work-tree"}));
  std::string branch, remote;
  bool has_changes = false;
  if (is_git) {
    if (auto r = git.run({"rev-parse", "--abbrev-ref", "HEAD"})) branch = trim_ascii_space(*r);
    if (auto r = git.run({"remote", "get-url", "origin"})) remote = trim_ascii_space(*r);
    if (auto r = git.run({"status", "--porcelain"})) has_changes = !trim_ascii_space(*r).empty();
  }
  nlohmann::ordered_json info;
  info["path"] = path;
  info["is_git"] = is_git;
  info["branch"] = branch;
  info["remote_url"] = remote;
  info["has_changes"] = has_changes;
  info["file_count"] = count_entries(path);
  info["config_file_count"] = count_rule_files(path);
  return info;
}

}  // namespace orlo::workspace
