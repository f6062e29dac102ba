#pragma once
// Starting the relay connection loop to the user's other devices.

namespace orlo::shell {
class App;
}

namespace orlo::relay {

// Starts the relay's connection loop on the run time unless one is already running.
void spawn_relay(shell::App& app);

}  // namespace orlo::relay
