#pragma once
// Brings the local model server into a usable state: installs it when missing, starts it
// when it is not running, pulls the default model when the server lacks it; each phase is
// skipped when its aim already holds. Progress goes to the page as `ollama-setup-progress`.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "util/result.hpp"

namespace orlo::shell {
class App;
}

namespace orlo::local_llm {

// Null when the engine is ready; the first failure's text otherwise.
Status run_ollama_setup(shell::App& app);

// One line of the pull's answer as a whole-number percentage and its status text; a line
// without byte counts has no percentage.
struct PullProgress {
  std::optional<std::uint64_t> percent;
  std::string status;
};
PullProgress read_pull_line(std::string_view line);

}  // namespace orlo::local_llm
