/*
 * Finds a speech model's folder by listing the possible places and returning the first that holds
 * `tokens.txt`. Nothing is cached, so each lookup goes to the disk again.
 */
#include "speech/model_dir.hpp"

#include <system_error>

#include "shell/app.hpp"
#include "util/install_paths.hpp"

namespace orlo::speech {

namespace fs = std::filesystem;

fs::path speech_app_data_dir(const shell::App& app) {
  auto data = app.app_data_dir();
  return data ? *data : fs::path(app.context().identifier);
}

Result<std::vector<fs::path>> model_dir_candidates(const shell::App& app, const std::string& name) {
  std::error_code ec;
  fs::path exe = fs::read_symlink("/proc/self/exe", ec);
  if (ec) return fail(ec.message() + " (os error " + std::to_string(ec.value()) + ")");
  if (!exe.has_parent_path()) return fail("No parent dir");
  fs::path exe_dir = exe.parent_path();
  return std::vector<fs::path>{
      exe_dir / "models" / name,
      util::private_data_dir() / "models" / name,
      speech_app_data_dir(app) / "models" / name,
  };
}

Result<fs::path> first_with_tokens(const std::vector<fs::path>& candidates, const std::string& not_found) {
  for (const auto& dir : candidates) {
    std::error_code ec;
    // With an error code instead of a throw, a missing or unreadable candidate is passed over and
    // the search goes on.
    auto st = fs::status(dir / "tokens.txt", ec);
    if (!ec && fs::exists(st)) return dir;
  }
  return fail(not_found);
}

Result<fs::path> find_model_dir(const shell::App& app, const std::string& name, const std::string& not_found) {
  // Failing to read the executable's link returns here with its own message; `not_found` is used
  // only after the candidates were tried.
  ORLO_TRY(std::vector<fs::path> candidates, model_dir_candidates(app, name));
  return first_with_tokens(candidates, not_found);
}

}  // namespace orlo::speech
