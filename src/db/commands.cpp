#include "db/commands.hpp"

#include "core/args.hpp"
#include "db/integrations.hpp"
#include "db/settings.hpp"
#include "shell/app.hpp"

namespace orlo::db {

using json = nlohmann::json;

namespace {
constexpr const char* kDocumentKey = "orlo_settings";
}

Result<core::Answer> cmd_load_orlo_settings(shell::Invocation& inv) {
  return json(get_setting(*inv.app, kDocumentKey).value_or("{}"));
}

Result<core::Answer> cmd_save_orlo_settings(shell::Invocation& inv) {
  ORLO_TRY(auto text, core::arg<std::string>(inv, "settingsJson"));
  if (auto s = set_setting(*inv.app, kDocumentKey, text); !s) return std::move(s).take_error();
  return json(nullptr);
}

Result<core::Answer> cmd_slack_oauth_exchange(shell::Invocation& inv) {
  ORLO_TRY(auto code, core::arg<std::string>(inv, "code"));
  ORLO_TRY(auto redirect_uri, core::arg<std::string>(inv, "redirectUri"));
  ORLO_TRY(auto body, slack_oauth_exchange(code, redirect_uri));
  return json(std::move(body));
}

Result<core::Answer> cmd_write_google_credentials(shell::Invocation& inv) {
  ORLO_TRY(auto path, write_google_credentials(*inv.app));
  return json(path.string());
}

Result<core::Answer> cmd_write_microsoft_credentials(shell::Invocation& inv) {
  ORLO_TRY(auto path, write_microsoft_credentials(*inv.app));
  return json(path.string());
}

}  // namespace orlo::db
