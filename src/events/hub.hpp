#pragma once
// What one subsystem tells the others without knowing them: the account's sync, the relay and
// the incoming webhooks publish; the automations and the outgoing webhooks subscribe once at
// start-up (core/setup.cpp). A publish runs the subscribers at once, on the publisher's thread
// and in the order they subscribed; with no subscriber it does nothing.
#include <functional>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

namespace orlo::shell {
class App;
}

namespace orlo::events {

// Something an automation's trigger may wait for.
struct AutomationEvent {
  std::string kind;     // "new_lead", a webhook call …
  std::string product;  // the product it concerns
  nlohmann::json details = nlohmann::json::object();
};

using AutomationEventsFn = std::function<void(shell::App&, std::vector<AutomationEvent>)>;
// An event for the user's outgoing webhooks: its name ("lead.created" …) and payload.
using OutgoingEventFn = std::function<void(shell::App&, std::string event, nlohmann::json payload)>;
using SessionEndedFn = std::function<void(shell::App&)>;
using SessionBeganFn = std::function<void(shell::App&)>;

void on_automation_events(shell::App& app, AutomationEventsFn fn);
void on_outgoing_event(shell::App& app, OutgoingEventFn fn);
void on_session_ended(shell::App& app, SessionEndedFn fn);
void on_session_began(shell::App& app, SessionBeganFn fn);

void publish_automation_events(shell::App& app, std::vector<AutomationEvent> events);
void publish_outgoing_event(shell::App& app, std::string event, nlohmann::json payload);
// The signed-in session ended: what was observed for it is not the next user's.
void publish_session_ended(shell::App& app);
// A user signed in: what runs for a session may start for this one.
void publish_session_began(shell::App& app);

}  // namespace orlo::events
