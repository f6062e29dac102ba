#pragma once
// The outgoing fan-out of one event to the user's subscribed webhooks.
#include <nlohmann/json.hpp>
#include <string>

namespace orlo::shell {
class App;
}

namespace orlo::webhooks {

// Starts one delivery per enabled outgoing webhook subscribed to `event` (or to "*") and
// returns without waiting for them. Never reports an error to its caller: a failure to read the
// webhooks is logged and told to the page as `background-failure`.
void dispatch_webhook_event(shell::App& app, std::string event, nlohmann::json payload);

// Fans out every outgoing event other subsystems publish (events/hub.hpp), and starts the relay
// at each sign-in for a user with an incoming webhook. Called once at start-up.
void subscribe_to_events(shell::App& app);

}  // namespace orlo::webhooks
