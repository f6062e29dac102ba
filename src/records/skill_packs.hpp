/*
 * A pack document nests one manifest with its procedures, commands and context files, and the
 * field tables set both the keys that are read and the order in which they are written. A manifest
 * needs only its id, name and description, while the other records here require all their keys.
 * Keys outside a table are skipped on reading, so they are lost when a document is read and
 * written again.
 */
#pragma once
// Skill packs: the manifest, the whole pack document (a `.orlopack` file), its context
// files and the commands file.
#include <cstdint>
#include <string>
#include <vector>

#include "records/procedures.hpp"
#include "records/record_io.hpp"

namespace orlo::records {

struct SkillPackManifest {
  std::string id;
  std::string name;
  std::string description;
  std::string version;
  std::string author;
  std::vector<std::string> tags;
  std::string category;
  std::string icon;
  std::string created_at;
  std::string updated_at;
  std::vector<std::string> required_mcp_servers;
  // Both counts are stored values: reading a pack does not derive them from the lengths of its
  // lists.
  std::uint64_t procedure_count = 0;
  std::uint64_t context_file_count = 0;
  bool operator==(const SkillPackManifest&) const = default;
};

struct ContextFile {
  std::string filename;
  std::string content;
  bool operator==(const ContextFile&) const = default;
};

struct SkillPackContent {
  SkillPackManifest manifest;
  std::string index;
  std::vector<Procedure> procedures;
  std::vector<SkillCommand> commands;
  std::vector<ContextFile> context_files;
  bool operator==(const SkillPackContent&) const = default;
};

// Gives the list a named root: `{"commands":[]}` reads as an empty list, while `{}` fails with a
// missing field.
struct CommandsFile {
  std::vector<SkillCommand> commands;
  bool operator==(const CommandsFile&) const = default;
};

template <>
struct RecordInfo<SkillPackManifest> {
  using M = SkillPackManifest;
  static constexpr std::string_view name = "SkillPackManifest";
  // Order matters beyond the output, because the array form fills members by position.
  // `["a","b","c"]` is a complete manifest, with the last ten members at their defaults;
  // `["a","b"]` fails with length 2 where 13 elements are expected. A defaulted key may be absent
  // but not null.
  static constexpr auto fields = std::make_tuple(
      field("id", &M::id), field("name", &M::name), field("description", &M::description),
      defaulted("version", &M::version), defaulted("author", &M::author), defaulted("tags", &M::tags),
      defaulted("category", &M::category), defaulted("icon", &M::icon), defaulted("created_at", &M::created_at),
      defaulted("updated_at", &M::updated_at), defaulted("required_mcp_servers", &M::required_mcp_servers),
      defaulted("procedure_count", &M::procedure_count), defaulted("context_file_count", &M::context_file_count));
};

template <>
struct RecordInfo<ContextFile> {
  static constexpr std::string_view name = "ContextFile";
  static constexpr auto fields =
      std::make_tuple(field("filename", &ContextFile::filename), field("content", &ContextFile::content));
};

template <>
struct RecordInfo<SkillPackContent> {
  static constexpr std::string_view name = "SkillPackContent";
  // The manifest itself is required, yet its own table still applies inside it, so its defaulted
  // members may be left out.
  static constexpr auto fields = std::make_tuple(
      field("manifest", &SkillPackContent::manifest), field("index", &SkillPackContent::index),
      field("procedures", &SkillPackContent::procedures), field("commands", &SkillPackContent::commands),
      field("context_files", &SkillPackContent::context_files));
};

template <>
struct RecordInfo<CommandsFile> {
  static constexpr std::string_view name = "CommandsFile";
  static constexpr auto fields = std::make_tuple(field("commands", &CommandsFile::commands));
};

Result<SkillPackContent> parse_skill_pack_content(std::string_view text);
Result<SkillPackManifest> parse_skill_pack_manifest(std::string_view text);
Result<CommandsFile> parse_commands_file(std::string_view text);

std::string serialize_skill_pack_manifest(const SkillPackManifest& manifest);
// Passing an empty unit gives the same text as the compact function above.
std::string serialize_skill_pack_manifest_pretty(const SkillPackManifest& manifest, std::string indent_unit = "  ");
// Compact for the interface, indented by two spaces for the exported exchange file.
std::string serialize_skill_pack_content(const SkillPackContent& content, bool indented);
std::string serialize_commands_file(const CommandsFile& file, std::string indent_unit = {});

}  // namespace orlo::records
