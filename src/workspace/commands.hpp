#pragma once
// Commands of the Code page: the saved workspace list, project scan, git queries, rule files
// and project files.
#include "dispatch/command.hpp"

namespace orlo::workspace {

// The text stored under `orlo_workspaces`, or "{}".
Result<core::Answer> cmd_load_workspaces(shell::Invocation& inv);
// `dataJson` (text): stored unchanged.
Result<core::Answer> cmd_save_workspaces(shell::Invocation& inv);
// `path`: the `WorkspaceInfo` of that folder.
Result<core::Answer> cmd_scan_workspace(shell::Invocation& inv);
// `path`, `count` (optional, 30): commits newest first.
Result<core::Answer> cmd_git_log(shell::Invocation& inv);
// `path`, `commitHash` (text or null): one entry per changed file.
Result<core::Answer> cmd_git_diff(shell::Invocation& inv);
// `path`: one entry per status line.
Result<core::Answer> cmd_git_status(shell::Invocation& inv);
// `path`: local branch names.
Result<core::Answer> cmd_git_branches(shell::Invocation& inv);
// `path`: the seven rule-file rows with whether each exists.
Result<core::Answer> cmd_scan_config_files(shell::Invocation& inv);
// `workspacePath`, `relativePath`: the file's text.
Result<core::Answer> cmd_read_project_file(shell::Invocation& inv);
// `workspacePath`, `relativePath`, `content`: null.
Result<core::Answer> cmd_write_project_file(shell::Invocation& inv);

}  // namespace orlo::workspace
