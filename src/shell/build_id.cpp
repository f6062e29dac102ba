// The build's identity, in a unit of its own: whoever compares against it reads the one copy in
// the executable (tests make "another build" by changing that copy).
#include "build_id.h"
#include "shell/window_module.hpp"

namespace orlo::shell {

std::string_view program_build_id() { return ORLO_BUILD_ID; }

}  // namespace orlo::shell
