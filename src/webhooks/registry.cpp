/*
 * Turns database rows into webhook and delivery records and runs the webhook lookups. Column
 * position is the contract: `webhook_from_row` reads by index in the order of `kWebhookColumns`,
 * so a query with another order would fill the wrong fields. `load_webhook` and `read_webhooks`
 * both go through that reader, which also registers the secrets it meets, so reading a webhook has
 * an effect beyond its result.
 */
#include "webhooks/registry.hpp"

#include "db/db_state.hpp"
#include "db/row_mapping.hpp"
#include "db/stored_secrets.hpp"
#include "util/json_parse.hpp"
#include "util/secrets/known_secrets.hpp"

namespace orlo::webhooks {

namespace {

// One element that is not text empties the whole list: `["lead.created", 5]` gives nothing, not
// the first entry.
std::vector<std::string> events_from_text(std::string_view text) {
  auto v = parse_json(text);
  std::vector<std::string> out;
  if (!v || !v->is_array()) return out;
  for (const auto& e : *v) {
    if (!e.is_string()) return {};
    out.push_back(e.get<std::string>());
  }
  return out;
}

// Follows the same all-or-nothing rule: one value that is not text drops the headers already
// gathered.
std::map<std::string, std::string> headers_from_text(std::string_view text) {
  auto v = parse_json(text);
  std::map<std::string, std::string> out;
  if (!v || !v->is_object()) return out;
  for (const auto& [k, e] : v->items()) {
    if (!e.is_string()) return {};
    out.emplace(k, e.get<std::string>());
  }
  return out;
}

}  // namespace

Result<Webhook> webhook_from_row(const db::Statement& st) {
  Webhook w;
  ORLO_TRY(w.id, st.required_text(0));
  ORLO_TRY(w.name, st.required_text(1));
  ORLO_TRY(w.direction, st.required_text(2));
  ORLO_TRY(w.url, st.required_text(3));
  ORLO_TRY(w.secret, st.required_text(4));
  // Registered before the later columns are read, since any of them can fail the row and return
  // early.
  remember_secret(w.secret);
  ORLO_TRY(std::string_view events, st.required_text_view(5));
  w.events = events_from_text(events);
  ORLO_TRY(std::string_view headers, st.required_text_view(6));
  w.headers = headers_from_text(headers);
  remember_secrets(db::secret_header_values(w.headers));
  ORLO_TRY(std::int32_t enabled, st.required_i32(7));
  w.enabled = enabled != 0;
  ORLO_TRY(w.created_at, st.required_text(8));
  ORLO_TRY(w.updated_at, st.required_text(9));
  return w;
}

// Reads columns 0 to 10 by position, so a delivery query must select them in exactly this order.
Result<WebhookDelivery> webhook_delivery_from_row(const db::Statement& st) {
  WebhookDelivery d;
  ORLO_TRY(d.id, st.required_text(0));
  ORLO_TRY(d.webhook_id, st.required_text(1));
  ORLO_TRY(d.event, st.required_text(2));
  ORLO_TRY(d.direction, st.required_text(3));
  ORLO_TRY(d.payload, st.required_text(4));
  ORLO_TRY(d.status, st.required_text(5));
  // NULL leaves `status_code` untouched; any other value must read as a 32-bit integer or the row
  // fails.
  if (st.column_type(6) != db::ColumnType::Null) {
    ORLO_TRY(std::int32_t code, st.required_i32(6));
    d.status_code = code;
  }
  ORLO_TRY(d.response_body, st.optional_text(7));
  ORLO_TRY(d.attempts, st.required_i32(8));
  ORLO_TRY(d.created_at, st.required_text(9));
  ORLO_TRY(d.completed_at, st.optional_text(10));
  return d;
}

std::optional<Webhook> load_webhook(db::Connection& conn, std::string_view id) {
  auto st = conn.prepare("SELECT " + std::string(kWebhookColumns) + " FROM webhooks WHERE id = ?1");
  if (!st || !st->bind_text(1, id)) return std::nullopt;
  auto row = st->step();
  // Covers two cases: the step failed, or it worked and found no row.
  if (!row || !*row) return std::nullopt;
  auto w = webhook_from_row(*st);
  // A row that does not map also reads as nothing, so the caller cannot tell it from an unknown
  // id.
  if (!w) return std::nullopt;
  return std::move(w).value();
}

// Nothing is bound to `sql`, so it must be complete as given and select `kWebhookColumns` in
// order.
Result<std::vector<Webhook>> read_webhooks(db::Connection& conn, std::string_view sql) {
  ORLO_TRY(db::Statement st, conn.prepare(sql));
  return db::collect_mappable<Webhook>(st, [](const db::Statement& s) { return webhook_from_row(s); });
}

// Built on the first call and then shared; its views point at string literals, so they stay valid.
const std::vector<CatalogEvent>& webhook_event_catalog() {
  static const std::vector<CatalogEvent> kCatalog = {
      {"sync.completed", "Background data sync completed"},
      {"lead.created", "New lead detected"},
      {"lead.status_changed", "Lead status was updated"},
      {"alert.created", "New alert or warning detected"},
      {"automation.completed", "Automation finished running"},
      {"tool.executed", "MCP tool was called"},
      {"approval.completed", "Approval queue action processed"},
      {"chat.message", "New chat message sent"},
  };
  return kCatalog;
}

Result<std::vector<std::string>> stored_webhook_secrets(shell::App& app) { return db::read_webhook_secrets(app); }

Result<std::int64_t> count_enabled_incoming_webhooks(db::Connection& conn) {
  ORLO_TRY(db::Statement st,
           conn.prepare("SELECT COUNT(*) FROM webhooks WHERE direction = 'incoming' AND enabled = 1"));
  ORLO_TRY(bool row, st.step());
  // COUNT(*) gives a row even for an empty table, so zero arrives as a row holding 0 and no row is
  // an error.
  if (!row) return fail("Query returned no rows");
  return st.column_int64(0);
}

}  // namespace orlo::webhooks
