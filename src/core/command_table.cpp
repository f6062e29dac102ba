// The command table: every command the page can call, its mode and its handler. Inline
// commands answer on the main thread; task commands run on the asynchronous run time.
#include "account/commands.hpp"
#include "core/command.hpp"
#include "core/commands.hpp"

namespace orlo::core {

namespace {

constexpr CommandRow kCommands[] = {
    // Application core
    {"is_admin_build", Mode::Inline, cmd_is_admin_build},
    // Account, sync and telemetry
    {"send_frontend_error", Mode::Task, account::cmd_send_frontend_error},
};

}  // namespace

std::span<const CommandRow> command_table() { return kCommands; }

}  // namespace orlo::core
