#include "workspace/scan.hpp"

#include <dirent.h>

#include <string_view>

#include "workspace/git.hpp"
#include "workspace/rule_files.hpp"

namespace orlo::workspace {

namespace {
std::string trimmed(const std::string& s) {
  auto ws = [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; };
  std::size_t b = 0, e = s.size();
  while (b < e && ws(s[b])) ++b;
  while (e > b && ws(s[e - 1])) --e;
  return s.substr(b, e - b);
}
}  // namespace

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
  bool is_git = static_cast<bool>(run_git(path, {"rev-parse", "--is-inside-work-tree"}));
  std::string branch, remote;
  bool has_changes = false;
  if (is_git) {
    if (auto r = run_git(path, {"rev-parse", "--abbrev-ref", "HEAD"})) branch = trimmed(*r);
    if (auto r = run_git(path, {"remote", "get-url", "origin"})) remote = trimmed(*r);
    if (auto r = run_git(path, {"status", "--porcelain"})) has_changes = !trimmed(*r).empty();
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
