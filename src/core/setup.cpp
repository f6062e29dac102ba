#include "core/setup.hpp"

#include <filesystem>

#include "account/telemetry.hpp"

namespace orlo::core {

namespace fs = std::filesystem;

Status setup_app(shell::App& app) {
  ORLO_TRY(fs::path data_dir, app.app_data_dir());
  std::error_code ec;
  fs::create_directories(data_dir, ec);
  if (ec) return fail(ec.message());
  fs::permissions(data_dir, fs::perms::owner_all, fs::perm_options::replace, ec);

  // Telemetry identity.
  account::set_telemetry_identity(account::IdentityField::AppVersion, app.context().version.value_or("unknown"));
  account::set_telemetry_identity(account::IdentityField::Platform, "linux");
  return {};
}

}  // namespace orlo::core
