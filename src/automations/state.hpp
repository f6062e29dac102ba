#pragma once
// The automation engine: events waiting for the scheduler's next tick, and the automations
// whose run is in progress.
#include <mutex>
#include <nlohmann/json.hpp>
#include <set>
#include <string>
#include <vector>

#include "events/hub.hpp"
#include "util/async_mutex.hpp"

namespace orlo::automations {

// Published by other subsystems through events/hub.hpp.
using AutomationEvent = events::AutomationEvent;

// Events queued while nobody takes them (no user signed in) stop here; the oldest go first.
inline constexpr std::size_t kMaxQueuedEvents = 1000;

struct AutomationEngineState {
  AsyncMutex<std::vector<AutomationEvent>> events;
  // Ids of the automations with a run in progress: one run of an automation at a time.
  std::mutex running_mu;
  std::set<std::string> running;
};

}  // namespace orlo::automations
