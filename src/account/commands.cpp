#include "account/commands.hpp"

#include "account/telemetry.hpp"
#include "core/args.hpp"

namespace orlo::account {

Result<core::Answer> cmd_send_frontend_error(shell::Invocation& inv) {
  ORLO_TRY(auto message, core::arg<std::string>(inv, "message"));
  ORLO_TRY(auto stack, core::arg<std::string>(inv, "stack"));
  ORLO_TRY(auto component, core::arg<std::string>(inv, "component"));
  return send_frontend_error(message, stack, component);
}

}  // namespace orlo::account
