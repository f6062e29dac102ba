#pragma once
// The leads of the cache as the leads page sees them: a client's list with its counts by
// status, a lead added by hand, and a change of status. Leads made here stay on this machine.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "db/sqlite.hpp"
#include "records/business.hpp"
#include "util/result.hpp"

namespace orlo::business {

struct LeadStats {
  std::int32_t total = 0;
  std::int32_t new_count = 0;
  std::int32_t contacted = 0;
  std::int32_t qualified = 0;
  std::int32_t won = 0;
  std::int32_t lost = 0;
  double total_value = 0;
  std::int32_t avg_score = 0;
  bool operator==(const LeadStats&) const = default;
};

struct LeadsPage {
  std::vector<records::Lead> leads;
  LeadStats stats;
};

// Counts by the five known statuses (exact text), the sum of values in list order, and the
// mean score truncated toward zero.
LeadStats lead_stats(const std::vector<records::Lead>& leads);

// The fields of a lead added by hand, from the page's JSON document: text members where they
// are text, the score from an integer member (its low 32 bits), the value from any number;
// everything else takes its default. The id and the times are left empty.
records::Lead lead_from_form(const nlohmann::json& data);

inline constexpr std::string_view kNoClientForLead = "No client to add the lead to: choose a client first";

// The client a new lead belongs to: `chosen` when given (it must be a cached client), else
// `active` when it names a cached client, else the first client by name; with no client cached,
// the failure kNoClientForLead.
Result<std::string> lead_client(db::Connection& conn, const std::optional<std::string>& chosen,
                                const std::optional<std::string>& active);

// Stores a lead made here under `client_id`, both times set to the database's current time.
Status insert_local_lead(db::Connection& conn, const records::Lead& lead, std::string_view client_id);

// Sets the status of a lead; an unknown id changes nothing and is no error.
Status update_lead_status(db::Connection& conn, std::string_view lead_id, std::string_view status);

}  // namespace orlo::business

namespace orlo::records {

template <>
struct RecordInfo<business::LeadStats> {
  static constexpr std::string_view name = "LeadStats";
  static constexpr auto fields = std::make_tuple(
      field("total", &business::LeadStats::total), field("new_count", &business::LeadStats::new_count),
      field("contacted", &business::LeadStats::contacted), field("qualified", &business::LeadStats::qualified),
      field("won", &business::LeadStats::won), field("lost", &business::LeadStats::lost),
      field("total_value", &business::LeadStats::total_value), field("avg_score", &business::LeadStats::avg_score));
};

template <>
struct RecordInfo<business::LeadsPage> {
  static constexpr std::string_view name = "LeadsPage";
  static constexpr auto fields =
      std::make_tuple(field("leads", &business::LeadsPage::leads), field("stats", &business::LeadsPage::stats));
};

}  // namespace orlo::records
