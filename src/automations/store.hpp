#pragma once
// Automations and their runs in the cache: the row readers and the lists the commands and the
// scheduler read.
#include <string_view>
#include <vector>

#include "db/sqlite.hpp"
#include "records/automations.hpp"
#include "util/result.hpp"

namespace orlo::automations {

using records::Automation;
using records::AutomationAction;
using records::AutomationRun;
using records::AutomationTrigger;

// The trigger of a row whose stored trigger text cannot be read: a type no trigger rule knows,
// so the automation runs only when asked to, never on a schedule nobody chose.
inline constexpr std::string_view kUnreadableTriggerType = "unreadable";

// Columns by position: id, name, description, trigger_data, actions_data, enabled, last_run,
// run_count, created_at, site. Unreadable action text reads as no actions.
Result<Automation> automation_from_row(const db::Statement& st);
Result<AutomationRun> automation_run_from_row(const db::Statement& st);

// Every automation, newest `created_at` first; rows that cannot be read are left out.
Result<std::vector<Automation>> list_automations(db::Connection& conn);
// One automation; an unknown id fails with "Query returned no rows".
Result<Automation> load_automation(db::Connection& conn, std::string_view id);

}  // namespace orlo::automations
