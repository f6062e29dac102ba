#include "db/stored_secrets.hpp"

#include <algorithm>
#include <array>
#include <cctype>

#include "db/db_state.hpp"
#include "db/settings.hpp"
#include "shell/app.hpp"
#include "shell/store.hpp"
#include "util/json_parse.hpp"

namespace orlo::db {

namespace {

bool same_name(std::string_view a, std::string_view b) {
  return std::equal(a.begin(), a.end(), b.begin(), b.end(), [](char x, char y) {
    return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
  });
}

// One text column of every webhook row.
Result<std::vector<std::string>> webhook_column(shell::App& app, std::string_view column) {
  auto state = app.try_state<DbState>();
  if (!state) return std::vector<std::string>{};
  ORLO_TRY(auto guard, state->conn.lock());
  ORLO_TRY(Statement st, guard->prepare("SELECT " + std::string(column) + " FROM webhooks"));
  std::vector<std::string> out;
  for (;;) {
    ORLO_TRY(bool row, st.step());
    if (!row) return out;
    if (st.column_type(0) == ColumnType::Text) {
      ORLO_TRY(std::string text, st.required_text(0));
      out.push_back(std::move(text));
    }
  }
}

Result<std::vector<std::string>> read_webhook_header_values(shell::App& app) {
  ORLO_TRY(std::vector<std::string> texts, webhook_column(app, "headers"));
  std::vector<std::string> out;
  for (const auto& text : texts) {
    auto parsed = parse_json(text);
    if (!parsed || !parsed->is_object()) continue;
    std::map<std::string, std::string> headers;
    for (const auto& [name, value] : parsed->items())
      if (value.is_string()) headers.emplace(name, value.get<std::string>());
    for (auto& value : secret_header_values(headers)) out.push_back(std::move(value));
  }
  return out;
}

Result<std::vector<std::string>> read_legacy_settings(shell::App& app) {
  std::vector<std::string> out;
  auto opened = shell::open_store(app, kSettingsFile);
  if (!opened) return out;
  for (const auto& key : legacy_credential_keys())
    if (auto value = (*opened)->get(key); value && value->is_string()) out.push_back(value->get<std::string>());
  return out;
}

}  // namespace

std::span<const StoredSecretKind> stored_secret_kinds() {
  static const std::array<StoredSecretKind, 4> kKinds = {{
      {"credential store entries", "the Secret Service, or memory without one", nullptr},
      {"credentials of earlier versions", "settings.json, until they are moved", read_legacy_settings},
      {"webhook signing secrets", "the cache's webhooks", read_webhook_secrets},
      {"outgoing webhook header values", "the cache's webhooks", read_webhook_header_values},
  }};
  return kKinds;
}

std::vector<std::string> secret_header_values(const std::map<std::string, std::string>& headers) {
  static constexpr std::string_view kPublic[] = {
      "Accept",        "Accept-Charset", "Accept-Encoding", "Accept-Language", "Cache-Control",
      "Content-Language", "Content-Type", "User-Agent",
  };
  std::vector<std::string> out;
  for (const auto& [name, value] : headers) {
    if (std::any_of(std::begin(kPublic), std::end(kPublic), [&](std::string_view p) { return same_name(p, name); }))
      continue;
    out.push_back(value);
    // "Bearer …", "Basic …": the credential is also quoted without its scheme.
    if (const auto space = value.find(' ');
        space != std::string::npos && (same_name(name, "Authorization") || same_name(name, "Proxy-Authorization")))
      out.push_back(value.substr(value.find_first_not_of(' ', space) == std::string::npos
                                     ? value.size()
                                     : value.find_first_not_of(' ', space)));
  }
  return out;
}

Result<std::vector<std::string>> read_webhook_secrets(shell::App& app) { return webhook_column(app, "secret"); }

}  // namespace orlo::db
