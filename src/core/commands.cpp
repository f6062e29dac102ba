#include "core/commands.hpp"

namespace orlo::core {

Result<Answer> cmd_is_admin_build(shell::Invocation&) { return nlohmann::json(false); }

}  // namespace orlo::core
