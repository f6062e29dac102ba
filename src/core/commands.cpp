#include "core/commands.hpp"

namespace orlo::core {

Result<nlohmann::json> cmd_is_admin_build(shell::Invocation&) { return nlohmann::json(false); }

}  // namespace orlo::core
