/*
 * Runs fixed SELECT statements on the caller's connection and turns their rows into records. Each
 * reader prepares its statement, binds the ids if the query takes any, then steps it and passes
 * the rows to a mapper that fetches columns by position. The column order in a query and the
 * indexes in its mapper therefore have to change together. Nothing is kept between calls, and
 * failures come back as the Result's error.
 */
#include "db/readers.hpp"

#include <utility>

#include "db/row_mapping.hpp"

namespace orlo::db {
namespace {

// Shares its column list with kClientById, because client_from_row reads the rows of both: a
// column added to one must be added to the other at the same position.
constexpr std::string_view kListClients =
    "SELECT id, name, domain, plan, products, status, sites_by_product, product_catalog "
    "FROM clients ORDER BY name";
constexpr std::string_view kClientById =
    "SELECT id, name, domain, plan, products, status, sites_by_product, product_catalog "
    "FROM clients WHERE id = ?1";
constexpr std::string_view kMetricsOfClient =
    "SELECT label, value, change, period, product FROM metrics WHERE client_id = ?1";
constexpr std::string_view kAlertsOfClient =
    "SELECT severity, message, product, timestamp FROM alerts WHERE client_id = ?1";
// Highest rowid first. The columns must stay the same as in kClientInsights, since
// insight_from_row maps both.
constexpr std::string_view kAllInsights =
    "SELECT id, category, title, description, product, impact, suggested_action "
    "FROM insights ORDER BY rowid DESC";
constexpr std::string_view kClientInsights =
    "SELECT id, category, title, description, product, impact, suggested_action "
    "FROM insights WHERE client_id = ?1 ORDER BY rowid DESC";
// The sort compares the stored occurred_at values, so the newest come first only while the
// timestamps are written in a form that sorts by time. The limit is applied after the sort.
constexpr std::string_view kRecentActivity =
    "SELECT id, product, event_type, summary, occurred_at FROM activity_feed "
    "ORDER BY occurred_at DESC LIMIT 50";
constexpr std::string_view kProductReport =
    "SELECT product, product_label, report_type, generated_at, sections FROM product_reports "
    "WHERE client_id = ?1 AND product = ?2";

Result<records::Metric> metric_from_row(const Statement& r) {
  records::Metric m;
  ORLO_TRY(m.label, r.required_text(0));
  ORLO_TRY(m.value, r.required_text(1));
  ORLO_TRY(m.change, r.optional_real(2));
  ORLO_TRY(m.period, r.required_text(3));
  ORLO_TRY(m.product, r.required_text(4));
  return m;
}

Result<records::Alert> alert_from_row(const Statement& r) {
  records::Alert a;
  ORLO_TRY(a.severity, r.required_text(0));
  ORLO_TRY(a.message, r.required_text(1));
  ORLO_TRY(a.product, r.required_text(2));
  ORLO_TRY(a.timestamp, r.required_text(3));
  return a;
}

Result<records::Insight> insight_from_row(const Statement& r) {
  records::Insight i;
  ORLO_TRY(i.id, r.required_text(0));
  ORLO_TRY(i.category, r.required_text(1));
  ORLO_TRY(i.title, r.required_text(2));
  ORLO_TRY(i.description, r.required_text(3));
  ORLO_TRY(i.product, r.required_text(4));
  ORLO_TRY(i.impact, r.required_text(5));
  ORLO_TRY(i.suggested_action, r.optional_text(6));
  return i;
}

Result<records::ActivityItem> activity_from_row(const Statement& r) {
  records::ActivityItem a;
  ORLO_TRY(a.id, r.required_text(0));
  ORLO_TRY(a.product, r.required_text(1));
  ORLO_TRY(a.event_type, r.required_text(2));
  ORLO_TRY(a.summary, r.required_text(3));
  ORLO_TRY(a.occurred_at, r.required_text(4));
  return a;
}

// The sections column holds text that is parsed here into the record's structure. The query
// supplies no tier, so the level is set to 0 and the name is left empty.
Result<records::ProductReport> report_from_row(const Statement& r) {
  records::ProductReport p;
  ORLO_TRY(p.product, r.required_text(0));
  ORLO_TRY(p.product_label, r.required_text(1));
  ORLO_TRY(p.report_type, r.required_text(2));
  ORLO_TRY(p.generated_at, r.required_text(3));
  ORLO_TRY(std::string sections, r.required_text(4));
  p.sections = value_or_empty(records::parse_report_sections_text(sections));
  p.tier_level = 0;
  p.tier_name.clear();
  return p;
}

}  // namespace

// Expects the current row to hold eight columns in the order of kListClients. Columns 0 to 5 can
// end the mapping with an error; 6 and 7 are fetched by a call that has no error to pass on.
Result<records::Client> client_from_row(const Statement& r) {
  records::Client c;
  ORLO_TRY(c.id, r.required_text(0));
  ORLO_TRY(c.name, r.required_text(1));
  ORLO_TRY(c.domain, r.required_text(2));
  ORLO_TRY(c.plan, r.required_text(3));
  // The JSON columns are parsed straight from the statement's buffer, each before the next
  // column is fetched.
  ORLO_TRY(std::string_view products, r.required_text_view(4));
  c.products = value_or_empty(records::parse_text_list(products));
  ORLO_TRY(c.status, r.required_text(5));
  c.sites_by_product = value_or_empty(records::parse_sites_by_product(r.text_view_or_empty(6)));
  c.product_catalog = value_or_empty(records::parse_product_catalog(r.text_view_or_empty(7)));
  return c;
}

// Steps by hand, so the first row that fails to map ends the whole call with its error and the
// clients gathered so far are dropped. An empty table gives an empty list.
Result<std::vector<records::Client>> list_clients(Connection& conn) {
  ORLO_TRY(Statement st, conn.prepare(kListClients));
  std::vector<records::Client> out;
  for (;;) {
    ORLO_TRY(bool row, st.step());
    if (!row) return out;
    ORLO_TRY(records::Client c, client_from_row(st));
    out.push_back(std::move(c));
  }
}

Result<ClientDetail> get_client_detail(Connection& conn, std::string_view client_id) {
  // The lambda gathers every failure of the lookup, from preparing to mapping, in one place so
  // that the same prefix can be put on it. An unknown id ends as "Client not found: Query returned
  // no rows".
  auto client = [&]() -> Result<records::Client> {
    ORLO_TRY(Statement st, conn.prepare(kClientById));
    if (auto s = st.bind_text(1, client_id); !s) return std::move(s).take_error();
    ORLO_TRY(bool row, st.step());
    if (!row) return fail("Query returned no rows");
    return client_from_row(st);
  }();
  if (!client) return fail("Client not found: " + client.error());

  // From here on the client exists, so errors from the metrics and alerts queries are returned
  // without that prefix. Each block destroys its statement before the next one is prepared.
  ClientDetail detail{std::move(client).value(), {}, {}};
  {
    ORLO_TRY(Statement st, conn.prepare(kMetricsOfClient));
    if (auto s = st.bind_text(1, client_id); !s) return std::move(s).take_error();
    ORLO_TRY(detail.metrics, collect_mappable<records::Metric>(st, metric_from_row));
  }
  {
    ORLO_TRY(Statement st, conn.prepare(kAlertsOfClient));
    if (auto s = st.bind_text(1, client_id); !s) return std::move(s).take_error();
    ORLO_TRY(detail.alerts, collect_mappable<records::Alert>(st, alert_from_row));
  }
  return detail;
}

Result<std::vector<records::Insight>> list_insights(Connection& conn, std::string_view client_id) {
  const bool all = client_id.empty();
  ORLO_TRY(Statement st, conn.prepare(all ? kAllInsights : kClientInsights));
  // An empty client id selects the query over all clients, which has no ?1 to bind.
  if (!all) {
    if (auto s = st.bind_text(1, client_id); !s) return std::move(s).take_error();
  }
  return collect_mappable<records::Insight>(st, insight_from_row);
}

Result<std::vector<records::ActivityItem>> list_recent_activity(Connection& conn) {
  ORLO_TRY(Statement st, conn.prepare(kRecentActivity));
  return collect_mappable<records::ActivityItem>(st, activity_from_row);
}

Result<std::optional<records::ProductReport>> load_product_report(Connection& conn,
                                                                  std::string_view client_id,
                                                                  std::string_view product) {
  ORLO_TRY(Statement st, conn.prepare(kProductReport));
  if (auto s = st.bind_text(1, client_id); !s) return std::move(s).take_error();
  if (auto s = st.bind_text(2, product); !s) return std::move(s).take_error();
  ORLO_TRY(bool row, st.step());
  // A missing report is a success with an empty optional, unlike a missing client in
  // get_client_detail, so callers have to check both the Result and the optional. Only the first
  // matching row is read.
  if (!row) return std::optional<records::ProductReport>{};
  ORLO_TRY(records::ProductReport report, report_from_row(st));
  return std::optional<records::ProductReport>(std::move(report));
}

}  // namespace orlo::db
