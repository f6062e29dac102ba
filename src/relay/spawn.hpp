#pragma once
// Starting the relay connection loop to the user's other devices, and ending it with the
// signed-in session.

namespace orlo::shell {
class App;
}

namespace orlo::relay {

// Starts the relay's connection loop on the run time unless one is already running.
void spawn_relay(shell::App& app);

// The session ended: the loop stops, the open connection is closed (`relay-status` false when
// one was open) and the payload key is forgotten, before this returns. Safe from any thread that
// is not the loop's.
void end_relay_session(shell::App& app);

// Ends the relay with every session (events/hub.hpp); the webhooks start it for the next. Once,
// at start-up.
void subscribe_to_events(shell::App& app);

}  // namespace orlo::relay
