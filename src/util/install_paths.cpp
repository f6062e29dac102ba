/*
 * Reads the link to the running executable and looks for an installed layout around it, else
 * settles for the executable's folder.
 */
#include "util/install_paths.hpp"

#include <system_error>

namespace orlo::util {

namespace fs = std::filesystem;

namespace {

// An installed copy lives in <prefix>/bin; its private folders sit beside bin/.
fs::path installed(const char* kind) {
  fs::path exe_dir = executable_dir();
  // An empty result means not installed, which makes the callers fall back.
  if (exe_dir.empty() || exe_dir.filename() != "bin") return {};
  fs::path dir = exe_dir.parent_path() / kind / kInstallName;
  std::error_code ec;
  // With `ec` a failed look-up does not throw and counts as no folder.
  return fs::is_directory(dir, ec) ? dir : fs::path();
}

}  // namespace

fs::path executable_dir() {
  std::error_code ec;
  fs::path exe = fs::read_symlink("/proc/self/exe", ec);
  return ec ? fs::path() : exe.parent_path();
}

fs::path private_library_dir() {
  fs::path dir = installed("lib");
  return dir.empty() ? executable_dir() : dir;
}

fs::path private_data_dir() {
  fs::path dir = installed("share");
  return dir.empty() ? executable_dir() : dir;
}

}  // namespace orlo::util
