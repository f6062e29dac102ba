#pragma once
// One action of an automation run: a desktop notification, an e-mail or a report through the
// web service, an HTTP request, a tool of a running MCP server, or a model task.
#include <string>

#include "records/automations.hpp"
#include "util/result.hpp"

namespace orlo::shell {
class App;
}

namespace orlo::automations {

// The outcome text of the action, or its error text.
Result<std::string> execute_automation_action(shell::App& app, const records::AutomationAction& action);

}  // namespace orlo::automations
