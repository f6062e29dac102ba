#pragma once
// The facts a workspace card shows about one project folder: git state and entry counts.
#include <nlohmann/json.hpp>
#include <string>

#include "util/result.hpp"

namespace orlo::workspace {

// The `WorkspaceInfo` reply. Error only "Directory does not exist: {path}"; every other
// problem (no git, no repository, an unreadable folder) gives false, empty or 0.
Result<nlohmann::ordered_json> scan_workspace(const std::string& path);

// Entries directly inside `folder` ("." and ".." not counted); 0 when it cannot be listed.
std::size_t count_entries(const std::string& folder);

}  // namespace orlo::workspace
