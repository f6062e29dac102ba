#pragma once
// The assistant rule files a project may hold (one per coding assistant), and which of them
// exist in a folder.
#include <array>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>

#include "util/result.hpp"

namespace orlo::workspace {

struct RuleFile {
  std::string_view relative_path;  // "/"-separated, joined to the project folder as it is
  std::string_view file_type;
  std::string_view description;
};

extern const std::array<RuleFile, 7> kRuleFiles;

// True when a file or folder (after following links) exists at `path`; unreadable is false.
bool exists_at(const std::string& path);

// The number of table rows present in `folder`.
std::size_t count_rule_files(const std::string& folder);

// Seven entries in table order. Error: "Directory does not exist: {path}".
Result<nlohmann::ordered_json> scan_config_files(const std::string& path);

}  // namespace orlo::workspace
