#include "db/commands.hpp"

#include "db/integrations.hpp"
#include "db/keystore.hpp"
#include "db/mcp_credentials.hpp"
#include "db/settings.hpp"
#include "dispatch/args.hpp"
#include "shell/app.hpp"
#include "util/build_config.hpp"

namespace orlo::db {

using json = nlohmann::json;

namespace {
constexpr const char* kDocumentKey = "orlo_settings";
// What a load answers when no document is stored.
constexpr const char* kNoDocument = "{}";

// The client registration values go straight into the credential store under the servers that
// use them; the page lists those keys as stored credentials and never sees the values.
Status store_registration(std::string_view server_id,
                          std::initializer_list<std::pair<std::string_view, std::string_view>> values) {
  for (const auto& [key, value] : values)
    if (Status s = keystore_set(mcp_credential_name(server_id, key), value); !s) return s;
  return {};
}
}  // namespace

Result<core::Answer> cmd_load_orlo_settings(shell::Invocation& inv) {
  return json(get_setting(*inv.app, kDocumentKey).value_or(kNoDocument));
}

Result<core::Answer> cmd_save_orlo_settings(shell::Invocation& inv) {
  ORLO_TRY(auto text, core::arg<std::string>(inv, "settingsJson"));
  ORLO_TRY(auto base, core::opt_arg<std::string>(inv, "baseJson"));
  ORLO_TRY(bool set, set_setting_if(*inv.app, kDocumentKey, text, [&](const std::string* current) {
             return !base || *base == (current ? *current : std::string_view(kNoDocument));
           }));
  if (!set) return fail(kStaleSettings);
  // Told before the write: a document the disk has no room for is in force all the same.
  inv.app->emit("orlo-settings-changed", nullptr);
  // The page shows the document as saved once this answers: it is on disk by then.
  if (auto s = save_settings(*inv.app); !s) return std::move(s).take_error();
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
  const auto& cfg = build_config();
  if (Status s = store_registration(kGoogleDriveServerId, {{"GOOGLE_CLIENT_ID", cfg.google_client_id},
                                                           {"GOOGLE_CLIENT_SECRET", cfg.google_client_secret}});
      !s)
    return std::move(s).take_error();
  return json(path.string());
}

Result<core::Answer> cmd_write_microsoft_credentials(shell::Invocation& inv) {
  ORLO_TRY(auto path, write_microsoft_credentials(*inv.app));
  const auto& cfg = build_config();
  if (Status s = store_registration(kMicrosoftGraphServerId, {{"MSGRAPH_CLIENT_ID", cfg.microsoft_client_id},
                                                              {"MSGRAPH_CLIENT_SECRET", cfg.microsoft_client_secret}});
      !s)
    return std::move(s).take_error();
  return json(path.string());
}

Result<core::Answer> cmd_slack_authorize_url(shell::Invocation&) {
  ORLO_TRY(auto url, slack_authorize_url());
  return json(std::move(url));
}

Result<core::Answer> cmd_integration_registrations(shell::Invocation&) {
  const auto r = integration_registrations();
  return json{{"google", r.google}, {"microsoft", r.microsoft}, {"slack", r.slack}};
}

Result<core::Answer> cmd_credential_store_status(shell::Invocation&) {
  ORLO_TRY(auto state, keystore_state());
  // Until the store has been read, whether it keeps values is not known: not "memory".
  const char* name = state == KeystoreState::Unread   ? "unread"
                     : state == KeystoreState::Memory ? "memory"
                     : state == KeystoreState::Locked ? "locked"
                                                      : "persistent";
  return json{{"persistent", state == KeystoreState::Persistent || state == KeystoreState::Locked}, {"state", name}};
}

}  // namespace orlo::db
