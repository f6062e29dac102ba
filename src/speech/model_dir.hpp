#pragma once
// Where a speech model's directory is: beside the executable, then in the project directory
// fixed at build time, then in the application data directory; each under `models`.
#include <filesystem>
#include <string>
#include <vector>

#include "util/result.hpp"

namespace orlo::shell {
class App;
}

namespace orlo::speech {

// The three candidates for `name`, in search order.
Result<std::vector<std::filesystem::path>> model_dir_candidates(const shell::App& app, const std::string& name);
// The first candidate holding `tokens.txt` (any entry whose metadata can be read).
Result<std::filesystem::path> first_with_tokens(const std::vector<std::filesystem::path>& candidates,
                                                const std::string& not_found);
// Both of the above: the model directory, or `not_found`.
Result<std::filesystem::path> find_model_dir(const shell::App& app, const std::string& name,
                                             const std::string& not_found);

// The application data directory as the speech models see it: the application's own; the
// identifier alone, relative to the working directory, when no data folder could be resolved.
std::filesystem::path speech_app_data_dir(const shell::App& app);

}  // namespace orlo::speech
