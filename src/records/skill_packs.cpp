/*
 * Parsing and writing of skill packs, manifests and command files run through the field tables.
 * The exception is the commands file, whose object is opened and closed by hand around the shared
 * `commands` member writer.
 */
#include "records/skill_packs.hpp"

namespace orlo::records {

Result<SkillPackContent> parse_skill_pack_content(std::string_view text) { return read_json<SkillPackContent>(text); }
Result<SkillPackManifest> parse_skill_pack_manifest(std::string_view text) {
  return read_json<SkillPackManifest>(text);
}
Result<CommandsFile> parse_commands_file(std::string_view text) { return read_json<CommandsFile>(text); }

std::string serialize_skill_pack_manifest(const SkillPackManifest& manifest) { return write_json(manifest); }

std::string serialize_skill_pack_manifest_pretty(const SkillPackManifest& manifest, std::string indent_unit) {
  return write_json(manifest, std::move(indent_unit));
}

std::string serialize_skill_pack_content(const SkillPackContent& content, bool indented) {
  return write_json(content, indented ? "  " : "");
}

// This does not walk the field table of CommandsFile, so a member added to that struct must be
// written here as well.
std::string serialize_commands_file(const CommandsFile& file, std::string indent_unit) {
  Writer w(std::move(indent_unit));
  w.begin_object();
  write_commands_field(w, file.commands);
  w.end_object();
  return w.take();
}

}  // namespace orlo::records
