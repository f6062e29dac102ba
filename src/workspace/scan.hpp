#pragma once
// The facts a workspace card shows about one project folder: git state and entry counts.
#include <nlohmann/json.hpp>
#include <string>

#include "util/result.hpp"

namespace orlo::workspace {

// The `WorkspaceInfo` reply. Errors: "Directory does not exist: {path}", and "Directory cannot
// be listed: {path}: {reason}" for a folder that cannot be read (or a file in its place), and
// git's error text when the status of a repository cannot be read; no git or no repository
// gives false and empty.
Result<nlohmann::ordered_json> scan_workspace(const std::string& path);

// Entries directly inside `folder` ("." and ".." not counted); an error when it cannot be listed.
Result<std::size_t> count_entries(const std::string& folder);

}  // namespace orlo::workspace
