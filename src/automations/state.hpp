#pragma once
// Automation events waiting for the scheduler's next tick.
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "util/async_mutex.hpp"

namespace orlo::automations {

struct AutomationEvent {
  std::string kind;     // "new_lead", a webhook call …
  std::string product;  // the product it concerns
  nlohmann::json details = nlohmann::json::object();
};

struct AutomationEngineState {
  AsyncMutex<std::vector<AutomationEvent>> events;
};

}  // namespace orlo::automations
