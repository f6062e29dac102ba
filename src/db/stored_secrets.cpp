/*
 * Names the places where secrets are stored and reads their values as plain text. A fixed table
 * pairs each place with its reader, and the readers draw on the database, the settings store and
 * the custom automation files. Header values pass through one filter that drops well-known
 * harmless headers, whether they come from a webhook's own header object or from a nested
 * automation document. A missing database state, settings store or data directory yields an empty
 * list, while a failed query is returned as an error.
 */
#include "db/stored_secrets.hpp"

#include <fcntl.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <filesystem>

#include "db/db_state.hpp"
#include "db/settings.hpp"
#include "shell/app.hpp"
#include "shell/store.hpp"
#include "util/json_parse.hpp"
#include "util/read_file.hpp"

namespace orlo::db {

namespace fs = std::filesystem;

namespace {

// Compares without regard to case. Different lengths never match, so "Accept" is not taken for
// "Accept-Charset". The casts are needed because tolower is undefined for negative char values.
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
  // A column name cannot be a bound parameter, so it becomes part of the SQL; the callers here
  // pass fixed names. The statement is declared after the guard and is therefore finalised before
  // the lock is released.
  ORLO_TRY(Statement st, guard->prepare("SELECT " + std::string(column) + " FROM webhooks"));
  std::vector<std::string> out;
  for (;;) {
    ORLO_TRY(bool row, st.step());
    if (!row) return out;
    // NULL and other non-text values are passed over, but text that is not valid UTF-8 ends the
    // whole reading with an error.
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
    // A row whose text is not a JSON object is skipped, so it does not hide the values of the
    // other rows.
    if (!parsed || !parsed->is_object()) continue;
    std::map<std::string, std::string> headers;
    for (const auto& [name, value] : parsed->items())
      if (value.is_string()) headers.emplace(name, value.get<std::string>());
    for (auto& value : secret_header_values(headers)) out.push_back(std::move(value));
  }
  return out;
}

// The header values of the automations' actions (their webhook actions').
Result<std::vector<std::string>> read_automation_header_values(shell::App& app) {
  auto state = app.try_state<DbState>();
  if (!state) return std::vector<std::string>{};
  std::vector<std::string> texts;
  {
    // The texts are copied out within this block, so the connection is unlocked before the JSON is
    // parsed.
    ORLO_TRY(auto guard, state->conn.lock());
    ORLO_TRY(Statement st, guard->prepare("SELECT actions_data FROM automations"));
    for (;;) {
      ORLO_TRY(bool row, st.step());
      if (!row) break;
      if (st.column_type(0) != ColumnType::Text) continue;
      ORLO_TRY(std::string text, st.required_text(0));
      texts.push_back(std::move(text));
    }
  }
  std::vector<std::string> out;
  for (const auto& text : texts)
    if (auto parsed = parse_json(text))
      for (auto& value : secret_header_values_in(*parsed)) out.push_back(std::move(value));
  return out;
}

// The header values of the custom automation definitions (`custom-automations/*.json`).
Result<std::vector<std::string>> read_custom_automation_header_values(shell::App& app) {
  std::vector<std::string> out;
  auto data = app.app_data_dir();
  if (!data) return out;
  std::error_code ec;
  // A missing directory sets ec, so the loop body never runs. An error while advancing ends the
  // loop too, and the values found up to then are still returned.
  for (fs::directory_iterator it(*data / "custom-automations", ec), end; !ec && it != end; it.increment(ec)) {
    // The comparison is case-sensitive: "a.json" is read and "a.JSON" is not.
    if (it->path().extension() != ".json") continue;
    // As the listing reads them: plain files only, within the definitions' bound.
    auto text = read_regular_file(AT_FDCWD, it->path(), own_file_max::kAutomation, Links::Refuse);
    if (!text) continue;
    if (auto parsed = parse_json(*text))
      for (auto& value : secret_header_values_in(*parsed)) out.push_back(std::move(value));
  }
  return out;
}

// Keys that are absent or hold something other than text are left out, so the result does not show
// which key a value came from.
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
  // The returned span refers to this static array and so stays valid after the call. The first
  // kind has a null reader, so test the pointer before calling it. The array size must grow with a
  // new entry.
  static const std::array<StoredSecretKind, 6> kKinds = {{
      {"credential store entries", "the Secret Service, or memory without one", nullptr},
      {"credentials of earlier versions", "settings.json, until they are moved", read_legacy_settings},
      {"webhook signing secrets", "the cache's webhooks", read_webhook_secrets},
      {"outgoing webhook header values", "the cache's webhooks", read_webhook_header_values},
      {"automation webhook header values", "the cache's automations, in their actions", read_automation_header_values},
      {"custom automation header values", "custom-automations/*.json, in their steps",
       read_custom_automation_header_values},
  }};
  return kKinds;
}

// A header counts as secret unless its name is on the public list, so an unknown name such as
// "X-Key" is included. "Authorization: Bearer abc" gives two values, "Bearer abc" and "abc": the
// space is at 6 and the next other character at 7, where the second value starts.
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

// Finds "headers" objects at any depth: {"steps":[{"headers":{"X-Key":"k1"}}]} gives "k1". The
// list holds pointers into doc, which is not changed during the walk. The entry added last is
// visited first, so results need not follow document order.
std::vector<std::string> secret_header_values_in(const nlohmann::json& doc) {
  std::vector<std::string> out;
  // Iterative, so that a deep document costs no stack.
  std::vector<const nlohmann::json*> todo{&doc};
  while (!todo.empty()) {
    const nlohmann::json* at = todo.back();
    todo.pop_back();
    if (at->is_array())
      for (const auto& item : *at) todo.push_back(&item);
    if (!at->is_object()) continue;
    for (const auto& [name, value] : at->items()) {
      // The name matches in any case, so "Headers" counts too; a "headers" value that is not an
      // object gives nothing by itself.
      if (same_name(name, "headers") && value.is_object()) {
        std::map<std::string, std::string> headers;
        for (const auto& [header, text] : value.items())
          if (text.is_string()) headers.emplace(header, text.get<std::string>());
        for (auto& secret : secret_header_values(headers)) out.push_back(std::move(secret));
      }
      // Headers objects are queued as well, so one nested inside another is still found.
      todo.push_back(&value);
    }
  }
  return out;
}

// Takes the column's text values as they are, empty ones included.
Result<std::vector<std::string>> read_webhook_secrets(shell::App& app) { return webhook_column(app, "secret"); }

}  // namespace orlo::db
