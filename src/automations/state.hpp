#pragma once
// The automation engine: events waiting for the scheduler's next tick, the automations whose
// run is in progress, and the scheduler's clock of the schedules.
#include <atomic>
#include <mutex>
#include <nlohmann/json.hpp>
#include <set>
#include <string>
#include <vector>

#include "automations/schedule_watch.hpp"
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
  // What the scheduler measured of the schedules since the program started.
  ScheduleWatch schedules;
  // Whether the schedules' held moments an earlier process stored have been read.
  std::atomic<bool> holds_read{false};
};

}  // namespace orlo::automations
