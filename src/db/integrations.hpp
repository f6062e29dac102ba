#pragma once
// The credential files and the token exchange of the Slack, Microsoft Graph and Google
// integrations. The client registrations come from the integration client configuration in
// build_config(); nothing here is kept after a call returns.
#include <filesystem>
#include <string>
#include <string_view>

#include "util/result.hpp"

namespace orlo::shell {
class App;
}

namespace orlo::db {

// Which services this build holds a client registration for. Without one a connection cannot
// work, and every step of it is refused before anything is written or sent.
struct IntegrationRegistrations {
  bool google = false;
  bool microsoft = false;
  bool slack = false;
};
IntegrationRegistrations integration_registrations();

// Trades a Slack authorisation code for Slack's token answer: the body, whatever the HTTP
// status, decoded as UTF-8 with invalid sequences replaced. Errors: no Slack registration in
// this build; the HTTP client's text.
Result<std::string> slack_oauth_exchange(std::string_view code, std::string_view redirect_uri);

// The servers whose environment carries the client registration values.
inline constexpr std::string_view kGoogleDriveServerId = "google-drive";
inline constexpr std::string_view kMicrosoftGraphServerId = "microsoft-graph";

// Slack's authorisation address with this build's client identifier, the requested scopes and
// the local redirect address. Error: no Slack registration in this build.
Result<std::string> slack_authorize_url();

// The three lines of `microsoft/graph.env`.
std::string graph_env_text();
// The Google client file `google/credentials.json` in the indented form.
std::string google_credentials_text();

// Writes the file into the application data directory (folders 0700, file 0600, atomically)
// and answers its full path. Errors: no registration for the service in this build (nothing is
// written), "unknown path", or the operating system's text.
Result<std::filesystem::path> write_microsoft_credentials(shell::App& app);
Result<std::filesystem::path> write_google_credentials(shell::App& app);

}  // namespace orlo::db
