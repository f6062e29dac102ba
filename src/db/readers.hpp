#pragma once
// Shared readers of the cache's business tables: clients, one client with its metrics and
// alerts, insights, recent activity and product reports. The caller holds the lock of
// DbState and passes its connection; nothing here locks, waits or keeps state between calls.
//
// Row mapping: a required text column must be stored as TEXT; otherwise the row fails with
// "Invalid column type {type} at index: {i}, name: {column}". List readers leave such rows
// out, except list_clients, which fails as a whole. JSON columns that do not parse read as
// their empty value and never fail a row.
#include <optional>
#include <string_view>
#include <vector>

#include "db/sqlite.hpp"
#include "records/business.hpp"
#include "records/clients.hpp"
#include "util/result.hpp"

namespace orlo::db {

struct ClientDetail {
  records::Client client;
  std::vector<records::Metric> metrics;
  std::vector<records::Alert> alerts;
};

// Every client ordered by name (byte order). The first row that cannot be mapped, or a
// failure while stepping, fails the whole call with that error's text.
Result<std::vector<records::Client>> list_clients(Connection& conn);

// The client with its metrics and alerts. A missing or unreadable client row fails with
// "Client not found: {reason}" ("Query returned no rows" when no row has the id).
Result<ClientDetail> get_client_detail(Connection& conn, std::string_view client_id);

// The empty id lists every insight (all clients and the global ones); any other id only that
// client's. The row written last comes first.
Result<std::vector<records::Insight>> list_insights(Connection& conn, std::string_view client_id);

// The 50 activity items with the greatest occurred_at text, greatest first.
Result<std::vector<records::ActivityItem>> list_recent_activity(Connection& conn);

// The report of `product` for the client, or none when the cache has none.
Result<std::optional<records::ProductReport>> load_product_report(Connection& conn,
                                                                  std::string_view client_id,
                                                                  std::string_view product);

// Row mappers shared with the writers' module and the benchmarks. Column positions follow
// the statements in readers.cpp.
Result<records::Client> client_from_row(const Statement& row);

}  // namespace orlo::db
