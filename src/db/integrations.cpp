/*
 * Connects this build's client registrations to Google, Microsoft and Slack: it writes credential
 * files for the first two, and for Slack makes the authorisation address and trades the returned
 * code for a token. Each of these operations first asks integration_registrations whether the
 * build has the provider's id and secret, and fails with a readable message if not, before
 * anything is written or sent.
 */
#include "db/integrations.hpp"

#include <nlohmann/json.hpp>

#include "shell/app.hpp"
#include "shell/store.hpp"
#include "util/build_config.hpp"
#include "util/http.hpp"
#include "util/replace_file.hpp"
#include "util/secrets/known_secrets.hpp"
#include "util/url.hpp"
#include "util/utf8.hpp"

namespace orlo::db {

namespace fs = std::filesystem;

namespace {

// Writes `text` to `folder`/`file` under the data directory and answers the full path. The folder
// is created first, and the file gets mode 0600, since its text holds a client secret.
Result<fs::path> write_into_data_dir(shell::App& app, const char* folder, const char* file, const std::string& text) {
  auto data = app.app_data_dir();
  if (!data) return fail("unknown path");
  fs::path dir = *data / folder;
  if (auto s = shell::create_private_dirs(dir); !s) return std::move(s).take_error();
  fs::path path = dir / file;
  if (auto s = replace_file(path, text, 0600); !s) return std::move(s).take_error();
  return path;
}

std::string unregistered(std::string_view provider, std::string_view service) {
  return "This build of ORLO Desktop cannot connect " + std::string(service) + ": it has no " + std::string(provider) +
         " client registration";
}

}  // namespace

// A provider counts as registered only with both its id and its secret; one without the other is
// the same as none.
IntegrationRegistrations integration_registrations() {
  const auto& cfg = build_config();
  return {
      .google = !cfg.google_client_id.empty() && !cfg.google_client_secret.empty(),
      .microsoft = !cfg.microsoft_client_id.empty() && !cfg.microsoft_client_secret.empty(),
      .slack = !cfg.slack_client_id.empty() && !cfg.slack_client_secret.empty(),
  };
}

// `redirect_uri` must be the very one used in the authorisation request, as OAuth requires; for
// addresses from slack_authorize_url, that is the one written there.
Result<std::string> slack_oauth_exchange(std::string_view code, std::string_view redirect_uri) {
  if (!integration_registrations().slack) return fail(unregistered("Slack", "Slack"));
  const auto& cfg = build_config();
  // Made known before the request exists, so that log lines about the exchange can already be
  // masked.
  remember_secret(cfg.slack_client_secret);
  http::Request req;
  req.method = "POST";
  req.url = cfg.slack_token_endpoint;
  req.headers = {{"Content-Type", "application/x-www-form-urlencoded"}};
  const std::vector<std::pair<std::string, std::string>> fields = {
      {"client_id", cfg.slack_client_id},
      {"client_secret", cfg.slack_client_secret},
      {"code", std::string(code)},
      {"redirect_uri", std::string(redirect_uri)},
  };
  ORLO_TRY(req.body, http::form_encode(fields));
  ORLO_TRY(auto resp, http::send(req));
  if (!resp.success()) {
    // Only an excerpt of the peer's text goes into the error, and the colon is left out when there
    // is none.
    const std::string said = utf8::excerpt(resp.body, utf8::kPeerTextChars);
    return fail("Slack token exchange failed: the service answered " + resp.status_text() + (said.empty() ? "" : ": " + said));
  }
  // The body is handed on unparsed, so the caller has to read from it whether Slack granted a
  // token.
  return utf8::lossy(resp.body);
}

Result<std::string> slack_authorize_url() {
  if (!integration_registrations().slack) return fail(unregistered("Slack", "Slack"));
  // Only the user's browser opens this address; the program never requests it.
  constexpr std::string_view kAuthorizeEndpoint = "https://slack.com/oauth/v2/authorize";
  const auto& cfg = build_config();
  std::string url(kAuthorizeEndpoint);
  url += "?client_id=";
  url += escape_component(cfg.slack_client_id);
  // The redirect address is already percent-encoded and is appended as it stands; passing it
  // through escape_component would encode its percent signs again.
  url +=
      "&scope=channels:read,channels:history,chat:write,files:read,files:write,users:read,users:read.email,"
      "im:read,im:history,groups:read,groups:history&redirect_uri=http%3A%2F%2Flocalhost%3A9876";
  return url;
}

// One NAME=value pair to a line, each ended by a newline, with the values written unquoted.
std::string graph_env_text() {
  const auto& cfg = build_config();
  return "MSGRAPH_CLIENT_ID=" + cfg.microsoft_client_id + "\nMSGRAPH_TENANT_ID=common\nMSGRAPH_CLIENT_SECRET=" +
         cfg.microsoft_client_secret + "\n";
}

std::string google_credentials_text() {
  const auto& cfg = build_config();
  // nlohmann's object keeps its keys sorted, which is the order the file lists them in.
  nlohmann::json installed = {
      {"auth_provider_x509_cert_url", cfg.google_certs_url},
      {"auth_uri", cfg.google_auth_uri},
      {"client_id", cfg.google_client_id},
      {"client_secret", cfg.google_client_secret},
      {"project_id", cfg.google_project_id},
      {"redirect_uris", nlohmann::json::array({"http://localhost"})},
      {"token_uri", cfg.google_token_uri},
  };
  // Indented by two spaces, with non-ASCII text kept as it is. The replace handler puts a
  // substitute character in place of invalid UTF-8, where the default would throw.
  return nlohmann::json{{"installed", installed}}.dump(2, ' ', false, nlohmann::json::error_handler_t::replace);
}

Result<fs::path> write_microsoft_credentials(shell::App& app) {
  if (!integration_registrations().microsoft) return fail(unregistered("Microsoft", "Microsoft 365"));
  return write_into_data_dir(app, "microsoft", "graph.env", graph_env_text());
}

Result<fs::path> write_google_credentials(shell::App& app) {
  if (!integration_registrations().google) return fail(unregistered("Google", "Google Workspace"));
  std::string text = google_credentials_text();
  return write_into_data_dir(app, "google", "credentials.json", text);
}

}  // namespace orlo::db
