#pragma once
// The command table and the dispatcher: the one way the page's named commands reach the
// handlers of their subsystems. Each row names the handler function, found in the owning
// subsystem's commands.cpp.
#include <span>

#include "dispatch/command.hpp"

namespace orlo::core {

std::span<const CommandRow> command_table();

// The shell's command handler. Runs on the main thread; returns false for an unknown name
// (the shell then answers "Command {} not found").
bool invoke_handler(shell::Invocation& inv);

// The same for a call that arrived on another thread: takes it there when its command needs
// no main thread (Direct, Task and Long rows); returns false, leaving `inv` untouched, for
// every other name.
bool invoke_off_main(shell::Invocation& inv);

}  // namespace orlo::core
