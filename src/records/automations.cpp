/*
 * Converts automation records to and from JSON text by handing each call to the shared record
 * reader or writer. Trigger and actions go both ways, while an automation and a run are only
 * written.
 */
#include "records/automations.hpp"

namespace orlo::records {

Result<AutomationTrigger> parse_automation_trigger(std::string_view text) {
  return read_json<AutomationTrigger>(text);
}

Result<std::vector<AutomationAction>> parse_automation_actions(std::string_view text) {
  return read_json<std::vector<AutomationAction>>(text);
}

std::string serialize_automation_trigger(const AutomationTrigger& trigger) { return write_json(trigger); }
std::string serialize_automation_actions(const std::vector<AutomationAction>& actions) { return write_json(actions); }
std::string serialize_automation(const Automation& automation) { return write_json(automation); }
std::string serialize_automation_run(const AutomationRun& run) { return write_json(run); }

}  // namespace orlo::records
