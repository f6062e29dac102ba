#include "speech/model_dir.hpp"

#include <cstdlib>
#include <system_error>

#include "util/install_paths.hpp"


namespace orlo::speech {

namespace fs = std::filesystem;

namespace {
constexpr const char* kAppIdentifier = "ca.vantel.orlo-desktop";
}

fs::path speech_app_data_dir() {
  if (const char* xdg = std::getenv("XDG_DATA_HOME"); xdg && *xdg && fs::path(xdg).is_absolute())
    return fs::path(xdg) / kAppIdentifier;
  if (const char* home = std::getenv("HOME"); home && *home)
    return fs::path(home) / ".local" / "share" / kAppIdentifier;
  return fs::path(kAppIdentifier);
}

Result<std::vector<fs::path>> model_dir_candidates(const std::string& name) {
  std::error_code ec;
  fs::path exe = fs::read_symlink("/proc/self/exe", ec);
  if (ec) return fail(ec.message() + " (os error " + std::to_string(ec.value()) + ")");
  if (!exe.has_parent_path()) return fail("No parent dir");
  fs::path exe_dir = exe.parent_path();
  return std::vector<fs::path>{
      exe_dir / "models" / name,
      util::private_data_dir() / "models" / name,
      speech_app_data_dir() / "models" / name,
  };
}

Result<fs::path> first_with_tokens(const std::vector<fs::path>& candidates, const std::string& not_found) {
  for (const auto& dir : candidates) {
    std::error_code ec;
    auto st = fs::status(dir / "tokens.txt", ec);
    if (!ec && fs::exists(st)) return dir;
  }
  return fail(not_found);
}

Result<fs::path> find_model_dir(const std::string& name, const std::string& not_found) {
  ORLO_TRY(std::vector<fs::path> candidates, model_dir_candidates(name));
  return first_with_tokens(candidates, not_found);
}

}  // namespace orlo::speech
