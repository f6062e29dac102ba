#pragma once
// Skill procedures (named step sequences) and the trigger commands that start them.
#include <string>
#include <vector>

#include "records/record_io.hpp"

namespace orlo::records {

struct ProcedureStep {
  std::string action;
  std::string server_id;  // empty when the step uses no tool
  std::string tool_name;  // empty when the step uses no tool
  json parameters;        // any JSON value, null included
  std::string description;
  bool operator==(const ProcedureStep&) const = default;
};

struct Procedure {
  std::string id;
  std::string name;
  std::string description;
  std::string trigger;
  std::vector<ProcedureStep> steps;
  std::string created_at;
  std::string updated_at;
  bool operator==(const Procedure&) const = default;
};

struct SkillCommand {
  std::string trigger;
  std::string procedure_id;
  std::string description;
  bool operator==(const SkillCommand&) const = default;
};

template <>
struct RecordInfo<ProcedureStep> {
  static constexpr std::string_view name = "ProcedureStep";
  static constexpr auto fields = std::make_tuple(
      field("action", &ProcedureStep::action), field("server_id", &ProcedureStep::server_id),
      field("tool_name", &ProcedureStep::tool_name), field("parameters", &ProcedureStep::parameters),
      field("description", &ProcedureStep::description));
};

template <>
struct RecordInfo<Procedure> {
  static constexpr std::string_view name = "Procedure";
  static constexpr auto fields = std::make_tuple(
      field("id", &Procedure::id), field("name", &Procedure::name), field("description", &Procedure::description),
      field("trigger", &Procedure::trigger), field("steps", &Procedure::steps),
      field("created_at", &Procedure::created_at), field("updated_at", &Procedure::updated_at));
};

template <>
struct RecordInfo<SkillCommand> {
  static constexpr std::string_view name = "SkillCommand";
  static constexpr auto fields =
      std::make_tuple(field("trigger", &SkillCommand::trigger), field("procedure_id", &SkillCommand::procedure_id),
                      field("description", &SkillCommand::description));
};

Result<Procedure> parse_procedure(std::string_view text);
Result<Procedure> parse_procedure_value(const json& value);
Result<std::vector<Procedure>> parse_procedures(std::string_view text);
Result<std::vector<SkillCommand>> parse_skill_commands(std::string_view text);

// An empty indent unit gives the compact form; the procedure files use two spaces.
std::string serialize_procedure(const Procedure& procedure, std::string indent_unit = {});
// Writes the `commands` member (key and list) into an object that `w` has open.
void write_commands_field(Writer& w, const std::vector<SkillCommand>& commands);

}  // namespace orlo::records
