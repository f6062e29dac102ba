#pragma once
// Brings the local model server into a usable state: installs it when missing, starts it
// when it is not running, pulls the default model when the server lacks it; each phase is
// skipped when its aim already holds. Progress goes to the page as `ollama-setup-progress`.
#include <cstddef>
#include <cstdint>
#include <map>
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

// The progress of a whole pull, which downloads its layers one after the other, each line
// telling the bytes of one layer: the bytes done of all layers seen so far over their sizes, as
// a whole-number percentage that never falls (a new layer adds to the bytes known, which alone
// would push the share down).
class PullTally {
 public:
  // Layers tallied at most; lines of further layers leave the percentage as it is.
  static constexpr std::size_t kMaxPullLayers = 1024;
  struct Line {
    std::optional<std::uint64_t> percent;  // none: the line carries no byte counts
    std::string status;
  };
  // Takes one line of the pull's answer.
  Line add(std::string_view line);

 private:
  struct Layer {
    std::uint64_t total = 0;
    std::uint64_t completed = 0;
  };
  std::map<std::string, Layer> layers_;  // by digest (or status, for a line without one)
  std::uint64_t shown_ = 0;
};

}  // namespace orlo::local_llm
