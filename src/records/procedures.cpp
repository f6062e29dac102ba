/*
 * Reads and writes procedures and trigger commands through the shared field tables; text input
 * gives errors with a position, an already-parsed value gives errors without one.
 */
#include "records/procedures.hpp"

namespace orlo::records {

Result<Procedure> parse_procedure(std::string_view text) { return read_json<Procedure>(text); }
Result<Procedure> parse_procedure_value(const json& value) { return read_value<Procedure>(value); }
Result<std::vector<Procedure>> parse_procedures(std::string_view text) {
  return read_json<std::vector<Procedure>>(text);
}
Result<std::vector<SkillCommand>> parse_skill_commands(std::string_view text) {
  return read_json<std::vector<SkillCommand>>(text);
}

std::string serialize_procedure(const Procedure& procedure, std::string indent_unit) {
  return write_json(procedure, std::move(indent_unit));
}

// An empty list still writes the key with `[]`, which a reader that requires `commands` depends
// on.
void write_commands_field(Writer& w, const std::vector<SkillCommand>& commands) {
  w.key("commands");
  write_json_to(w, commands);
}

}  // namespace orlo::records
