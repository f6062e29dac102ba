/*
 * Implements the webhook commands the page can call. Each one reads its arguments, takes the
 * database lock if it needs rows, and answers with JSON; the first error ends the command and
 * becomes its result. Rows are turned into text by the `records` serialisers, while changes to
 * existing rows answer null. Creating an incoming webhook may also start the relay, and a test
 * delivery answers later, from a callback. Both leave the locked block before that work begins.
 */
#include "webhooks/commands.hpp"

#include <algorithm>

#include "db/db_state.hpp"
#include "db/row_mapping.hpp"
#include "db/stored_secrets.hpp"
#include "dispatch/args.hpp"
#include "relay/spawn.hpp"
#include "relay/state.hpp"
#include "shell/app.hpp"
#include "util/json_describe.hpp"
#include "util/secrets/known_secrets.hpp"
#include "util/text.hpp"
#include "util/timestamp.hpp"
#include "webhooks/delivery.hpp"
#include "webhooks/listener.hpp"
#include "webhooks/registry.hpp"

namespace orlo::webhooks {

namespace {

using json = nlohmann::json;
using core::Answer;

// The text is already JSON, so it goes out as `Answer::Text` and is not parsed again here.
Answer records_answer(const std::string& json_text) { return Answer(Answer::Text{json_text}); }

// `headers`: an object whose values are all texts.
Result<std::map<std::string, std::string>> headers_arg(const shell::Invocation& inv) {
  // Anything but an object is refused by this conversion, so the loop can rely on names and
  // values.
  ORLO_TRY(args::Object obj, core::arg<args::Object>(inv, "headers"));
  std::map<std::string, std::string> out;
  for (const auto& [name, value] : obj.value.items()) {
    // Numbers and booleans are refused, not converted: `{"X-Count": 5}` fails the whole command.
    if (!value.is_string())
      return args::detail::invalid_args(inv.command, "headers",
                                        "invalid type: " + describe_json(value) + ", expected a string");
    out[name] = value.get<std::string>();
  }
  return out;
}

// The database connection under its lock, for one command's statements.
Result<PoisonMutex<db::Connection>::Guard> cache(const shell::Invocation& inv) { return inv.app->state<DbState>().conn.lock(); }

std::string list_json(const std::vector<Webhook>& hooks) {
  std::string out = "[";
  for (const auto& w : hooks) {
    // A length above 1 means an element already follows the bracket, so the comma goes only
    // between elements; no hooks give `[]`.
    if (out.size() > 1) out += ',';
    out += records::serialize_webhook(w);
  }
  return out + "]";
}

}  // namespace

Result<Answer> cmd_webhook_list(shell::Invocation& inv) {
  ORLO_TRY(auto guard, cache(inv));
  // The column list comes from `kWebhookColumns`, shared with the row reader, so the query and the
  // mapping cannot drift apart here.
  ORLO_TRY(auto hooks, read_webhooks(*guard, "SELECT " + std::string(kWebhookColumns) +
                                                 " FROM webhooks ORDER BY created_at DESC"));
  return records_answer(list_json(hooks));
}

Result<Answer> cmd_webhook_create(shell::Invocation& inv) {
  Webhook w;
  // All arguments are read before an id or secret is made, so a bad one leaves nothing behind.
  ORLO_TRY(w.name, core::arg<std::string>(inv, "name"));
  ORLO_TRY(w.direction, core::arg<std::string>(inv, "direction"));
  ORLO_TRY(w.url, core::arg<std::string>(inv, "url"));
  ORLO_TRY(w.events, core::arg<std::vector<std::string>>(inv, "events"));
  ORLO_TRY(w.headers, headers_arg(inv));
  // Header values picked out as secret are registered before the insert, ahead of any error that
  // statement might report.
  remember_secrets(db::secret_header_values(w.headers));
  w.id = uuid_v4();
  w.secret = uuid_v4();
  // Without its four dashes the usual 36-character UUID text becomes a secret of 32 hex digits.
  w.secret.erase(std::remove(w.secret.begin(), w.secret.end(), '-'), w.secret.end());
  remember_secret(w.secret);
  // One reading of the clock serves both fields, so a new webhook has equal times. The insert does
  // the same by using `?8` twice.
  w.created_at = w.updated_at = utc_now_rfc3339();
  w.enabled = true;
  {
    // The braces end the lock's life before the relay is looked at; the connection is not held
    // while it starts.
    ORLO_TRY(auto guard, cache(inv));
    // Lists and maps are stored as JSON text in one column each: no events is `[]` and no headers
    // is `{}`.
    const std::string events = json(w.events).dump();
    const std::string headers = json(w.headers).dump();
    ORLO_TRY(db::Statement st, guard->prepare(
                                   "INSERT INTO webhooks (id, name, direction, url, secret, events, headers, enabled, "
                                   "created_at, updated_at) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, 1, ?8, ?8)"));
    // The order of the values is the numbering of the placeholders. `enabled` is a literal 1 in
    // the statement and must agree with `w.enabled`, which the answer reports.
    if (Status s = st.bind_texts({w.id, w.name, w.direction, w.url, w.secret, events, headers, w.created_at}); !s)
      return std::move(s).take_error();
    if (Status s = st.run(); !s) return std::move(s).take_error();
  }
  if (w.direction == "incoming") {
    // Stays false when there is no `RelayState` yet, so the relay is started in that case as well
    // as when it is disconnected.
    bool connected = false;
    if (auto relay_state = inv.app->try_state<relay::RelayState>()) connected = *relay_state->connected.lock();
    if (!connected) relay::spawn_relay(*inv.app);
  }
  // Serialised from the object in memory, not read back, so each stored field must also be set on
  // `w`.
  return records_answer(records::serialize_webhook(w));
}

Result<Answer> cmd_webhook_update(shell::Invocation& inv) {
  ORLO_TRY(std::string id, core::arg<std::string>(inv, "id"));
  ORLO_TRY(std::string name, core::arg<std::string>(inv, "name"));
  ORLO_TRY(std::string url, core::arg<std::string>(inv, "url"));
  ORLO_TRY(std::vector<std::string> events, core::arg<std::vector<std::string>>(inv, "events"));
  ORLO_TRY(auto headers, headers_arg(inv));
  remember_secrets(db::secret_header_values(headers));
  // Locked only after the arguments are read and checked, so a bad request never waits for the
  // database.
  ORLO_TRY(auto guard, cache(inv));
  // Replaces all four editable fields at once, so the caller must send the ones it wants to keep.
  // Direction, secret and the enabled flag are not touched.
  if (Status s = db::run_with_texts(*guard,
                                    "UPDATE webhooks SET name = ?1, url = ?2, events = ?3, headers = ?4, "
                                    "updated_at = datetime('now') WHERE id = ?5",
                                    {name, url, json(events).dump(), json(headers).dump(), id});
      !s)
    return std::move(s).take_error();
  return Answer(json(nullptr));
}

Result<Answer> cmd_webhook_delete(shell::Invocation& inv) {
  ORLO_TRY(std::string id, core::arg<std::string>(inv, "id"));
  ORLO_TRY(auto guard, cache(inv));
  // Deliveries go first: if this statement fails, the webhook row is still there and the command
  // can be repeated.
  if (Status s = db::run_with_texts(*guard, "DELETE FROM webhook_deliveries WHERE webhook_id = ?1", {id}); !s)
    return std::move(s).take_error();
  if (Status s = db::run_with_texts(*guard, "DELETE FROM webhooks WHERE id = ?1", {id}); !s)
    return std::move(s).take_error();
  return Answer(json(nullptr));
}

Result<Answer> cmd_webhook_toggle(shell::Invocation& inv) {
  ORLO_TRY(std::string id, core::arg<std::string>(inv, "id"));
  ORLO_TRY(auto guard, cache(inv));
  // The flip happens inside one statement, so no stale value can be written back. 1 becomes 0, and
  // anything else, including NULL, becomes 1.
  if (Status s = db::run_with_texts(*guard,
                                    "UPDATE webhooks SET enabled = CASE WHEN enabled = 1 THEN 0 ELSE 1 END, "
                                    "updated_at = datetime('now') WHERE id = ?1",
                                    {id});
      !s)
    return std::move(s).take_error();
  return Answer(json(nullptr));
}

Result<Answer> cmd_webhook_deliveries(shell::Invocation& inv) {
  ORLO_TRY(std::string webhook_id, core::arg<std::string>(inv, "webhookId"));
  // An optional argument: without it the 50 latest deliveries are returned.
  ORLO_TRY(std::optional<std::int32_t> limit, core::opt_arg<std::int32_t>(inv, "limit"));
  ORLO_TRY(auto guard, cache(inv));
  ORLO_TRY(db::Statement st,
           guard->prepare("SELECT id, webhook_id, event, direction, payload, status, status_code, response_body, "
                             "attempts, created_at, completed_at FROM webhook_deliveries WHERE webhook_id = ?1 "
                             "ORDER BY created_at DESC LIMIT ?2"));
  if (Status s = st.bind_text(1, webhook_id); !s) return std::move(s).take_error();
  if (Status s = st.bind_int(2, limit.value_or(50)); !s) return std::move(s).take_error();
  // The reader takes columns by this statement's result, so the column list above and
  // `webhook_delivery_from_row` must change together.
  ORLO_TRY(auto rows, db::collect_mappable<WebhookDelivery>(
                          st, [](const db::Statement& s) { return webhook_delivery_from_row(s); }));
  std::string out = "[";
  for (const auto& d : rows) {
    if (out.size() > 1) out += ',';
    out += records::serialize_webhook_delivery(d);
  }
  return records_answer(out + "]");
}

Result<Answer> cmd_webhook_events(shell::Invocation&) {
  // The ordered type keeps `event` ahead of `description` in the output.
  nlohmann::ordered_json out = nlohmann::ordered_json::array();
  for (const auto& e : webhook_event_catalog())
    out.push_back(nlohmann::ordered_json{{"event", e.event}, {"description", e.description}});
  return Answer(out);
}

Result<Answer> cmd_webhook_test(shell::Invocation& inv) {
  ORLO_TRY(std::string id, core::arg<std::string>(inv, "id"));
  // Declared outside the block so the loaded webhook outlives the lock; the delivery then runs
  // without holding the connection.
  std::optional<Webhook> webhook;
  {
    ORLO_TRY(auto guard, cache(inv));
    webhook = load_webhook(*guard, id);
  }
  if (!webhook) return fail("Webhook not found");
  // Anything other than exactly `outgoing` is refused before a payload is built.
  if (webhook->direction != "outgoing") return fail("Can only test outgoing webhooks");
  // Must be built before the call below, which moves the webhook away while the payload still
  // needs its name and id.
  json payload = {{"event", "test"},
                  {"timestamp", utc_now_rfc3339()},
                  {"source", "ORLO Desktop"},
                  {"message", "This is a test webhook delivery from ORLO Desktop."},
                  {"data", {{"webhook_name", webhook->name}, {"webhook_id", webhook->id}}}};
  // Answered once the delivery is over; its retry waits hold no worker.
  start_delivery(inv.app, std::move(*webhook), "test", payload,
                 [reply = core::answer_later(inv)] { reply.resolve(Answer(json("Test webhook sent"))); });
  // Tells the dispatcher that no answer comes from this return; the callback resolves `reply` when
  // the delivery ends.
  return Answer::later();
}

Result<Answer> cmd_webhook_start_listener(shell::Invocation& inv) {
  // Read as 64 bits so that 70000 or -1 reaches the range check and gets its message, and the cast
  // to 16 bits below loses nothing. 0 and 65535 both pass.
  ORLO_TRY(std::int64_t port, core::arg<std::int64_t>(inv, "port"));
  if (port < 0 || port > 65535)
    return args::detail::invalid_args(inv.command, "port",
                                      "invalid value: integer `" + std::to_string(port) + "`, expected u16");
  if (Status s = start_listener(*inv.app, static_cast<std::uint16_t>(port)); !s) return std::move(s).take_error();
  return Answer(json(nullptr));
}

Result<Answer> cmd_webhook_stop_listener(shell::Invocation& inv) {
  stop_listener(*inv.app);
  return Answer(json(nullptr));
}

Result<Answer> cmd_webhook_listener_status(shell::Invocation& inv) { return Answer(listener_status(*inv.app)); }

}  // namespace orlo::webhooks
