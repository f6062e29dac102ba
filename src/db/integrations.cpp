#include "db/integrations.hpp"

#include <nlohmann/json.hpp>

#include "shell/app.hpp"
#include "shell/store.hpp"
#include "util/build_config.hpp"
#include "util/http.hpp"

namespace orlo::db {

namespace fs = std::filesystem;

namespace {

// UTF-8 text with every invalid sequence replaced by U+FFFD.
std::string utf8_lossy(std::string_view in) {
  static constexpr std::string_view kReplacement = "\xEF\xBF\xBD";
  std::string out;
  out.reserve(in.size());
  std::size_t i = 0;
  while (i < in.size()) {
    const auto c = static_cast<unsigned char>(in[i]);
    std::size_t len = 0;
    unsigned char lo = 0x80, hi = 0xBF;  // allowed range of the second byte
    if (c < 0x80) {
      out.push_back(static_cast<char>(c));
      ++i;
      continue;
    } else if (c >= 0xC2 && c <= 0xDF) {
      len = 2;
    } else if (c >= 0xE0 && c <= 0xEF) {
      len = 3;
      if (c == 0xE0) lo = 0xA0;
      if (c == 0xED) hi = 0x9F;
    } else if (c >= 0xF0 && c <= 0xF4) {
      len = 4;
      if (c == 0xF0) lo = 0x90;
      if (c == 0xF4) hi = 0x8F;
    }
    // A maximal valid prefix of a sequence becomes one replacement character.
    std::size_t n = 1;
    bool complete = len > 0;
    while (complete && n < len) {
      if (i + n >= in.size()) {
        complete = false;
        break;
      }
      const auto b = static_cast<unsigned char>(in[i + n]);
      const unsigned char blo = n == 1 ? lo : 0x80, bhi = n == 1 ? hi : 0xBF;
      if (b < blo || b > bhi) {
        complete = false;
        break;
      }
      ++n;
    }
    if (complete) {
      out.append(in.substr(i, len));
      i += len;
    } else {
      out.append(kReplacement);
      i += n;
    }
  }
  return out;
}

Result<fs::path> write_into_data_dir(shell::App& app, const char* folder, const char* file, const std::string& text) {
  auto data = app.app_data_dir();
  if (!data) return fail("unknown path");
  fs::path dir = *data / folder;
  if (auto s = shell::create_private_dirs(dir); !s) return std::move(s).take_error();
  fs::path path = dir / file;
  if (auto s = shell::write_file_atomic(path, text, 0600); !s) return std::move(s).take_error();
  return path;
}

}  // namespace

Result<std::string> slack_oauth_exchange(std::string_view code, std::string_view redirect_uri) {
  const auto& cfg = build_config();
  http::Request req;
  req.method = "POST";
  req.url = cfg.slack_token_endpoint;
  req.headers = {{"Content-Type", "application/x-www-form-urlencoded"}};
  req.body = http::form_encode({
      {"client_id", cfg.slack_client_id},
      {"client_secret", cfg.slack_client_secret},
      {"code", std::string(code)},
      {"redirect_uri", std::string(redirect_uri)},
  });
  ORLO_TRY(auto resp, http::send(req));
  return utf8_lossy(resp.body);
}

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
  return nlohmann::json{{"installed", installed}}.dump(2, ' ', false, nlohmann::json::error_handler_t::replace);
}

Result<fs::path> write_microsoft_credentials(shell::App& app) {
  return write_into_data_dir(app, "microsoft", "graph.env", graph_env_text());
}

Result<fs::path> write_google_credentials(shell::App& app) {
  std::string text = google_credentials_text();
  return write_into_data_dir(app, "google", "credentials.json", text);
}

}  // namespace orlo::db
