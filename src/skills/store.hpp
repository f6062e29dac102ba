#pragma once
// The skill-pack store: packs are folders under `skill-packs` in the application data
// directory, each with `manifest.json`, `index.md`, `commands.json`, `procedures/` and
// `context/`. These operations are what the chat (system prompt, skill tools) and the skill
// commands share. Operations run on worker threads; none touches the main thread.
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "records/procedures.hpp"
#include "records/skill_packs.hpp"
#include "skills/pack_io.hpp"
#include "util/read_file.hpp"
#include "util/result.hpp"

namespace orlo::shell {
class App;
}

namespace orlo::skills {

// A pack id, a procedure id or a context file name becomes exactly one path component. These
// refuse, before any disk access, a value that is empty, "." or "..", or holds "/", a backslash, ":"
// or a control character: "Invalid ID: '{}'" (the id as given) and "Invalid filename".
Status check_skill_id(std::string_view id);
Status check_context_name(std::string_view name);

// No file of a pack is read when it is larger than this.
inline constexpr std::uintmax_t kMaxPackFileBytes = own_file_max::kSkillPackFile;

// `skill-packs` in the application data directory (the relative path `skill-packs` when the
// data directory cannot be resolved), created with its parents when missing.
std::filesystem::path skill_packs_dir(const shell::App& app);
// The folder of one pack; the empty path (which names nothing) for an id that
// `check_skill_id` refuses.
std::filesystem::path skill_pack_dir(const shell::App& app, std::string_view pack_id);

// The readers and writers of a pack's files. Nothing below `skill-packs` is reached through a
// symbolic link: a linked pack folder or file reads as unreadable. The writers never create
// the pack folder.
Result<records::SkillPackManifest> read_skill_manifest(const shell::App& app, std::string_view pack_id);
Result<std::vector<records::SkillCommand>> read_skill_commands(const shell::App& app, std::string_view pack_id);
Status write_skill_manifest(const shell::App& app, std::string_view pack_id,
                            const records::SkillPackManifest& manifest);
Status write_skill_commands(const shell::App& app, std::string_view pack_id,
                            const std::vector<records::SkillCommand>& commands);
// The whole pack: manifest (its errors pass through), index (empty when unreadable), commands
// (none when unreadable), the procedures that read and parse sorted by name, the regular
// context files sorted by name. "Skill pack '{}' not found" when nothing is at its folder.
// `PackParts::Every`: a part that is there but cannot be read fails instead (pack_io.hpp).
Result<records::SkillPackContent> read_skill_pack(const shell::App& app, std::string_view pack_id,
                                                  PackParts parts = PackParts::Readable);

// The display category: the manifest's own, else one derived from the id and the tags.
std::string skill_pack_category(const records::SkillPackManifest& manifest);
// Every installed pack's manifest with its display category, sorted by name (byte order).
Result<std::vector<records::SkillPackManifest>> list_skill_packs(const shell::App& app);

Result<records::SkillPackManifest> create_skill_pack(const shell::App& app, const std::string& name,
                                                     const std::string& description,
                                                     const std::vector<std::string>& tags);
Status add_skill_context(const shell::App& app, std::string_view pack_id, const std::string& filename,
                         const std::string& content);
Status add_skill_procedure(const shell::App& app, std::string_view pack_id, const std::string& procedure_json);
Status add_skill_command(const shell::App& app, std::string_view pack_id, const std::string& trigger,
                         const std::string& procedure_id, const std::string& description);
// Replaces `index.md` of an existing pack.
Status update_skill_index(const shell::App& app, std::string_view pack_id, const std::string& content);
// Removes the pack's folder with everything in it (links removed, not followed); nothing to
// remove is no error.
Status delete_skill_pack(const shell::App& app, std::string_view pack_id);

// Loaded (pinned) packs, kept in `settings.json` under "pinned_skill_packs" (falling back to
// "loaded_skill_packs"); at most five.
Result<std::vector<std::string>> get_loaded_skill_packs(const shell::App& app);
Status set_loaded_skill_packs(const shell::App& app, const std::vector<std::string>& pack_ids);

}  // namespace orlo::skills
