/*
 * Connects the workspace commands to the settings store, the git queries and the file functions.
 * Handlers with arguments read them all first, and `ORLO_TRY` returns at the first failure, so a
 * bad argument ends the command before any other work starts. Results then go back as JSON, with
 * null where there is nothing to report.
 */
#include "workspace/commands.hpp"

#include "db/settings.hpp"
#include "dispatch/args.hpp"
#include "shell/app.hpp"
#include "workspace/git.hpp"
#include "workspace/project_files.hpp"
#include "workspace/rule_files.hpp"
#include "workspace/scan.hpp"

namespace orlo::workspace {

using json = nlohmann::json;
using ordered_json = nlohmann::ordered_json;

namespace {

constexpr const char* kWorkspacesKey = "orlo_workspaces";

// Ordered JSON keeps the keys as `to_json` lists them, where plain `json` would sort them.
// Starting from an explicit array makes an empty list `[]` and not null.
template <class T>
ordered_json list_json(const std::vector<T>& items) {
  auto out = ordered_json::array();
  for (const auto& item : items) out.push_back(to_json(item));
  return out;
}

}  // namespace

Result<core::Answer> cmd_load_workspaces(shell::Invocation& inv) {
  // The stored text is not parsed: it goes out as one JSON string, so the default is the text `{}`
  // and not an object.
  return json(db::get_setting(*inv.app, kWorkspacesKey).value_or("{}"));
}

Result<core::Answer> cmd_save_workspaces(shell::Invocation& inv) {
  ORLO_TRY(auto text, core::arg<std::string>(inv, "dataJson"));
  if (auto s = db::set_setting(*inv.app, kWorkspacesKey, text); !s) return std::move(s).take_error();
  return json(nullptr);
}

Result<core::Answer> cmd_scan_workspace(shell::Invocation& inv) {
  ORLO_TRY(auto path, core::arg<std::string>(inv, "path"));
  ORLO_TRY(auto info, scan_workspace(path));
  return info;
}

Result<core::Answer> cmd_git_log(shell::Invocation& inv) {
  ORLO_TRY(auto path, core::arg<std::string>(inv, "path"));
  ORLO_TRY(auto count, core::opt_arg<std::uint64_t>(inv, "count"));
  // Only an absent count becomes 30; a given 0 stays 0. Being unsigned, it always forms a plain
  // option such as `-30` in `git_log`.
  ORLO_TRY(auto commits, git_log(path, count.value_or(30)));
  return list_json(commits);
}

Result<core::Answer> cmd_git_diff(shell::Invocation& inv) {
  ORLO_TRY(auto path, core::arg<std::string>(inv, "path"));
  ORLO_TRY(auto hash, core::opt_arg<std::string>(inv, "commitHash"));
  // Without a hash this shows the working tree's unstaged changes; with one, that commit's patch.
  // An empty hash is refused by `git_diff`, not taken as absent.
  ORLO_TRY(auto files, git_diff(path, hash));
  return list_json(files);
}

Result<core::Answer> cmd_git_status(shell::Invocation& inv) {
  ORLO_TRY(auto path, core::arg<std::string>(inv, "path"));
  ORLO_TRY(auto entries, git_status(path));
  return list_json(entries);
}

Result<core::Answer> cmd_git_branches(shell::Invocation& inv) {
  ORLO_TRY(auto path, core::arg<std::string>(inv, "path"));
  ORLO_TRY(auto names, git_branches(path));
  return json(names);
}

Result<core::Answer> cmd_scan_config_files(shell::Invocation& inv) {
  ORLO_TRY(auto path, core::arg<std::string>(inv, "path"));
  ORLO_TRY(auto rows, scan_config_files(path));
  return rows;
}

Result<core::Answer> cmd_read_project_file(shell::Invocation& inv) {
  ORLO_TRY(auto ws, core::arg<std::string>(inv, "workspacePath"));
  ORLO_TRY(auto rel, core::arg<std::string>(inv, "relativePath"));
  // The two path parts go on unjoined, so `read_project_file` decides how they combine.
  ORLO_TRY(auto text, read_project_file(ws, rel));
  return json(std::move(text));
}

Result<core::Answer> cmd_write_project_file(shell::Invocation& inv) {
  ORLO_TRY(auto ws, core::arg<std::string>(inv, "workspacePath"));
  ORLO_TRY(auto rel, core::arg<std::string>(inv, "relativePath"));
  ORLO_TRY(auto content, core::arg<std::string>(inv, "content"));
  // The status carries no value, so only a failure has something to pass on.
  if (auto s = write_project_file(ws, rel, content); !s) return std::move(s).take_error();
  return json(nullptr);
}

}  // namespace orlo::workspace
