#pragma once
// The `.orlopack` exchange file (one JSON document holding a whole pack) and the imports: of
// such a file, and of every pack folder found in a chosen folder. An import builds the pack
// in a hidden folder beside its place and swaps it in only when complete, so a failed import
// leaves the earlier pack of that id as it was.
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "records/skill_packs.hpp"
#include "util/read_file.hpp"
#include "util/result.hpp"

namespace orlo::shell {
class App;
}

namespace orlo::skills {

// No exchange file larger than this is read.
inline constexpr std::uintmax_t kMaxExchangeFileBytes = own_file_max::kSkillExchange;
// Folders deeper than this below a pack folder are not copied by the directory import.
inline constexpr int kMaxCopyDepth = 8;

// Writes the pack, indented, to `dest_path` (chosen by the user); answers that path.
Result<std::string> export_skill_pack(const shell::App& app, std::string_view pack_id,
                                      const std::filesystem::path& dest_path);

// Reads and checks an exchange file without installing it.
Result<records::SkillPackContent> preview_skill_pack(const std::filesystem::path& file_path);

// Installs an exchange file as the pack folder of its cleaned id, replacing a pack of that id;
// answers the installed manifest, read back from disk.
Result<records::SkillPackManifest> import_skill_pack(const shell::App& app, const std::filesystem::path& file_path);

// Installs a pack already read and checked (a held preview) the same way.
Result<records::SkillPackManifest> install_skill_pack_content(const shell::App& app, records::SkillPackContent pack);

// Installs every pack folder directly inside `dir_path` that holds a manifest with a usable id
// and keeps the limits of a pack from outside; only regular files are copied, no link is
// followed. A folder that fails is logged and skipped. Answers the installed manifests.
Result<std::vector<records::SkillPackManifest>> import_skill_directory(const shell::App& app,
                                                                       const std::filesystem::path& dir_path);

}  // namespace orlo::skills
