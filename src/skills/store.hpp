#pragma once
// The skill-pack store: packs are folders under `skill-packs` in the application data
// directory, each with `manifest.json`, `index.md`, `commands.json`, `procedures/` and
// `context/`. These operations are what the chat (system prompt, skill tools) and the skill
// commands share. Operations run on worker threads; none touches the main thread.
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "records/procedures.hpp"
#include "records/skill_packs.hpp"
#include "util/result.hpp"

namespace orlo::shell {
class App;
}

namespace orlo::skills {

// `skill-packs` in the application data directory, created with its parents when missing;
// empty when the data directory cannot be resolved.
std::filesystem::path skill_packs_dir(const shell::App& app);
// The folder of one pack. The id must already have passed the id check of the caller.
std::filesystem::path skill_pack_dir(const shell::App& app, std::string_view pack_id);

Result<records::SkillPackManifest> read_skill_manifest(const shell::App& app, std::string_view pack_id);
Result<std::vector<records::SkillCommand>> read_skill_commands(const shell::App& app, std::string_view pack_id);

Result<records::SkillPackManifest> create_skill_pack(const shell::App& app, const std::string& name,
                                                     const std::string& description,
                                                     const std::vector<std::string>& tags);
Status add_skill_context(const shell::App& app, std::string_view pack_id, const std::string& filename,
                         const std::string& content);
Status add_skill_procedure(const shell::App& app, std::string_view pack_id, const std::string& procedure_json);
Status add_skill_command(const shell::App& app, std::string_view pack_id, const std::string& trigger,
                         const std::string& procedure_id, const std::string& description);

// Loaded (pinned) packs, kept in `settings.json` under "pinned_skill_packs" (falling back to
// "loaded_skill_packs"); at most five.
Result<std::vector<std::string>> get_loaded_skill_packs(const shell::App& app);
Status set_loaded_skill_packs(const shell::App& app, const std::vector<std::string>& pack_ids);

}  // namespace orlo::skills
