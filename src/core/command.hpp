#pragma once
// The command table and the dispatcher: the one way the page's named commands reach the
// handlers of their subsystems. Each row names the handler function, found in the owning
// subsystem's commands.cpp.
#include <nlohmann/json.hpp>
#include <span>
#include <string_view>

#include "shell/ipc.hpp"
#include "util/result.hpp"

namespace orlo::core {

// A command's handler: decodes its arguments from the invocation and does the work.
using CommandFn = Result<nlohmann::json> (*)(shell::Invocation&);

enum class Mode { Inline, Task };

struct CommandRow {
  std::string_view name;
  Mode mode;
  CommandFn fn;
};

std::span<const CommandRow> command_table();

// The shell's command handler. Runs on the main thread; returns false for an unknown name
// (the shell then answers "Command {} not found").
bool invoke_handler(shell::Invocation& inv);

}  // namespace orlo::core
