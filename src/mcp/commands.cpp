#include "mcp/commands.hpp"

#include <algorithm>

#include "db/commands.hpp"
#include "db/keystore.hpp"
#include "db/mcp_credentials.hpp"
#include "dispatch/args.hpp"
#include "mcp/config.hpp"
#include "mcp/product_actions.hpp"
#include "mcp/script_download.hpp"
#include "mcp/start.hpp"
#include "mcp/state.hpp"
#include "mcp/sync.hpp"
#include "shell/app.hpp"
#include "util/json_parse.hpp"

namespace orlo::mcp {

using json = nlohmann::json;
using ojson = nlohmann::ordered_json;

namespace {

ojson tools_answer(const std::vector<McpTool>& tools) {
  ojson out = ojson::array();
  for (const auto& t : tools) {
    ojson row;
    row["name"] = t.name;
    row["description"] = t.description;
    row["input_schema"] = ojson::parse(t.input_schema.dump());
    out.push_back(std::move(row));
  }
  return out;
}

std::string not_running(const std::string& id) { return "MCP server '" + id + "' is not running"; }
std::string not_enabled(const std::string& id) { return "MCP server '" + id + "' not found in enabled configs"; }

}  // namespace

Result<core::Answer> cmd_mcp_sync_enabled(shell::Invocation& inv) {
  start_enabled_mcp_servers(*inv.app);
  return json(nullptr);
}

Result<core::Answer> cmd_mcp_start_server(shell::Invocation& inv) {
  ORLO_TRY(auto id, core::arg<std::string>(inv, "serverId"));
  auto configs = read_mcp_server_configs(*inv.app, id);
  if (configs.empty()) return fail(not_enabled(id));
  const McpServerConfig& config = configs.front();
  auto& state = inv.app->state<McpState>();
  // The user's start ends a stop by hand.
  state.stopped_by_hand.remove(id);
  const auto script_dirs = bundled_script_dirs(*inv.app);
  if (auto reason = missing_script_unavailable(config.args, script_dirs)) {
    state.unavailable.set(id, *reason);
    return fail(*reason);
  }
  // Starting, as a status read meanwhile says; a synchronisation meanwhile leaves it to this start.
  const auto ticket = state.pending.add(id, config.settings_digest);
  auto started = start_mcp_server(config, script_dirs);
  // A failure is told as a synchronisation's is, unless a server of that id runs; a second
  // instance replaces the first, unless the first runs the saved settings and this one, made from
  // settings read before a save, does not.
  const SettledStart settled = settle_start(*inv.app, config, started, ticket, StartedBy::Hand);
  if (!started) return fail(started.error());
  // Removed or switched off during the start: it ended there, unlisted.
  if (!settled.switched_on || !settled.running) return fail(not_enabled(id));
  return tools_answer(settled.running->tools());
}

Result<core::Answer> cmd_mcp_stop_server(shell::Invocation& inv) {
  ORLO_TRY(auto id, core::arg<std::string>(inv, "serverId"));
  auto& state = inv.app->state<McpState>();
  std::shared_ptr<RunningServer> server;
  std::string ran_from;  // the settings it ran from: an edit saved later ends the stop
  {
    auto servers = state.servers.lock();
    if (auto it = servers->find(id); it != servers->end()) {
      server = std::move(it->second);
      ran_from = state.started_from.digest_of(id, server).value_or("");
      servers->erase(it);
    }
  }
  state.failures.clear(id);
  state.ended.clear(id);
  // A synchronisation (another server switched on, an integration connected) does not start it
  // again while it stays switched on as it is; a server removed or switched off is not held.
  if (server_switched_on(*inv.app, id)) {
    bool complete = true;
    // One not running (its start failed, or it waits for the store) is held to its saved
    // settings, read without the lock since they may ask the credential store.
    if (!server)
      if (auto configs = read_mcp_server_configs(*inv.app, id); !configs.empty()) {
        ran_from = configs.front().settings_digest;
        complete = !configs.front().unread_credential;
      }
    state.stopped_by_hand.add(id, std::move(ran_from), complete);
  }
  // The child gets its grace time to end: not under the lock every other use of the servers takes.
  if (server) stop_mcp_server(*server);
  emit_server_status(*inv.app, id, "stopped", 0);
  return json(nullptr);
}

Result<core::Answer> cmd_mcp_get_status(shell::Invocation& inv) {
  // The settings alone: the status needs no credential, so a slow credential store slows no visit.
  auto configs = switched_on_servers(*inv.app);
  ojson rows = ojson::array();
  auto& state = inv.app->state<McpState>();
  auto servers = state.servers.lock();
  for (const auto& [id, name] : configs) {
    auto it = servers->find(id);
    bool running = it != servers->end() && it->second;
    // A server that does not run because its last start failed says so, with the reason; one a
    // synchronisation is about to start says that.
    auto failure = running ? std::nullopt : state.failures.of(id);
    // A shipped server this build cannot run says why; one that ended by itself, why when it told.
    const auto unavailable = running ? std::nullopt : state.unavailable.of(id);
    const bool starting = !running && !unavailable && state.pending.has(id);
    const auto ended = running || failure ? std::nullopt : state.ended.of(id);
    ojson row;
    row["server_id"] = id;
    row["name"] = name;
    row["status"] = running       ? "running"
                    : unavailable ? "unavailable"
                    : starting    ? "starting"
                    : failure     ? (state.failures.waiting(id) ? "waiting" : "error")
                                  : "stopped";
    row["tool_count"] = running ? it->second->tools().size() : 0;
    const auto said = unavailable ? unavailable : failure ? failure : ended;
    row["error"] = said && !starting ? ojson(*said) : ojson(nullptr);
    rows.push_back(std::move(row));
  }
  return rows;
}

Result<core::Answer> cmd_mcp_list_tools(shell::Invocation& inv) {
  ORLO_TRY(auto id, core::arg<std::string>(inv, "serverId"));
  auto servers = inv.app->state<McpState>().servers.lock();
  auto it = servers->find(id);
  if (it == servers->end() || !it->second) return fail(not_running(id));
  return tools_answer(it->second->tools());
}

Result<core::Answer> cmd_mcp_call_tool(shell::Invocation& inv) {
  ORLO_TRY(auto id, core::arg<std::string>(inv, "serverId"));
  ORLO_TRY(auto tool, core::arg<std::string>(inv, "toolName"));
  ORLO_TRY(auto text, core::arg<std::string>(inv, "argumentsJson"));
  json arguments = parse_json_or_discarded(text);
  if (arguments.is_discarded()) return fail("Invalid argumentsJson: not valid JSON");
  // The server's handle is taken under the lock; the call runs without it, so one slow
  // server does not hold up every other use of the servers.
  std::shared_ptr<RunningServer> server;
  {
    auto servers = inv.app->state<McpState>().servers.lock();
    if (auto it = servers->find(id); it != servers->end()) server = it->second;
  }
  if (!server) return fail(not_running(id));
  // The call waits in the server's own queue; the answer comes when its exchange ends.
  auto reply = core::answer_later(inv);
  server->call_tool_async(std::move(tool), std::move(arguments), [reply](Result<McpToolResult> result) {
    if (!result) return reply.reject(result.error());
    ojson content = ojson::array();
    for (const auto& item : result->content) {
      ojson row;
      row["type"] = item.type;
      row["text"] = item.text ? ojson(*item.text) : ojson(nullptr);
      content.push_back(std::move(row));
    }
    ojson out;
    out["content"] = std::move(content);
    out["is_error"] = result->is_error;
    reply.resolve(core::Answer(out));
  });
  return core::Answer::later();
}

Result<core::Answer> cmd_get_product_actions(shell::Invocation& inv) {
  std::vector<std::pair<std::string, std::vector<McpTool>>> listed;
  {
    auto servers = inv.app->state<McpState>().servers.lock();
    for (const auto& [id, server] : *servers)
      if (server) listed.emplace_back(id, server->tools());
  }
  return product_actions(listed);
}

Result<core::Answer> cmd_save_orlo_settings(shell::Invocation& inv) {
  ORLO_TRY(auto text, core::arg<std::string>(inv, "settingsJson"));
  if (auto problem = settings_header_problem(parse_json_or_discarded(text))) return fail(*problem);
  return db::cmd_save_orlo_settings(inv);
}

Result<core::Answer> cmd_mcp_store_credential(shell::Invocation& inv) {
  ORLO_TRY(auto id, core::arg<std::string>(inv, "serverId"));
  ORLO_TRY(auto key, core::arg<std::string>(inv, "key"));
  ORLO_TRY(auto value, core::arg<std::string>(inv, "value"));
  if (auto problem = secure_header_problem(*inv.app, id, key, value)) return fail(*problem);
  if (Status s = db::keystore_set(db::mcp_credential_name(id, key), value); !s) return std::move(s).take_error();
  return json(nullptr);
}

Result<core::Answer> cmd_mcp_delete_credential(shell::Invocation& inv) {
  ORLO_TRY(auto id, core::arg<std::string>(inv, "serverId"));
  ORLO_TRY(auto key, core::arg<std::string>(inv, "key"));
  db::delete_mcp_credential(id, key);
  return json(nullptr);
}

Result<core::Answer> cmd_mcp_delete_server_credentials(shell::Invocation& inv) {
  ORLO_TRY(auto id, core::arg<std::string>(inv, "serverId"));
  ORLO_TRY(auto keys, core::arg<std::vector<std::string>>(inv, "keys"));
  // A server id too long for any entry name has no entries; naming one per key would copy it
  // once for each.
  if (id.size() > db::kMaxEntryName) return json(nullptr);
  for (const auto& key : keys) db::delete_mcp_credential(id, key);
  return json(nullptr);
}

Result<core::Answer> cmd_mcp_check_credentials(shell::Invocation& inv) {
  ORLO_TRY(auto id, core::arg<std::string>(inv, "serverId"));
  ORLO_TRY(auto keys, core::arg<std::vector<std::string>>(inv, "keys"));
  json present = json::array();
  if (keys.empty() || id.size() > db::kMaxEntryName) return present;  // as above: no entry can exist
  std::vector<std::string> names;
  for (const auto& key : keys) names.push_back(db::mcp_credential_name(id, key));
  // A keyring that is locked or does not answer is said: its keys are not known to be missing.
  ORLO_TRY(auto readable, db::keystore_readable(names));
  for (std::size_t i = 0; i < keys.size(); ++i)
    if (readable.contains(names[i])) present.push_back(keys[i]);
  return present;
}

}  // namespace orlo::mcp
