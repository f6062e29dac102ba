#pragma once
// The automation event queue: producers append, each scheduler tick takes everything.
#include <vector>

#include "automations/state.hpp"

namespace orlo::shell {
class App;
}

namespace orlo::automations {

// Appends in order; beyond kMaxQueuedEvents the oldest events are dropped.
void push_automation_events(shell::App& app, std::vector<AutomationEvent> events);
std::vector<AutomationEvent> take_automation_events(shell::App& app);
// Forgets what is queued: the events of a session that ended are not the next user's.
void clear_automation_events(shell::App& app);

// Queues what other subsystems publish (events/hub.hpp) and forgets it when the session ends.
// Called once at start-up.
void subscribe_to_events(shell::App& app);

}  // namespace orlo::automations
