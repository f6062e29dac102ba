#include "db/retention.hpp"

#include <ctime>

#include "util/timestamp.hpp"

namespace orlo::db {
namespace {

// Each compares through julianday(), which yields NULL for text that is not a time, so such
// rows (and an alert whose time stamp is the empty text) are kept.
constexpr std::string_view kRetentionStatements[] = {
    "DELETE FROM activity_feed WHERE julianday(occurred_at) < julianday(?1)",
    "DELETE FROM alerts WHERE timestamp <> '' AND julianday(timestamp) < julianday(?1)",
    "DELETE FROM automation_runs WHERE julianday(started_at) < julianday(?1)",
    // created_at is always set; completed_at stays NULL for deliveries that never ended,
    // which would otherwise be kept for ever.
    "DELETE FROM webhook_deliveries WHERE julianday(created_at) < julianday(?1)",
    "DELETE FROM admin_cache WHERE julianday(updated_at) < julianday(?1)",
    "DELETE FROM background_tasks WHERE julianday(completed_at) < julianday(?1)",
};

}  // namespace

std::string retention_cutoff(std::chrono::system_clock::time_point now) {
  using namespace std::chrono;
  return rfc3339_utc(floor<seconds>(now - seconds(kRetentionSeconds)));
}

RetentionOutcome delete_rows_before(Connection& conn, std::string_view cutoff) {
  RetentionOutcome out;
  for (std::string_view sql : kRetentionStatements) {
    auto st = conn.prepare(sql);
    if (!st) {
      out.errors.push_back(st.error());
      continue;
    }
    Status s = st->bind_text(1, cutoff);
    if (s) s = st->run();
    if (!s) {
      out.errors.push_back(s.error());
      continue;
    }
    out.rows_deleted += conn.changes();
  }
  return out;
}

RetentionOutcome prune_old_rows(Connection& conn, std::chrono::system_clock::time_point now) {
  return delete_rows_before(conn, retention_cutoff(now));
}

std::vector<std::string> checkpoint_and_vacuum(Connection& conn) {
  std::vector<std::string> errors;
  if (auto s = conn.exec("PRAGMA wal_checkpoint(TRUNCATE);"); !s) errors.push_back(s.error());
  if (auto s = conn.exec("PRAGMA incremental_vacuum(500);"); !s) errors.push_back(s.error());
  return errors;
}

}  // namespace orlo::db
