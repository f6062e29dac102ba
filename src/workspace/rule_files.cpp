/*
 * Looks for a fixed table of rule files in a project folder, and answers either how many are
 * present or one JSON row for each. Both ways walk the same table, join each relative path to the
 * folder and ask the file system anew, so nothing is kept between calls.
 */
#include "workspace/rule_files.hpp"

#include <sys/stat.h>

#include "workspace/git.hpp"

namespace orlo::workspace {

const std::array<RuleFile, 7> kRuleFiles = {{
    {"CLAUDE.md", "claude", "Claude Code \u2014 project instructions for Claude"},
    {".cursorrules", "cursor", "Cursor \u2014 editor AI rules and conventions"},
    {".github/copilot-instructions.md", "copilot", "GitHub Copilot \u2014 custom instructions"},
    {".windsurfrules", "windsurf", "Windsurf \u2014 editor AI rules"},
    {".clinerules", "cline", "Cline \u2014 AI assistant rules"},
    {"agents.md", "agents", "Agent framework \u2014 general agent context"},
    {"orlo-rules.md", "orlo", "ORLO Desktop \u2014 project rules for ORLO"},
}};

bool exists_at(const std::string& path) {
  struct stat st {};
  // A NUL is refused first: stat would stop reading there and test a shorter path. A link whose
  // target is gone counts as absent.
  return path.find('\0') == std::string::npos && ::stat(path.c_str(), &st) == 0;
}

namespace {
std::string joined(const std::string& folder, std::string_view rel) {
  // "/" gives "/agents.md" and "/p" gives "/p/agents.md"; an empty folder leaves the name
  // relative.
  if (folder.empty() || folder.back() == '/') return folder + std::string(rel);
  return folder + "/" + std::string(rel);
}
}  // namespace

std::size_t count_rule_files(const std::string& folder) {
  std::size_t n = 0;
  for (const auto& row : kRuleFiles) n += exists_at(joined(folder, row.relative_path)) ? 1 : 0;
  return n;
}

Result<nlohmann::ordered_json> scan_config_files(const std::string& path) {
  // Without this check a missing folder would answer seven rows with "exists" false.
  if (auto s = check_exists(path); !s) return std::move(s).take_error();
  auto out = nlohmann::ordered_json::array();
  for (const auto& row : kRuleFiles) {
    out.push_back({{"name", row.relative_path},
                   {"relative_path", row.relative_path},
                   {"file_type", row.file_type},
                   {"description", row.description},
                   {"exists", exists_at(joined(path, row.relative_path))}});
  }
  return out;
}

}  // namespace orlo::workspace
