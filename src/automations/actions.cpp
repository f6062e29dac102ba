/*
 * Carries out one action of an automation and turns its outcome into a single text.
 * execute_automation_action picks a handler by the action's type, and the handler reads its
 * settings from the config through text_of and text_or, so a missing or mistyped member becomes a
 * default or an error text. The handlers keep no state between calls and hand failures back as
 * error results. A model task builds one prompt, then chooses between a local model, a cloud
 * provider and a command-line agent by the stored engine setting.
 */
#include "automations/actions.hpp"

#include <chrono>
#include <optional>

#include "account/authorized.hpp"
#include "chat/prompt.hpp"
#include "chat/tool_catalogue.hpp"
#include "cloud/turn.hpp"
#include "db/settings.hpp"
#include "local_llm/chat_loop.hpp"
#include "local_llm/cli_agents.hpp"
#include "mcp/running_server.hpp"
#include "mcp/state.hpp"
#include "shell/app.hpp"
#include "shell/notifications.hpp"
#include "tools/builtin_tools.hpp"
#include "util/build_config.hpp"
#include "util/http.hpp"
#include "util/json_parse.hpp"
#include "util/utf8.hpp"

namespace orlo::automations {

namespace {

using json = nlohmann::json;

// A member of the configuration, taken only when the configuration is an object and the member
// a text.
std::optional<std::string> text_of(const json& config, const char* key) {
  if (!config.is_object()) return std::nullopt;
  auto it = config.find(key);
  if (it == config.end() || !it->is_string()) return std::nullopt;
  return it->get<std::string>();
}

// The fallback stands in for a member that is absent or not a text, but not for an empty one:
// {"title": ""} gives an empty title. Handlers that need a value test for emptiness themselves.
std::string text_or(const json& config, const char* key, const char* fallback) {
  return text_of(config, key).value_or(fallback);
}

// "204 No Content"; a code without a standard phrase is followed by "<unknown status code>".
std::string status_words(long status) {
  auto phrase = http::reason_phrase(status);
  return std::to_string(status) + " " + (phrase.empty() ? std::string("<unknown status code>") : std::string(phrase));
}

Result<std::string> notification(shell::App& app, const json& config) {
  const std::string title = text_or(config, "title", "ORLO Automation");
  const std::string body = text_or(config, "message", "Automation triggered");
  if (Status s = shell::show_desktop_notification(app, title, body); !s) return fail("Notification failed: " + s.error());
  return "Notification sent: " + title;
}

Result<std::string> email(shell::App& app, const json& config) {
  const std::string to = text_or(config, "to", "");
  if (to.empty()) return fail("Email recipient not configured");
  json body = {{"to", to},
               {"subject", text_or(config, "subject", "ORLO Automation")},
               {"template", text_or(config, "template", "custom")}};
  auto r = account::authorized_post_json(app, "/api/orlo/automations/send-email/", body);
  if (!r) return fail("Email failed: " + r.error());
  return "Email sent to " + to;
}

// A report the service could not produce is a failed action, whatever its format: the user is
// not told a report is ready when none was made.
Result<std::string> report(shell::App& app, const json& config) {
  const std::string type = text_or(config, "report_type", "weekly_summary");
  const std::string format = text_or(config, "format", "dashboard");
  auto r = account::authorized_post_json(app, "/api/orlo/automations/generate-report/",
                                         json{{"report_type", type}, {"format", format}});
  if (!r) return fail("Report generation failed: " + r.error());
  return "Report '" + type + "' generated (" + format + ")";
}

Result<std::string> webhook(const json& config) {
  const std::string url = text_or(config, "url", "");
  if (url.empty()) return fail("Webhook URL not configured");
  // Compared exactly: "GET" and "PUT" are the two texts recognised, and a missing method or
  // another text, such as "get", is sent as a POST. Only a GET goes out without a body.
  const auto method = text_of(config, "method");
  http::Request req;
  req.url = url;
  req.timeout = build_config().automation_action_timeout;
  req.follow_redirects = true;  // the address the user gave, as a browser would follow it
  if (method == "GET") {
    req.method = "GET";
  } else {
    req.method = method == "PUT" ? "PUT" : "POST";
    req.headers.emplace_back("Content-Type", "application/json");
    // The body is a text holding JSON. It is parsed and written out again, so { "a": 1 } is sent
    // as {"a":1}, and a text that does not parse is replaced by an empty object, which still
    // matches the content type.
    auto body = parse_json(text_or(config, "body", "{}"));
    req.body = body ? body->dump() : "{}";
  }
  // Two failures are told apart: no response at all, and a response whose status is not a success.
  // The second quotes a bounded excerpt of the reply, since the error text ends up in the stored
  // run.
  auto resp = http::send(req);
  if (!resp) return fail("Webhook request failed: " + resp.error());
  if (!resp->success()) return fail("Webhook " + url + " returned " + status_words(resp->status) + ": " +
                                         utf8::excerpt(resp->body, utf8::kPeerTextChars));
  return "Webhook " + url + " returned " + status_words(resp->status);
}

// The server is looked up under the lock and called after it is released, so a slow tool does
// not hold up every other user of the tool servers.
Result<std::string> mcp_tool(shell::App& app, const json& config) {
  const std::string server_id = text_or(config, "server_id", "");
  const std::string tool = text_or(config, "tool", "");
  if (server_id.empty() || tool.empty()) return fail("MCP server_id and tool name are required");
  // The arguments are also a text holding JSON; if it does not parse, the tool is called with an
  // empty object.
  auto args = parse_json(text_or(config, "args", "{}"));
  const json arguments = args ? std::move(args).value() : json::object();
  std::shared_ptr<mcp::RunningServer> server;
  if (auto state = app.try_state<mcp::McpState>()) {
    auto servers = state->servers.lock();
    // Copying the shared pointer keeps the server object alive after the lock is gone, even if its
    // entry leaves the map meanwhile.
    if (auto it = servers->find(server_id); it != servers->end()) server = it->second;
  }
  if (!server) return fail("MCP server '" + server_id + "' is not running");
  ORLO_TRY(mcp::McpToolResult result, server->call_tool(tool, arguments));
  std::string text;
  // A flag rather than a test for empty text, so that an empty first item still gets its line
  // break: items "" and "a" give a line break followed by "a".
  bool first = true;
  for (const auto& item : result.content) {
    if (!item.text) continue;
    if (!first) text += '\n';
    text += *item.text;
    first = false;
  }
  // The call itself went through here; is_error is the tool's own report of failure, with its text
  // as the reason.
  if (result.is_error) return fail("MCP tool error: " + text);
  return text;
}

bool is_cloud_provider(std::string_view engine) {
  return engine == "anthropic" || engine == "openai" || engine == "gemini" || engine == "custom";
}

// The command-line agents a model task may start, by engine name: a fixed list, so that a
// settings value never names the program that runs.
bool is_cli_agent(std::string_view engine) { return engine == "claude" || engine == "copilot"; }

Result<std::string> ai_task(shell::App& app, const json& config) {
  const std::string prompt = text_or(config, "prompt", "");
  const std::string goal = text_or(config, "goal", "");
  // Prompt and goal may each stand alone; together, "Sum up" and "be brief" become "Sum up", a
  // blank line and "Goal: be brief".
  std::string task;
  if (!prompt.empty() && !goal.empty())
    task = prompt + "\n\nGoal: " + goal;
  else if (!prompt.empty() || !goal.empty())
    task = prompt.empty() ? goal : prompt;
  else
    return fail("AI task requires a prompt or goal");

  const auto now_ms =
      std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch());
  const std::string conversation_id = "auto-" + std::to_string(now_ms.count());

