#pragma once
// Reading and writing one text file inside a project folder. The relative path is checked
// before anything is touched (no absolute path, drive letter, leading separator, ".." part or
// NUL), and every open is resolved beneath the project folder, so a link inside the project
// that points outside it is refused too. A write replaces the file whole (util/replace_file.hpp).
#include <string>

#include "util/result.hpp"

namespace orlo::workspace {

// The whole file as UTF-8 text. Error: "Failed to read {relativePath}: {reason}".
Result<std::string> read_project_file(const std::string& workspace_path, const std::string& relative_path);

// Replaces the file (creating it and its missing folders); through a link inside the project,
// the file the link names is replaced and the link stays. Errors: "Failed to create
// directory: {reason}", "Failed to write {relativePath}: {reason}".
Status write_project_file(const std::string& workspace_path, const std::string& relative_path,
                          const std::string& content);

}  // namespace orlo::workspace
