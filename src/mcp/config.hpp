#pragma once
// The tool servers the user configured: the switched-on, complete entries of the settings
// document's `mcpServers`, with path markers resolved and the environment filled in (secure
// values from the credential store; the access token and service address for the product
// server). Read afresh by every caller.
#include <filesystem>
#include <map>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace orlo::shell {
class App;
}

namespace orlo::mcp {

inline constexpr const char* kProductServerId = "vantel-products";

struct McpServerConfig {
  std::string id;
  std::string name;
  std::string transport;
  std::string command;
  std::vector<std::string> args;
  std::map<std::string, std::string> env;
  std::string url;
  // Sent with every message of an "http" server; the values of those named in `secureKeys`
  // come from the credential store.
  std::map<std::string, std::string> headers;
  // A digest of what of the saved settings and the stored credentials makes the server run (its
  // transport, command, arguments, environment, address and headers; not its name, nor what the
  // program fills in itself): a running server started from another digest is out of date.
  std::string settings_digest;
  // Why a stored credential of the server could not be read (a locked or silent keyring), when
  // one could not: the server is then not started, since it would run without its key, and one
  // running is not taken as changed, since nothing can tell.
  std::optional<std::string> unread_credential;
  // Set with `unread_credential` when a stored credential is not known because the credential
  // store has not been read yet (a keyring locked, not running yet or not answering): the server
  // waits, and starts once the store is read.
  bool waits_for_store = false;
};


// The first header of an "http" entry of the settings document `doc` that cannot be sent, as
// an error text naming the server; nothing when every one can.
std::optional<std::string> settings_header_problem(const nlohmann::json& doc);

// The same for a secure value about to be stored for `key` of the server `server_id`: only a
// key that names a header of an "http" entry of the settings is held to it.
std::optional<std::string> secure_header_problem(shell::App& app, const std::string& server_id,
                                                 const std::string& key, std::string_view value);

// Never fails: any problem of the document shrinks the list. With `only_id`, the entries of that
// server alone (no other server's credentials are read).
std::vector<McpServerConfig> read_mcp_server_configs(shell::App& app,
                                                     std::optional<std::string_view> only_id = std::nullopt);

// The id and name of every server `read_mcp_server_configs` would give, in its order, read from
// the settings alone (no credential is looked up).
std::vector<std::pair<std::string, std::string>> switched_on_servers(shell::App& app);

// Whether the saved settings list server `server_id` switched on. Reads the settings store
// alone (no credential lookup), so it may run under the servers' lock.
bool server_switched_on(shell::App& app, const std::string& server_id);

// One `args` element with its markers resolved; nothing for a non-string.
std::optional<std::string> resolve_mcp_path_markers(shell::App& app, const nlohmann::json& arg);

// The folders that hold the shipped server scripts: `mcp-servers` in the resource directory,
// then `mcp-servers` in the parent of the working directory.
std::vector<std::filesystem::path> bundled_script_dirs(shell::App& app);

}  // namespace orlo::mcp
