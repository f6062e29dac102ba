#pragma once
// One run of a stored automation: the run row, its actions in order until the first failure,
// the outcome of each, the automation's run count, and the `automation-run` events.
#include <nlohmann/json.hpp>

#include "records/automations.hpp"
#include "util/result.hpp"

namespace orlo::shell {
class App;
}

namespace orlo::automations {

// The run's result {run_id, status, actions, error}, also when an action failed (status
// "failed"); an error text when a database step failed or the automation is already running.
Result<nlohmann::json> execute_automation(shell::App& app, const records::Automation& automation);

}  // namespace orlo::automations
