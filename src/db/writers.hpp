#pragma once
// Shared readers and writers of the cache's bookkeeping tables: sync metadata, the client
// upsert, the administration cache, background tasks and leads. Same rules as
// readers.hpp: the caller holds the lock of DbState; statements are compiled per call.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "db/sqlite.hpp"
#include "records/business.hpp"
#include "records/clients.hpp"
#include "records/tasks.hpp"
#include "util/result.hpp"

namespace orlo::db {

inline constexpr std::int64_t kBackgroundTaskLimit = 50;
inline constexpr std::string_view kInterruptedTaskError = "App restarted during execution";

// The value stored under `key`, or none (no row, or any failure).
std::optional<std::string> get_sync_meta(Connection& conn, std::string_view key);
// Stores the current UTC time ("YYYY-MM-DD HH:MM:SS") under `key`.
Status touch_sync_meta(Connection& conn, std::string_view key);

// Inserts new clients and updates existing ones in one transaction; all or nothing. An
// existing client row is updated in place, so its metrics and alerts are kept.
Status upsert_clients(Connection& conn, const std::vector<records::Client>& clients);

// The document stored under `cache_key`, or none (no row, or any failure).
std::optional<std::string> get_admin_cache(Connection& conn, std::string_view cache_key);
Status put_admin_cache(Connection& conn, std::string_view cache_key, std::string_view data_json);

// The 50 background tasks with the greatest created_at, greatest first.
Result<std::vector<records::BackgroundTask>> query_background_tasks(Connection& conn);

// Ends a task: status, result and error set, progress 100, completed_at now. An unknown id
// changes nothing and is not an error.
Status finish_background_task(Connection& conn, std::string_view task_id, std::string_view status,
                              std::string_view result_text, std::string_view error_message);

// Start-up repair: every task still "pending" or "running" (however old) becomes "failed"
// with the error "App restarted during execution", progress 100 and completed_at now. Then
// answers query_background_tasks, the tasks to load into memory.
Result<std::vector<records::BackgroundTask>> fail_interrupted_background_tasks(Connection& conn);

// The client's leads, newest created_at first; rows that cannot be mapped are left out.
Result<std::vector<records::Lead>> list_client_leads(Connection& conn, std::string_view client_id);

}  // namespace orlo::db
