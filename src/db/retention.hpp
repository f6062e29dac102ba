#pragma once
// Start-up housekeeping of the cache: removal of rows older than the retention age, the
// write-ahead journal checkpoint and a bounded incremental vacuum.
#include <chrono>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "db/sqlite.hpp"

namespace orlo::db {

inline constexpr std::int64_t kRetentionSeconds = 2'592'000;  // 30 days
inline constexpr int kIncrementalVacuumPages = 500;

struct RetentionOutcome {
  std::int64_t rows_deleted = 0;
  // The database's message of each statement that failed; the others still ran.
  std::vector<std::string> errors;
};

// `now` minus the retention age, as RFC 3339 text in UTC with offset "+00:00".
std::string retention_cutoff(std::chrono::system_clock::time_point now);

// Deletes from activity_feed, alerts, automation_runs, webhook_deliveries, admin_cache and
// background_tasks, in that order, the rows whose time column is earlier than `cutoff`.
// Times are compared as instants, so RFC 3339 text, offsets and SQLite's "YYYY-MM-DD HH:MM:SS"
// form all compare correctly. A time that does not parse (empty, NULL, free text) never
// counts as old. A failing statement is recorded and the next one runs.
RetentionOutcome delete_rows_before(Connection& conn, std::string_view cutoff);

// delete_rows_before with the cut-off computed from `now`.
RetentionOutcome prune_old_rows(Connection& conn, std::chrono::system_clock::time_point now);

// "PRAGMA wal_checkpoint(TRUNCATE);" then "PRAGMA incremental_vacuum(500);". Both run even
// when the first fails; the messages of failures are returned.
std::vector<std::string> checkpoint_and_vacuum(Connection& conn);

}  // namespace orlo::db
