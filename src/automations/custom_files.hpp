#pragma once
// The folder of the custom automation definitions (the commands are in commands.hpp).
#include <cstddef>

namespace orlo::shell {
class App;
}

namespace orlo::automations {

// Removes the temporary files that saves of definitions killed before their rename left in
// the folder. Called at start, before anything saves there.
std::size_t remove_interrupted_custom_writes(shell::App& app);

}  // namespace orlo::automations
