/*
 * Keeps published automation events in one queue of AutomationEngineState until they are taken or
 * the session ends, with pushing, taking and clearing all going through the queue's lock; without
 * that state, pushed events are dropped and taking gives nothing.
 */
#include "automations/events.hpp"

#include "shell/app.hpp"

namespace orlo::automations {

void push_automation_events(shell::App& app, std::vector<AutomationEvent> events) {
  auto engine = app.try_state<AutomationEngineState>();
  if (!engine || events.empty()) return;
  auto queue = engine->events.lock();
  for (auto& e : events) queue->push_back(std::move(e));
  // Trimmed under the same lock: a queue three over the limit loses the three entries at its
  // front.
  if (queue->size() > kMaxQueuedEvents)
    queue->erase(queue->begin(), queue->begin() + static_cast<std::ptrdiff_t>(queue->size() - kMaxQueuedEvents));
}

std::vector<AutomationEvent> take_automation_events(shell::App& app) {
  auto engine = app.try_state<AutomationEngineState>();
  if (!engine) return {};
  auto queue = engine->events.lock();
  return std::exchange(*queue, {});
}

void clear_automation_events(shell::App& app) { (void)take_automation_events(app); }

void subscribe_to_events(shell::App& app) {
  events::on_automation_events(app, push_automation_events);
  events::on_session_ended(app, clear_automation_events);
}

}  // namespace orlo::automations
