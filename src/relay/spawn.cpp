#include "relay/spawn.hpp"

namespace orlo::relay {

// The relay connection is not available yet: nothing to start.
void spawn_relay(shell::App&) {}

}  // namespace orlo::relay
