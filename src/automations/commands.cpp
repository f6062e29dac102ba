/*
 * Answers the page's requests to list, create, change, switch, delete and run stored automations,
 * and to read their past runs. Automation data sent by the page goes through data_object and the
 * read helpers, so its shape is checked before the database is touched. The database is reached
 * through cache, whose guard keeps the one shared connection locked while it lives; it is taken
 * after the arguments are read and let go before an automation runs. Updating, toggling and
 * deleting answer with null, while creating answers with the new automation.
 */
#include "automations/commands.hpp"

#include "automations/runner.hpp"
#include "automations/store.hpp"
#include "db/db_state.hpp"
#include "db/row_mapping.hpp"
#include "db/stored_secrets.hpp"
#include "dispatch/args.hpp"
#include "shell/app.hpp"
#include "util/json_parse.hpp"
#include "util/secrets/known_secrets.hpp"
#include "util/text.hpp"
#include "util/timestamp.hpp"

namespace orlo::automations {

namespace {

using json = nlohmann::json;
using core::Answer;

constexpr const char* kBadTrigger =
    "Invalid automation trigger: an object with a text `type` and a `config` is required";
constexpr const char* kBadActions =
    "Invalid automation actions: a list of objects, each with a text `type` and a `config`, is required";

// Hands the lock to the caller: the connection may be used only while the returned guard lives.
Result<PoisonMutex<db::Connection>::Guard> cache(const shell::Invocation& inv) {
  auto guard = inv.app->state<DbState>().conn.lock();
  if (!guard) return fail("DB lock error: " + guard.error());
  return guard;
}

// The contains tests must come before the reads, because operator[] on a constant JSON object has
// undefined behaviour for a missing key. The config may be of any JSON type, even null, since only
// its presence is tested.
std::optional<AutomationTrigger> read_trigger(const json& v) {
  if (!v.is_object() || !v.contains("type") || !v["type"].is_string() || !v.contains("config")) return std::nullopt;
  return AutomationTrigger{v["type"].get<std::string>(), v["config"]};
}

// One unreadable entry refuses the whole list, so no action is dropped silently. An empty list is
// valid.
std::optional<std::vector<AutomationAction>> read_actions(const json& v) {
  if (!v.is_array()) return std::nullopt;
  std::vector<AutomationAction> out;
  for (const auto& e : v) {
    if (!e.is_object() || !e.contains("type") || !e["type"].is_string() || !e.contains("config")) return std::nullopt;
    out.push_back({e["type"].get<std::string>(), e["config"]});
  }
  return out;
}

// A text member when present: absent gives none, another type is refused.
Result<std::optional<std::string>> text_member(const json& data, const char* key) {
  // A JSON null counts as present and is refused, so {"name": null} is an error while {} gives
  // none.
  auto it = data.find(key);
  if (it == data.end()) return std::optional<std::string>();
  if (!it->is_string()) return fail(std::string("Invalid automation field `") + key + "`: a text is required");
  return std::optional<std::string>(it->get<std::string>());
}

// The argument is itself a text holding JSON, so it is read in two steps. The object check is what
// lets callers use value, which throws on anything but an object.
Result<json> data_object(const shell::Invocation& inv) {
  ORLO_TRY(std::string text, core::arg<std::string>(inv, "data"));
  ORLO_TRY(json data, parse_json(text));
  if (!data.is_object()) return fail("Automation data must be a JSON object");
  return data;
}

// The view borrows the characters of its argument, so that string must outlive every use of the
// view.
std::optional<std::string_view> view(const std::optional<std::string>& s) {
  return s ? std::optional<std::string_view>(*s) : std::nullopt;
}

}  // namespace

Result<Answer> cmd_get_automations(shell::Invocation& inv) {
  ORLO_TRY(auto conn, cache(inv));
  ORLO_TRY(auto list, list_automations(*conn));
  // The list is joined by hand from objects already serialized. The opening bracket makes the
  // length 1, so a greater length means an object came before and a comma is due; no automations
  // give "[]".
  std::string out = "[";
  for (const auto& a : list) {
    if (out.size() > 1) out += ',';
    out += records::serialize_automation(a);
  }
  return Answer(Answer::Text{out + "]"});
}

// A trigger or action list that cannot be read is refused: turning it into a default would
// make an hourly schedule, or an automation that does nothing, out of a mistake.
Result<Answer> cmd_create_automation(shell::Invocation& inv) {
  ORLO_TRY(json data, data_object(inv));
  Automation a;
  a.id = uuid_v4();
  // Name, description, site and enabled are read leniently: a missing or mistyped one becomes
  // empty text, or true for enabled. For a missing key value gives null, which fails the type
  // test, so data is indexed only where the key exists.
  a.name = data.value("name", json()).is_string() ? data["name"].get<std::string>() : "";
  a.description = data.value("description", json()).is_string() ? data["description"].get<std::string>() : "";
  auto trigger = data.contains("trigger") ? read_trigger(data["trigger"]) : std::nullopt;
  if (!trigger) return fail(kBadTrigger);
  a.trigger = std::move(*trigger);
  if (data.contains("actions")) {
    auto actions = read_actions(data["actions"]);
    if (!actions) return fail(kBadActions);
    a.actions = std::move(*actions);
    remember_secrets(db::secret_header_values_in(data["actions"]));
  }
  a.enabled = data.value("enabled", json()).is_boolean() ? data["enabled"].get<bool>() : true;
  a.site = data.value("site", json()).is_string() ? data["site"].get<std::string>() : "";
  a.created_at = utc_now_rfc3339();
  {
    ORLO_TRY(auto conn, cache(inv));
    ORLO_TRY(db::Statement st, conn->prepare("INSERT INTO automations (id, name, description, trigger_data, "
                                             "actions_data, enabled, last_run, run_count, created_at, site) "
                                             "VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10)"));
    const std::string trigger_text = records::serialize_automation_trigger(a.trigger);
    const std::string actions_text = records::serialize_automation_actions(a.actions);
    // Each bind runs only if the one before it succeeded, so s still holds the first error at the
    // end. A new automation starts with no last run and a run count of 0.
    Status s = st.bind_text(1, a.id);
    if (s) s = st.bind_text(2, a.name);
    if (s) s = st.bind_text(3, a.description);
    if (s) s = st.bind_text(4, trigger_text);
    if (s) s = st.bind_text(5, actions_text);
    if (s) s = st.bind_int(6, a.enabled ? 1 : 0);
    if (s) s = st.bind_null(7);
    if (s) s = st.bind_int(8, 0);
    if (s) s = st.bind_text(9, a.created_at);
    if (s) s = st.bind_text(10, a.site);
    if (s) s = st.run();
    if (!s) return std::move(s).take_error();
  }
  return Answer(Answer::Text{records::serialize_automation(a)});
}

// Only the fields given change; each given one must have its proper shape.
Result<Answer> cmd_update_automation(shell::Invocation& inv) {
  ORLO_TRY(std::string id, core::arg<std::string>(inv, "id"));
  ORLO_TRY(json data, data_object(inv));
  ORLO_TRY(auto name, text_member(data, "name"));
  ORLO_TRY(auto description, text_member(data, "description"));
  ORLO_TRY(auto site, text_member(data, "site"));
  // Everything given is checked before the lock is taken, so a refused field leaves the row
  // unchanged. A field left out stays none and reaches the statement as null, where COALESCE keeps
  // the stored value; an empty text is not null, so {"description": ""} does clear the
  // description. An enabled member is not looked at here.
  std::optional<std::string> trigger_text, actions_text;
  if (data.contains("trigger")) {
    auto trigger = read_trigger(data["trigger"]);
    if (!trigger) return fail(kBadTrigger);
    trigger_text = records::serialize_automation_trigger(*trigger);
  }
  if (data.contains("actions")) {
    auto actions = read_actions(data["actions"]);
    if (!actions) return fail(kBadActions);
    actions_text = records::serialize_automation_actions(*actions);
    remember_secrets(db::secret_header_values_in(data["actions"]));
  }
  ORLO_TRY(auto conn, cache(inv));
  if (Status s = db::run_with_optional_texts(
          *conn,
          "UPDATE automations SET name = COALESCE(?1, name), description = COALESCE(?2, description), "
          "trigger_data = COALESCE(?3, trigger_data), actions_data = COALESCE(?4, actions_data), "
          "site = COALESCE(?5, site) WHERE id = ?6",
          {view(name), view(description), view(trigger_text), view(actions_text), view(site), id});
      !s)
    return std::move(s).take_error();
  return Answer(json(nullptr));
}

Result<Answer> cmd_toggle_automation(shell::Invocation& inv) {
  ORLO_TRY(std::string id, core::arg<std::string>(inv, "id"));
  ORLO_TRY(auto conn, cache(inv));
  // The flip happens inside the statement, so there is no earlier read that could go stale: 1
  // becomes 0, and anything else becomes 1.
  if (Status s = db::run_with_optional_texts(
          *conn, "UPDATE automations SET enabled = CASE WHEN enabled = 1 THEN 0 ELSE 1 END WHERE id = ?1", {id});
      !s)
    return std::move(s).take_error();
  return Answer(json(nullptr));
}

Result<Answer> cmd_delete_automation(shell::Invocation& inv) {
  ORLO_TRY(std::string id, core::arg<std::string>(inv, "id"));
  ORLO_TRY(auto conn, cache(inv));
  if (Status s = db::run_with_optional_texts(*conn, "DELETE FROM automations WHERE id = ?1", {id}); !s)
    return std::move(s).take_error();
  return Answer(json(nullptr));
}

Result<Answer> cmd_run_automation(shell::Invocation& inv) {
  ORLO_TRY(std::string id, core::arg<std::string>(inv, "id"));
  // The automation is copied out so that the lock can be released first: execute_automation locks
  // the same connection itself and takes as long as its actions do.
  std::optional<Automation> automation;
  {
    ORLO_TRY(auto conn, cache(inv));
    auto a = load_automation(*conn, id);
    if (!a) return fail("Automation not found: " + a.error());
    automation = std::move(a).value();
  }
  ORLO_TRY(json result, execute_automation(*inv.app, *automation));
  return Answer(result);
}

Result<Answer> cmd_get_automation_runs(shell::Invocation& inv) {
  ORLO_TRY(std::string id, core::arg<std::string>(inv, "automationId"));
  ORLO_TRY(auto conn, cache(inv));
  // Only the 50 latest runs by start time are returned, newest first.
  ORLO_TRY(db::Statement st, conn->prepare("SELECT id, automation_id, started_at, completed_at, status, result_json, "
                                           "error FROM automation_runs WHERE automation_id = ?1 "
                                           "ORDER BY started_at DESC LIMIT 50"));
  if (Status s = st.bind_text(1, id); !s) return std::move(s).take_error();
  ORLO_TRY(auto runs, db::collect_mappable<AutomationRun>(
                          st, [](const db::Statement& s) { return automation_run_from_row(s); }));
  std::string out = "[";
  for (const auto& r : runs) {
    if (out.size() > 1) out += ',';
    out += records::serialize_automation_run(r);
  }
  return Answer(Answer::Text{out + "]"});
}

}  // namespace orlo::automations
