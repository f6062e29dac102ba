#pragma once
// Automations: the trigger and actions (a type and a free-form configuration each) stored as
// JSON text in the cache, the stored automation and its runs as the interface receives them.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "records/record_io.hpp"

namespace orlo::records {

struct AutomationTrigger {
  std::string type;
  json config;  // any JSON value; null is a present value
  bool operator==(const AutomationTrigger&) const = default;
};

struct AutomationAction {
  std::string type;
  json config;
  bool operator==(const AutomationAction&) const = default;
};

// Written only.
struct Automation {
  std::string id;
  std::string name;
  std::string description;
  AutomationTrigger trigger;
  std::vector<AutomationAction> actions;
  bool enabled = true;
  std::string site;
  std::optional<std::string> last_run;  // none until the first run
  std::int32_t run_count = 0;
  std::string created_at;
  bool operator==(const Automation&) const = default;
};

// One row of the run history. `result_json` is the stored text, handed on as a string.
struct AutomationRun {
  std::string id;
  std::string automation_id;
  std::string started_at;
  std::optional<std::string> completed_at;
  std::string status = "running";
  std::string result_json = "{}";
  std::optional<std::string> error;
  bool operator==(const AutomationRun&) const = default;
};

template <>
struct RecordInfo<AutomationTrigger> {
  static constexpr std::string_view name = "AutomationTrigger";
  static constexpr auto fields =
      std::make_tuple(field("type", &AutomationTrigger::type), field("config", &AutomationTrigger::config));
};

template <>
struct RecordInfo<AutomationAction> {
  static constexpr std::string_view name = "AutomationAction";
  static constexpr auto fields =
      std::make_tuple(field("type", &AutomationAction::type), field("config", &AutomationAction::config));
};

template <>
struct RecordInfo<Automation> {
  static constexpr std::string_view name = "Automation";
  static constexpr auto fields = std::make_tuple(
      field("id", &Automation::id), field("name", &Automation::name), field("description", &Automation::description),
      field("trigger", &Automation::trigger), field("actions", &Automation::actions),
      field("enabled", &Automation::enabled), field("site", &Automation::site), field("last_run", &Automation::last_run),
      field("run_count", &Automation::run_count), field("created_at", &Automation::created_at));
};

template <>
struct RecordInfo<AutomationRun> {
  static constexpr std::string_view name = "AutomationRun";
  static constexpr auto fields = std::make_tuple(
      field("id", &AutomationRun::id), field("automation_id", &AutomationRun::automation_id),
      field("started_at", &AutomationRun::started_at), field("completed_at", &AutomationRun::completed_at),
      field("status", &AutomationRun::status), field("result_json", &AutomationRun::result_json),
      field("error", &AutomationRun::error));
};

// The stored `trigger_data` text (one object) and `actions_data` text (one array).
Result<AutomationTrigger> parse_automation_trigger(std::string_view text);
Result<std::vector<AutomationAction>> parse_automation_actions(std::string_view text);

std::string serialize_automation_trigger(const AutomationTrigger& trigger);
std::string serialize_automation_actions(const std::vector<AutomationAction>& actions);
std::string serialize_automation(const Automation& automation);
std::string serialize_automation_run(const AutomationRun& run);

}  // namespace orlo::records
