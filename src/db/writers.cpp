/*
 * Runs the SQL of the cache's bookkeeping tables on a connection the caller already holds. Writes
 * pass their values to run_with_texts in placeholder order, while list reads prepare a statement,
 * bind its one parameter and map each row by column position. The two single-value lookups share
 * one helper that turns a failure into "none"; the other functions hand the error to the caller.
 * The client upsert is the one function here that opens its own transaction.
 */
#include "db/writers.hpp"

#include <utility>

#include "db/row_mapping.hpp"

namespace orlo::db {
namespace {

constexpr std::string_view kGetSyncMeta = "SELECT value FROM sync_meta WHERE key = ?1";
// The time is stored as the value itself and again in updated_at. SQLite keeps 'now' fixed within
// one step of a statement, so the two columns agree.
constexpr std::string_view kTouchSyncMeta =
    "INSERT OR REPLACE INTO sync_meta (key, value, updated_at) "
    "VALUES (?1, datetime('now'), datetime('now'))";
// An upsert that updates the existing row in place. INSERT OR REPLACE would delete the row
// first, and the cascading foreign keys would take the client's metrics and alerts with it.
constexpr std::string_view kUpsertClient =
    "INSERT INTO clients (id, name, domain, plan, products, status, sites_by_product, "
    "product_catalog, updated_at) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, datetime('now')) "
    "ON CONFLICT(id) DO UPDATE SET name = excluded.name, domain = excluded.domain, "
    "plan = excluded.plan, products = excluded.products, status = excluded.status, "
    "sites_by_product = excluded.sites_by_product, product_catalog = excluded.product_catalog, "
    "updated_at = excluded.updated_at";
constexpr std::string_view kGetAdminCache = "SELECT data_json FROM admin_cache WHERE cache_key = ?1";
constexpr std::string_view kPutAdminCache =
    "INSERT OR REPLACE INTO admin_cache (cache_key, data_json, updated_at) "
    "VALUES (?1, ?2, datetime('now'))";
// The column order is a contract with task_from_row, which reads by index: id is 0 and
// completed_at is 12. A column added in the middle shifts each index after it.
constexpr std::string_view kQueryBackgroundTasks =
    "SELECT id, title, description, task_type, prompt, status, progress, progress_label, "
    "result_text, error_message, created_at, started_at, completed_at FROM background_tasks "
    "ORDER BY created_at DESC LIMIT ?1";
// The id is the last placeholder, ?4. Progress becomes 100 whatever the status, and the row's
// present status is not tested, so finishing a task twice overwrites the first outcome.
constexpr std::string_view kFinishBackgroundTask =
    "UPDATE background_tasks SET status = ?1, progress = 100, result_text = ?2, "
    "error_message = ?3, completed_at = datetime('now') WHERE id = ?4";
// The status filter leaves finished tasks as they are. result_text is not set, so whatever an
// interrupted task had stored there stays.
constexpr std::string_view kFailInterruptedTasks =
    "UPDATE background_tasks SET status = 'failed', progress = 100, error_message = ?1, "
    "completed_at = datetime('now') WHERE status IN ('pending', 'running')";
// Read by index in lead_from_row, id at 0 to updated_at at 13; client_id only filters and is not
// returned.
constexpr std::string_view kListClientLeads =
    "SELECT id, name, email, phone, company, source, status, score, value, notes, product, "
    "site, created_at, updated_at FROM leads WHERE client_id = ?1 ORDER BY created_at DESC";

// Column 0 of the first row as required text; none on any failure.
std::optional<std::string> single_text(Connection& conn, std::string_view sql, std::string_view key) {
  auto st = conn.prepare(sql);
  if (!st || !st->bind_text(1, key)) return std::nullopt;
  auto row = st->step();
  // Two different cases end alike here: the step failed, or it succeeded and found no row.
  if (!row || !*row) return std::nullopt;
  auto text = st->required_text(0);
  if (!text) return std::nullopt;
  return std::move(text).value();
}

// ORLO_TRY returns at the first column that cannot be read, so a task is mapped whole or not at
// all.
Result<records::BackgroundTask> task_from_row(const Statement& r) {
  records::BackgroundTask t;
  ORLO_TRY(t.id, r.required_text(0));
  ORLO_TRY(t.title, r.required_text(1));
  ORLO_TRY(t.description, r.required_text(2));
  ORLO_TRY(t.task_type, r.required_text(3));
  ORLO_TRY(t.prompt, r.required_text(4));
  ORLO_TRY(t.status, r.required_text(5));
  // Not wrapped in ORLO_TRY: progress has a fallback of zero and cannot make the row fail.
  t.progress = r.byte_or_zero(6);
  ORLO_TRY(t.progress_label, r.required_text(7));
  ORLO_TRY(t.result_text, r.required_text(8));
  ORLO_TRY(t.error_message, r.required_text(9));
  ORLO_TRY(t.created_at, r.required_text(10));
  // A task that has not started or ended yet has no time here, so these two columns may be null.
  ORLO_TRY(t.started_at, r.optional_text(11));
  ORLO_TRY(t.completed_at, r.optional_text(12));
  return t;
}

Result<records::Lead> lead_from_row(const Statement& r) {
  records::Lead l;
  ORLO_TRY(l.id, r.required_text(0));
  ORLO_TRY(l.name, r.required_text(1));
  ORLO_TRY(l.email, r.required_text(2));
  ORLO_TRY(l.phone, r.required_text(3));
  ORLO_TRY(l.company, r.required_text(4));
  ORLO_TRY(l.source, r.required_text(5));
  ORLO_TRY(l.status, r.required_text(6));
  ORLO_TRY(l.score, r.required_i32(7));
  ORLO_TRY(l.value, r.required_real(8));
  ORLO_TRY(l.notes, r.required_text(9));
  ORLO_TRY(l.product, r.required_text(10));
  ORLO_TRY(l.site, r.required_text(11));
  ORLO_TRY(l.created_at, r.required_text(12));
  ORLO_TRY(l.updated_at, r.required_text(13));
  return l;
}

// The list follows kUpsertClient's placeholders ?1 to ?8. All are texts, so two swapped entries
// would bind without an error and land in the wrong columns; status comes after products, not
// after plan.
Status bind_client(Statement& st, const records::Client& c) {
  const std::string products = records::write_json(c.products);
  const std::string sites = records::serialize_sites_by_product(c.sites_by_product);
  const std::string catalog = records::serialize_product_catalog(c.product_catalog);
  return st.bind_texts({c.id, c.name, c.domain, c.plan, products, c.status, sites, catalog});
}

}  // namespace

std::optional<std::string> get_sync_meta(Connection& conn, std::string_view key) {
  return single_text(conn, kGetSyncMeta, key);
}

Status touch_sync_meta(Connection& conn, std::string_view key) {
  return run_with_texts(conn, kTouchSyncMeta, {key});
}

Status upsert_clients(Connection& conn, const std::vector<records::Client>& clients) {
  ORLO_TRY(Transaction tx, Transaction::begin(conn));
  // An empty list skips the statement but still commits, and so succeeds. The block also ends the
  // statement's life before the commit.
  if (!clients.empty()) {
    // One compiled statement reused for every client of the call.
    ORLO_TRY(Statement st, conn.prepare(kUpsertClient));
    for (const records::Client& c : clients) {
      if (auto s = bind_client(st, c); !s) return s;  // the guard rolls back
      if (auto s = st.run(); !s) return s;
      // SQLite refuses new bindings on a stepped statement until it is reset. If an id occurs
      // twice in the list, the later client updates the row the earlier one wrote.
      if (auto s = st.reset(); !s) return s;
    }
  }
  return tx.commit();
}

std::optional<std::string> get_admin_cache(Connection& conn, std::string_view cache_key) {
  return single_text(conn, kGetAdminCache, cache_key);
}

Status put_admin_cache(Connection& conn, std::string_view cache_key, std::string_view data_json) {
  return run_with_texts(conn, kPutAdminCache, {cache_key, data_json});
}

Result<std::vector<records::BackgroundTask>> query_background_tasks(Connection& conn) {
  ORLO_TRY(Statement st, conn.prepare(kQueryBackgroundTasks));
  if (auto s = st.bind_int(1, kBackgroundTaskLimit); !s) return std::move(s).take_error();
  // The limit is applied in SQL before mapping, so a row that cannot be mapped uses up one of the
  // 50 places.
  return collect_mappable<records::BackgroundTask>(st, task_from_row);
}

Status finish_background_task(Connection& conn, std::string_view task_id, std::string_view status,
                              std::string_view result_text, std::string_view error_message) {
  // task_id is the first parameter but is bound last, to match ?4.
  return run_with_texts(conn, kFinishBackgroundTask, {status, result_text, error_message, task_id});
}

// The update runs first so that the list read afterwards shows the repaired states. It covers the
// whole table, while the answer is capped: with 60 interrupted tasks, 60 are marked failed and at
// most 50 returned.
Result<std::vector<records::BackgroundTask>> fail_interrupted_background_tasks(Connection& conn) {
  if (auto s = run_with_texts(conn, kFailInterruptedTasks, {kInterruptedTaskError}); !s) {
    return std::move(s).take_error();
  }
  return query_background_tasks(conn);
}

// A client id without leads, or one that does not exist, gives an empty list rather than an error.
Result<std::vector<records::Lead>> list_client_leads(Connection& conn, std::string_view client_id) {
  ORLO_TRY(Statement st, conn.prepare(kListClientLeads));
  if (auto s = st.bind_text(1, client_id); !s) return std::move(s).take_error();
  return collect_mappable<records::Lead>(st, lead_from_row);
}

}  // namespace orlo::db
