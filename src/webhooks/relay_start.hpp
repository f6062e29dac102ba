#pragma once
// Incoming webhooks arrive through the device relay: it runs for a user who has one.

namespace orlo::shell {
class App;
}

namespace orlo::webhooks {

// Starts the relay's loop when an enabled incoming webhook exists: at start-up and when a user
// signs in. Nothing starts when the count cannot be read.
void start_relay_for_incoming_webhooks(shell::App& app);

}  // namespace orlo::webhooks
