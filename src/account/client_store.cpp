/*
 * Copies a client's data from the service into the local tables in two halves. The fetch functions
 * make a request and turn the JSON into records; the write functions replace the matching rows on
 * a connection the caller has locked and opened a transaction on. The sync functions join the
 * halves through write_alone, which takes the lock only after the answer has arrived. The
 * generation in SyncScope must be read before the fetch, so that a session that ends during the
 * request is noticed at lock_cache_for.
 */
#include "account/client_store.hpp"

#include "account/authorized.hpp"
#include "account/backend_client.hpp"
#include "account/state.hpp"
#include "records/business.hpp"
#include "records/clients.hpp"
#include "shell/app.hpp"
#include "util/url.hpp"

namespace orlo::account {

namespace {

// OR REPLACE drops a row that collides on a unique key and inserts the new one, so the statement
// has to name every column whose value should survive; SQLite's datetime('now') is in UTC.
constexpr std::string_view kReplaceClient =
    "INSERT OR REPLACE INTO clients (id, name, domain, plan, products, status, sites_by_product, "
    "product_catalog, updated_at) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, datetime('now'))";
constexpr std::string_view kDeleteMetrics = "DELETE FROM metrics WHERE client_id = ?1";
constexpr std::string_view kInsertMetric =
    "INSERT INTO metrics (client_id, label, value, change, period, product, updated_at) "
    "VALUES (?1, ?2, ?3, ?4, ?5, ?6, datetime('now'))";
constexpr std::string_view kDeleteAlerts = "DELETE FROM alerts WHERE client_id = ?1";
constexpr std::string_view kInsertAlert =
    "INSERT INTO alerts (client_id, severity, message, product, timestamp, updated_at) "
    "VALUES (?1, ?2, ?3, ?4, ?5, datetime('now'))";
constexpr std::string_view kDeleteInsights = "DELETE FROM insights WHERE client_id = ?1";
constexpr std::string_view kReplaceInsight =
    "INSERT OR REPLACE INTO insights (id, client_id, category, title, description, product, impact, "
    "suggested_action, updated_at) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, datetime('now'))";
constexpr std::string_view kReplaceReport =
    "INSERT OR REPLACE INTO product_reports (client_id, product, product_label, report_type, generated_at, "
    "sections, updated_at) VALUES (?1, ?2, ?3, ?4, ?5, ?6, datetime('now'))";

// The reset readies the same prepared statement for the next row of a loop. After a failed run it
// is not reached, and the caller gives up the whole write.
Status run_and_reset(db::Statement& st) {
  if (auto s = st.run(); !s) return s;
  return st.reset();
}

// Runs a statement whose one parameter is the client id.
Status run_for_client(db::Connection& conn, std::string_view sql, const std::string& client_id) {
  ORLO_TRY(db::Statement st, conn.prepare(sql));
  if (auto s = st.bind_text(1, client_id); !s) return s;
  return st.run();
}

// The client of a summary answer, which must be the client that was asked for; a missing
// name reads as the empty text.
Result<records::Client> summary_client(const json& answer, const std::string& client_id) {
  if (!answer.is_object() || !answer.contains("client")) return fail("Missing client field");
  json client = answer["client"];
  auto id = client.is_object() ? client.find("id") : client.end();
  // The object test comes first in the chain, so the iterator is read only when it belongs to an
  // object; get_ref needs the string test before it, because it throws on another type. An id sent
  // as a number is therefore refused even if its digits match.
  if (!client.is_object() || id == client.end() || !id->is_string() || id->get_ref<const std::string&>() != client_id)
    return fail("Client summary answer is for another client");
  // Only the local copy is changed, and before conversion: a name that is absent or not a string
  // becomes "" rather than reaching client_from_json.
  if (auto name = client.find("name"); name == client.end() || !name->is_string()) client["name"] = "";
  auto c = records::client_from_json(json{{"client", std::move(client)}});
  if (!c) return fail("Missing client field");
  return std::move(*c);
}

}  // namespace

SyncScope current_scope(shell::App& app) { return {app, account_state(app).generation.load()}; }

// The guard goes to the caller with the lock still held, so the generation check and the writes
// after it happen under one hold of the lock.
Result<PoisonMutex<db::Connection>::Guard> lock_cache_for(const SyncScope& scope) {
  auto db = scope.app.try_state<DbState>();
  if (!db) return fail("the cache database is not open");
  auto guard = db->conn.lock();
  if (!guard) return std::move(guard).take_error();
  // Checked under the lock: a sign-out changes the generation before it empties the cache.
  if (account_state(scope.app).generation.load() != scope.generation) return fail(kSessionEndedText);
  return guard;
}

Result<ClientSummary> fetch_client_summary(shell::App& app, const std::string& client_id) {
  ORLO_TRY(json answer, authorized_get(app, "/api/orlo/clients/" + escape_component(client_id) + "/summary/"));
  ORLO_TRY(records::Client client, summary_client(answer, client_id));
  return ClientSummary{std::move(client), records::metrics_from_json(answer, "metrics"),
                       records::alerts_from_json(answer, "alerts")};
}

// The client row is replaced and the metrics and alerts are deleted and inserted anew, so an empty
// list leaves the client with none. An error return can leave the rows half replaced; undoing that
// is up to the caller's transaction.
Status write_client_summary(db::Connection& conn, const ClientSummary& summary) {
  const records::Client& client = summary.client;
  {
    ORLO_TRY(db::Statement st, conn.prepare(kReplaceClient));
    const std::string products = records::write_json(client.products);
    const std::string sites = records::serialize_sites_by_product(client.sites_by_product);
    const std::string catalog = records::serialize_product_catalog(client.product_catalog);
    if (auto s = st.bind_texts(
            {client.id, client.name, client.domain, client.plan, products, client.status, sites, catalog});
        !s)
      return s;
    if (auto s = st.run(); !s) return s;
  }
  if (auto s = run_for_client(conn, kDeleteMetrics, client.id); !s) return s;
  {
    ORLO_TRY(db::Statement ins, conn.prepare(kInsertMetric));
    for (const auto& m : summary.metrics) {
      if (auto s = ins.bind_texts({client.id, m.label, m.value}); !s) return s;
      // A missing change is bound as NULL explicitly, since the statement is reused and SQLite
      // keeps bindings across a reset.
      if (auto s = m.change ? ins.bind_double(4, *m.change) : ins.bind_null(4); !s) return s;
      // The 5 is the first parameter to fill: period goes to ?5 and product to ?6, after label and
      // value at ?2 and ?3 and change at ?4.
      if (auto s = ins.bind_texts({m.period, m.product}, 5); !s) return s;
      if (auto s = run_and_reset(ins); !s) return s;
    }
  }
  if (auto s = run_for_client(conn, kDeleteAlerts, client.id); !s) return s;
  ORLO_TRY(db::Statement ins, conn.prepare(kInsertAlert));
  for (const auto& a : summary.alerts) {
    if (auto s = ins.bind_texts({client.id, a.severity, a.message, a.product, a.timestamp}); !s) return s;
    if (auto s = run_and_reset(ins); !s) return s;
  }
  return {};
}

Result<ClientInsights> fetch_insights(shell::App& app, const std::string& client_id) {
  const std::string path =
      client_id.empty() ? "/api/orlo/insights/" : "/api/orlo/insights/?client_id=" + escape_component(client_id);
  ORLO_TRY(json answer, authorized_get(app, path));
  ORLO_TRY(std::vector<records::Insight> insights, records::parse_insights(answer));
  return ClientInsights{client_id, std::move(insights)};
}

Status write_insights(db::Connection& conn, const ClientInsights& insights) {
  // For the global insights the id is the empty text, so this removes just the rows stored under
  // "" and leaves those of clients alone.
  if (auto s = run_for_client(conn, kDeleteInsights, insights.client_id); !s) return s;
  ORLO_TRY(db::Statement ins, conn.prepare(kReplaceInsight));
  for (const auto& i : insights.insights) {
    if (auto s = ins.bind_texts({i.id, insights.client_id, i.category, i.title, i.description, i.product, i.impact});
        !s)
      return s;
    if (auto s = i.suggested_action ? ins.bind_text(8, *i.suggested_action) : ins.bind_null(8); !s) return s;
    if (auto s = run_and_reset(ins); !s) return s;
  }
  return {};
}

Result<ClientReport> fetch_product_report(shell::App& app, const std::string& client_id, const std::string& product) {
  ORLO_TRY(json answer, authorized_get(app, "/api/orlo/query/" + escape_component(product) + "/report/"));
  ORLO_TRY(records::ProductReport report, records::parse_product_report(answer));
  return ClientReport{client_id, std::move(report)};
}

// The sections go into a single text column in serialized form, and product comes from the parsed
// answer, not from the name that was requested.
Status write_product_report(db::Connection& conn, const ClientReport& r) {
  ORLO_TRY(db::Statement st, conn.prepare(kReplaceReport));
  const std::string sections = records::serialize_report_sections(r.report.sections);
  if (auto s = st.bind_texts({r.client_id, r.report.product, r.report.product_label, r.report.report_type,
                              r.report.generated_at, sections});
      !s)
    return s;
  return st.run();
}

namespace {

// Writes what one fetch brought in a transaction of its own.
template <class Fetched>
Status write_alone(const SyncScope& scope, const Fetched& fetched, Status (*write)(db::Connection&, const Fetched&)) {
  // The guard is declared before the transaction and so destroyed after it: a rollback still runs
  // under the lock.
  ORLO_TRY(auto guard, lock_cache_for(scope));
  db::Connection& conn = *guard;
  ORLO_TRY(auto tx, db::Transaction::begin(conn));
  if (auto s = write(conn, fetched); !s) return s;  // rolled back
  return tx.commit();
}

}  // namespace

Status sync_client_summary(const SyncScope& scope, const std::string& client_id) {
  ORLO_TRY(ClientSummary summary, fetch_client_summary(scope.app, client_id));
  return write_alone(scope, summary, write_client_summary);
}

Status sync_insights(const SyncScope& scope, const std::string& client_id) {
  ORLO_TRY(ClientInsights insights, fetch_insights(scope.app, client_id));
  return write_alone(scope, insights, write_insights);
}

Status sync_product_report(const SyncScope& scope, const std::string& client_id, const std::string& product) {
  ORLO_TRY(ClientReport report, fetch_product_report(scope.app, client_id, product));
  return write_alone(scope, report, write_product_report);
}

}  // namespace orlo::account
