#pragma once
// One part of a client's business data fetched from the service and written into the cache:
// the summary (client row, metrics, alerts), the insights (of a client, or the global ones)
// and one product report. The request comes first; the cache lock is taken only for the
// writes, which run in one transaction and only while the sync's session lasts.
#include <cstdint>
#include <string>
#include <vector>

#include "db/db_state.hpp"
#include "records/business.hpp"
#include "records/clients.hpp"
#include "util/result.hpp"

namespace orlo::shell {
class App;
}

namespace orlo::account {

inline constexpr const char* kSessionEndedText = "Sync stopped: the session ended";

// The session a sync works for. Writes are refused once it has ended (a sign-out, a new
// sign-in), so a sync that was running cannot refill a cache that was just emptied.
struct SyncScope {
  shell::App& app;
  std::uint64_t generation;
};

// A scope for the session in force now.
SyncScope current_scope(shell::App& app);

// The cache connection for a sync's writes. Errors: no cache, a poisoned lock, the session
// ended.
Result<PoisonMutex<db::Connection>::Guard> lock_cache_for(const SyncScope& scope);

// Fetch and store one of them, its writes in one transaction.
Status sync_client_summary(const SyncScope& scope, const std::string& client_id);
// An empty client id syncs the global insights.
Status sync_insights(const SyncScope& scope, const std::string& client_id);
Status sync_product_report(const SyncScope& scope, const std::string& client_id, const std::string& product);

// The same steps in two halves, for callers that write many of them in one transaction: the
// fetch (a request, no lock) and the write (statements on a connection whose lock and
// transaction the caller holds).
struct ClientSummary {
  records::Client client;  // its id is the requested one
  std::vector<records::Metric> metrics;
  std::vector<records::Alert> alerts;
};
struct ClientInsights {
  std::string client_id;  // empty for the global insights
  std::vector<records::Insight> insights;
};
struct ClientReport {
  std::string client_id;
  records::ProductReport report;
};

Result<ClientSummary> fetch_client_summary(shell::App& app, const std::string& client_id);
Status write_client_summary(db::Connection& conn, const ClientSummary& summary);
Result<ClientInsights> fetch_insights(shell::App& app, const std::string& client_id);
Status write_insights(db::Connection& conn, const ClientInsights& insights);
Result<ClientReport> fetch_product_report(shell::App& app, const std::string& client_id, const std::string& product);
Status write_product_report(db::Connection& conn, const ClientReport& report);

}  // namespace orlo::account
