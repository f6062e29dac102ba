#include "mcp/config.hpp"

#include <algorithm>
#include <cctype>

#include "db/keystore.hpp"
#include "db/mcp_credentials.hpp"
#include "db/settings.hpp"
#include "mcp/http_transport.hpp"
#include "shell/app.hpp"
#include "util/json_parse.hpp"
#include "util/sha256.hpp"

namespace orlo::mcp {

namespace fs = std::filesystem;
using json = nlohmann::json;

namespace {

constexpr std::string_view kCustomMarker = "__CUSTOM__";
constexpr const char* kAccessTokenEntry = "auth.access_token";
constexpr std::string_view kBundledMarker = "__BUNDLED__";
constexpr std::string_view kBundledScriptsMarker = "__BUNDLED__/mcp-servers";

std::string replace_all(std::string text, std::string_view from, std::string_view to) {
  for (auto pos = text.find(from); pos != std::string::npos; pos = text.find(from, pos + to.size()))
    text.replace(pos, from.size(), to);
  return text;
}

std::string fallback_scripts_dir() {
  std::error_code ec;
  fs::path cwd = fs::current_path(ec);
  if (ec || !cwd.has_parent_path() || cwd.parent_path() == cwd) return (fs::path(".") / "mcp-servers").string();
  return (cwd.parent_path() / "mcp-servers").string();
}

std::string text_member(const json& entry, const char* key, std::string fallback = {}) {
  auto it = entry.find(key);
  return it != entry.end() && it->is_string() ? it->get<std::string>() : fallback;
}

// The product server gets the access token only when it runs a shipped script: a script
// named by the user's own path must not receive the user's session.
bool runs_bundled_script(const json& entry) {
  auto args = entry.find("args");
  if (args == entry.end() || !args->is_array()) return false;
  for (const json& a : *args) {
    if (!a.is_string()) continue;
    const auto& arg = a.get_ref<const std::string&>();
    if (arg.starts_with(kBundledScriptsMarker) && arg.size() > kBundledScriptsMarker.size() &&
        arg[kBundledScriptsMarker.size()] == '/')
      return true;
  }
  return false;
}

void set_when_empty(std::map<std::string, std::string>& env, const std::string& name, std::optional<std::string> v) {
  auto it = env.find(name);
  if (it != env.end() && !it->second.empty()) return;
  if (v) env[name] = std::move(*v);
}

// A name for an error text: characters that could not be shown are written as "?".
std::string shown(std::string_view name) {
  std::string out(name.substr(0, 64));
  for (char& c : out)
    if (static_cast<unsigned char>(c) < 0x20 || static_cast<unsigned char>(c) >= 0x7f) c = '?';
  return out;
}

// The server entries of the saved settings document (objects only); none when it has none.
std::vector<json> saved_server_entries(shell::App& app) {
  json doc = parse_json_or_discarded(db::get_setting(app, "orlo_settings").value_or("{}"));
  std::vector<json> out;
  if (!doc.is_object()) return out;
  auto servers = doc.find("mcpServers");
  if (servers == doc.end() || !servers->is_array()) return out;
  for (json& entry : *servers)
    if (entry.is_object()) out.push_back(std::move(entry));
  return out;
}

bool switched_on(const json& entry) {
  auto enabled = entry.find("enabled");
  return enabled != entry.end() && enabled->is_boolean() && enabled->get<bool>();
}

// Whether an entry names what to start: an id, and a command (stdio) or an address.
bool startable(const json& entry) {
  const std::string transport = text_member(entry, "transport", "stdio");
  const bool complete = (transport == "stdio" && !text_member(entry, "command").empty()) ||
                        ((transport == "sse" || transport == "http") && !text_member(entry, "url").empty());
  return complete && !text_member(entry, "id").empty();
}

// Of the settings a server runs with; a digest, so that no second copy of a secret is kept.
std::string settings_digest(const McpServerConfig& c) {
  // Each text with its length before it, each list with its count: no two settings read the same.
  std::string form;
  const auto add = [&form](std::string_view text) {
    form.append(std::to_string(text.size())).append(":").append(text);
  };
  const auto add_map = [&](const std::map<std::string, std::string>& pairs) {
    add(std::to_string(pairs.size()));
    for (const auto& [k, v] : pairs) {
      add(k);
      add(v);
    }
  };
  add(c.transport);
  add(c.command);
  add(std::to_string(c.args.size()));
  for (const auto& a : c.args) add(a);
  add_map(c.env);
  add(c.url);
  add_map(c.headers);
  return sha256_hex(form);
}

// Whether the entry's value (or its absence) is known: not before the store has been read, unless
// this run has read or saved it.
bool known_yet(const std::string& entry) { return db::keystore_read_yet() || db::keystore_known(entry); }

void wait_for_store(McpServerConfig& c) {
  c.waits_for_store = true;
  c.unread_credential = "Waiting for its stored credentials: " + db::keystore_not_read_text();
}

}  // namespace

std::optional<std::string> settings_header_problem(const json& doc) {
  if (!doc.is_object()) return std::nullopt;
  auto servers = doc.find("mcpServers");
  if (servers == doc.end() || !servers->is_array()) return std::nullopt;
  for (const json& entry : *servers) {
    if (!entry.is_object() || text_member(entry, "transport") != "http") continue;
    auto hs = entry.find("headers");
    if (hs == entry.end() || !hs->is_object()) continue;
    for (const auto& [k, v] : hs->items())
      if (v.is_string())
        if (auto problem = configured_header_problem(k, v.get_ref<const std::string&>())) {
          std::string name = text_member(entry, "name", text_member(entry, "id"));
          return "Server '" + shown(name) + "' was not saved: " + *problem;
        }
  }
  return std::nullopt;
}

std::optional<std::string> secure_header_problem(shell::App& app, const std::string& server_id, const std::string& key,
                                                 std::string_view value) {
  for (const json& entry : saved_server_entries(app)) {
    if (text_member(entry, "id") != server_id || text_member(entry, "transport") != "http") continue;
    auto hs = entry.find("headers");
    if (hs == entry.end() || !hs->is_object() || !hs->contains(key)) continue;
    if (auto problem = configured_header_problem(key, value)) return "The credential was not stored: " + *problem;
  }
  return std::nullopt;
}

bool server_switched_on(shell::App& app, const std::string& server_id) {
  for (const json& entry : saved_server_entries(app))
    if (text_member(entry, "id") == server_id) return switched_on(entry);
  return false;
}

std::vector<fs::path> bundled_script_dirs(shell::App& app) {
  return {app.resource_dir() / "mcp-servers", fs::path(fallback_scripts_dir())};
}

std::optional<std::string> resolve_mcp_path_markers(shell::App& app, const json& arg) {
  if (!arg.is_string()) return std::nullopt;
  std::string a = arg.get<std::string>();
  if (a.find(kCustomMarker) != std::string::npos) {
    auto data = app.app_data_dir();
    std::string dir = data ? (*data / "custom-automations").string() : std::string("custom-automations");
    return replace_all(a, kCustomMarker, dir);
  }
  if (a.find(kBundledMarker) != std::string::npos) {
    std::string resources = app.resource_dir().string();
    std::string candidate =
        replace_all(replace_all(a, kBundledScriptsMarker, resources + "/mcp-servers"), kBundledMarker, resources);
    std::error_code ec;
    if (fs::exists(fs::path(candidate), ec)) return candidate;
    return replace_all(a, kBundledScriptsMarker, fallback_scripts_dir());
  }
  return a;
}

std::vector<McpServerConfig> read_mcp_server_configs(shell::App& app, std::optional<std::string_view> only_id) {
  std::vector<McpServerConfig> out;
  for (const json& entry : saved_server_entries(app)) {
    if (!switched_on(entry) || !startable(entry)) continue;
    if (only_id && text_member(entry, "id") != *only_id) continue;
    McpServerConfig c;
    c.id = text_member(entry, "id");
    c.name = text_member(entry, "name");
    c.transport = text_member(entry, "transport", "stdio");
    c.command = text_member(entry, "command");
    c.url = text_member(entry, "url");
    if (auto args = entry.find("args"); args != entry.end() && args->is_array())
      for (const json& a : *args)
        if (auto r = resolve_mcp_path_markers(app, a)) c.args.push_back(std::move(*r));
    if (auto vars = entry.find("envVars"); vars != entry.end() && vars->is_object())
      for (const auto& [k, v] : vars->items())
        if (v.is_string()) c.env[k] = v.get<std::string>();
    // Only a streamable HTTP server sends headers of its own.
    if (auto hs = entry.find("headers"); c.transport == "http" && hs != entry.end() && hs->is_object())
      for (const auto& [k, v] : hs->items())
        if (v.is_string()) c.headers[k] = v.get<std::string>();
    std::vector<std::pair<std::string, std::string>> secrets;
    if (auto keys = entry.find("secureKeys"); keys != entry.end() && keys->is_array())
      for (const json& k : *keys) {
        if (!k.is_string()) continue;
        std::string key = k.get<std::string>();
        const std::string name = db::mcp_credential_name(c.id, key);
        if (!db::keystore_entry(name)) continue;  // a name no entry can have
        // Not known to be absent before the store is read: started now, it would run without it.
        if (!known_yet(name)) {
          wait_for_store(c);
          continue;
        }
        // A read that fails is no absent entry: the digest would tell a change that was never made.
        auto secret = db::keystore_read(name);
        if (!secret) {
          if (!c.unread_credential)
            c.unread_credential = "Could not read the stored credential '" + shown(key) + "': " + secret.error();
          continue;
        }
        if (*secret) secrets.emplace_back(key, **secret);
      }
    // A secure key that names a header fills the header; any other the environment.
    const auto fill_in_secrets = [&secrets](McpServerConfig& config) {
      for (const auto& [key, secret] : secrets)
        if (auto h = config.headers.find(key); h != config.headers.end())
          h->second = secret;
        else
          config.env[key] = secret;
    };
    McpServerConfig saved = c;
    fill_in_secrets(saved);
    c.settings_digest = settings_digest(saved);
    if (c.id == kProductServerId) {
      if (runs_bundled_script(entry)) {
        // The session's token is a stored value too: not taken as absent before the store is read.
        if (!known_yet(kAccessTokenEntry)) {
          wait_for_store(c);
        } else {
          set_when_empty(c.env, "ORLO_API_TOKEN", db::keystore_get(kAccessTokenEntry));
        }
      }
      set_when_empty(c.env, "ORLO_API_BASE_URL", db::get_api_base_url(app));
    }
    fill_in_secrets(c);
    out.push_back(std::move(c));
  }
  return out;
}

std::vector<std::pair<std::string, std::string>> switched_on_servers(shell::App& app) {
  std::vector<std::pair<std::string, std::string>> out;
  for (const json& entry : saved_server_entries(app))
    if (switched_on(entry) && startable(entry)) out.emplace_back(text_member(entry, "id"), text_member(entry, "name"));
  return out;
}

}  // namespace orlo::mcp
