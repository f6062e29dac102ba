#pragma once
// The set-up step: runs once on the main thread when the main loop is ready. Prepares the
// data directory and the cache, registers the managed states and starts the background
// activities. An error ends start-up with its text.
#include "shell/app.hpp"

namespace orlo::core {

Status setup_app(shell::App& app);

}  // namespace orlo::core
