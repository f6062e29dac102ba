#pragma once
// The business data section of the system prompt: the first cached client with its metrics,
// alerts, insights, recent activity and product reports. Reading (under the caller's database
// lock) and writing are separate, so the lock covers only the statements.
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "db/readers.hpp"
#include "db/sqlite.hpp"
#include "records/business.hpp"
#include "records/clients.hpp"

namespace orlo::chat {

// The site the page shows. It is in view only when both the domain and its products are given.
struct SiteView {
  std::string_view domain;
  const std::vector<std::string>& products;
  bool in_view() const { return !domain.empty() && !products.empty(); }
};

// What the section is written from; a read that failed is left empty.
struct BusinessSnapshot {
  std::optional<records::Client> client;  // the first client by name; none when unreadable or empty
  std::optional<db::ClientDetail> detail;
  std::optional<std::vector<records::Insight>> insights;
  std::optional<std::vector<records::ActivityItem>> activity;
  std::vector<records::ProductReport> reports;  // the reports found, in report-product order
};

// Runs the cache reads. The caller holds the database lock.
BusinessSnapshot read_business_snapshot(db::Connection& conn, const SiteView& site);

// "\n\n## User's Business Data\n..." or empty when there is no client.
std::string business_section(const BusinessSnapshot& data, const SiteView& site);

// The body written under one report section's title, by its content type.
std::string report_section_body(const records::ReportSection& section);

// A number in its shortest decimal form that reads back as the same value ("5", "12.5").
std::string shortest_decimal(double value);

}  // namespace orlo::chat
