/*
 * Keeps the subscriber lists of an App in one mutex-guarded Hub and runs them at each publish. A
 * publish copies its list under the lock and calls the copies after releasing it, so a subscriber
 * may itself subscribe or publish without deadlock; one added meanwhile is first called by a later
 * publish. The Hub is created by the first subscription, never by a publish.
 */
#include "events/hub.hpp"

#include <mutex>

#include "shell/app.hpp"

namespace orlo::events {

namespace {

// The subscriptions of one App, kept in its state registry.
struct Hub {
  std::mutex mu;
  std::vector<AutomationEventsFn> automation_events;
  std::vector<OutgoingEventFn> outgoing;
  std::vector<SessionEndedFn> session_ended;
  std::vector<SessionBeganFn> session_began;
};

Hub& hub_of(shell::App& app) {
  app.manage(std::make_shared<Hub>());  // the first registration stays
  return app.state<Hub>();
}

// The subscribers as they are now, called without the lock held.
template <class Fn>
std::vector<Fn> subscribers(shell::App& app, std::vector<Fn> Hub::*list) {
  // Looks the Hub up without making one, so a publish before the first subscription gets an empty
  // list.
  auto hub = app.try_state<Hub>();
  if (!hub) return {};
  std::lock_guard lk(hub->mu);
  // The copy is made before the guard releases the lock.
  return (*hub).*list;
}

template <class Fn>
void subscribe(shell::App& app, std::vector<Fn> Hub::*list, Fn fn) {
  Hub& hub = hub_of(app);
  std::lock_guard lk(hub.mu);
  (hub.*list).push_back(std::move(fn));
}

}  // namespace

void on_automation_events(shell::App& app, AutomationEventsFn fn) {
  subscribe(app, &Hub::automation_events, std::move(fn));
}
void on_outgoing_event(shell::App& app, OutgoingEventFn fn) { subscribe(app, &Hub::outgoing, std::move(fn)); }
void on_session_ended(shell::App& app, SessionEndedFn fn) { subscribe(app, &Hub::session_ended, std::move(fn)); }
void on_session_began(shell::App& app, SessionBeganFn fn) { subscribe(app, &Hub::session_began, std::move(fn)); }

void publish_automation_events(shell::App& app, std::vector<AutomationEvent> events) {
  auto subs = subscribers(app, &Hub::automation_events);
  // Each subscriber gets a vector of its own: with three, the first two receive copies and the
  // last takes the original.
  for (std::size_t i = 0; i < subs.size(); ++i) subs[i](app, i + 1 == subs.size() ? std::move(events) : events);
}

void publish_outgoing_event(shell::App& app, std::string event, nlohmann::json payload) {
  auto subs = subscribers(app, &Hub::outgoing);
  for (std::size_t i = 0; i < subs.size(); ++i) {
    if (i + 1 == subs.size())
      subs[i](app, std::move(event), std::move(payload));
    else
      subs[i](app, event, payload);
  }
}

void publish_session_ended(shell::App& app) {
  // The loop keeps the returned copy alive, so fn stays valid even when a subscriber adds to the
  // Hub's list.
  for (auto& fn : subscribers(app, &Hub::session_ended)) fn(app);
}

void publish_session_began(shell::App& app) {
  for (auto& fn : subscribers(app, &Hub::session_began)) fn(app);
}

}  // namespace orlo::events