  // This engine stays chosen when the setting is absent, does not parse, or holds no text under
  // activeEngine.
  std::string engine = "ollama";
  if (auto settings = db::get_setting(app, "orlo_settings")) {
    auto doc = parse_json(*settings, JsonErrorDetail::PositionOnly);
    if (doc && doc->is_object() && doc->contains("activeEngine") && (*doc)["activeEngine"].is_string())
      engine = (*doc)["activeEngine"].get<std::string>();
  }

  const std::string system_prompt = chat::build_system_prompt(app, "", {}, task);
  const auto tools = chat::collect_available_tools(app);
  if (engine == "ollama") {
    const std::string model = db::get_setting(app, "ollama_model").value_or("qwen3:8b");
    std::vector<records::OllamaChatMessage> messages = {{"system", system_prompt}, {"user", task}};
    // The built-in tools run as in a local chat: reading ones at once, the others once approved.
    return local_llm::ollama_chat_stream(app, messages, tools, model, conversation_id, tools::execute_builtin_tool);
  }
  if (is_cloud_provider(engine)) {
    // A missing key and an empty one are treated alike, and the task stops before a turn is built.
    const std::string key = cloud::get_cloud_api_key(engine).value_or("");
    if (key.empty()) return fail("No API key configured for " + engine + ". AI task cannot run.");
    cloud::CloudTurn turn;
    turn.provider = cloud::resolve_cloud_provider(app, engine);
    turn.api_key = key;
    turn.conversation = {{"system", system_prompt, {}}, {"user", task, {}}};
    turn.offered = tools;
    turn.conversation_id = conversation_id;
    return cloud::cloud_chat_stream(app, std::move(turn));
  }
  // This test has to stay ahead of the call below, which receives the engine name taken from the
  // settings.
  if (!is_cli_agent(engine)) return fail("Unknown AI engine: " + engine);
  return local_llm::run_cli_agent_process(app, engine, system_prompt + "\n\n" + task, conversation_id);
}

}  // namespace

Result<std::string> execute_automation_action(shell::App& app, const records::AutomationAction& action) {
  const json& config = action.config;
  if (action.type == "notification") return notification(app, config);
  if (action.type == "email") return email(app, config);
  if (action.type == "report") return report(app, config);
  if (action.type == "webhook") return webhook(config);
  if (action.type == "mcp_tool") return mcp_tool(app, config);
  if (action.type == "ai_task") return ai_task(app, config);
  return fail("Unknown action type: " + action.type);
}

}  // namespace orlo::automations
