/*
 * Answers one command of the application core with the administration flag of the build
 * configuration.
 */
#include "core/commands.hpp"

#include "util/build_config.hpp"

namespace orlo::core {

// The boolean becomes JSON, then an Answer whose text is true or false. No argument is decoded, so
// nothing the page passes can make this fail. Its table row is Direct, so it may run on whichever
// thread the call arrived on and must not come to depend on the main thread.
Result<Answer> cmd_is_admin_build(shell::Invocation&) { return nlohmann::json(build_config().admin_build); }

}  // namespace orlo::core
