/*
 * Builds a lead from a form document, picks its client, stores it, changes a lead's status and
 * sums up a list of leads. lead_from_form leaves the id empty and insert_local_lead binds it as it
 * stands, so an id has to be set between the two. The client id comes separately, from
 * lead_client. The database functions prepare a new statement on each call and return the first
 * failure to the caller, while lead_stats works only on the list it is given.
 */
#include "business/leads.hpp"

#include <limits>

namespace orlo::business {

namespace {

using json = nlohmann::json;

constexpr std::string_view kClientExists = "SELECT 1 FROM clients WHERE id = ?1";
// The first client in name order; the index on clients(name) makes this one step.
constexpr std::string_view kFirstClient = "SELECT id FROM clients ORDER BY name LIMIT 1";
// insert_local_lead binds by these numbers, so a column added in the middle shifts the indexes
// there too. SQLite keeps 'now' fixed within one statement, so both times come out equal.
constexpr std::string_view kInsertLead =
    "INSERT INTO leads (id, client_id, name, email, phone, company, source, status, score, value, notes, "
    "product, site, created_at, updated_at) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10, ?11, ?12, ?13, "
    "datetime('now'), datetime('now'))";
constexpr std::string_view kUpdateStatus = "UPDATE leads SET status = ?1, updated_at = datetime('now') WHERE id = ?2";

// A missing key, a null or a number gives the fallback. An empty string is still text and is kept,
// so "source": "" does not become "manual".
std::string text_member(const json& data, const char* key, std::string fallback) {
  auto it = data.find(key);
  return it != data.end() && it->is_string() ? it->get<std::string>() : fallback;
}

// A fraction, even 7.0, gives 0, as does text. 4294967301 (2^32 + 5) gives 5.
std::int32_t score_member(const json& data) {
  auto it = data.find("score");
  if (it == data.end()) return 0;
  std::int64_t whole = 0;
  // Tested first because is_number_integer is also true for unsigned values.
  if (it->is_number_unsigned()) {
    const auto u = it->get<std::uint64_t>();
    if (u > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) return 0;
    whole = static_cast<std::int64_t>(u);
  } else if (it->is_number_integer()) {
    whole = it->get<std::int64_t>();
  } else {
    return 0;
  }
  // The low 32 bits, read as a signed number.
  return static_cast<std::int32_t>(static_cast<std::uint32_t>(static_cast<std::uint64_t>(whole)));
}

Result<bool> has_row(db::Connection& conn, std::string_view sql, std::string_view param) {
  ORLO_TRY(db::Statement st, conn.prepare(sql));
  if (auto s = st.bind_text(1, param); !s) return std::move(s).take_error();
  return st.step();
}

}  // namespace

// A lead with any other status counts in the total, value and score only, so the five counts can
// add up to less than the total.
LeadStats lead_stats(const std::vector<records::Lead>& leads) {
  LeadStats s;
  std::int64_t score_sum = 0;
  for (const auto& l : leads) {
    ++s.total;
    if (l.status == "new") ++s.new_count;
    else if (l.status == "contacted") ++s.contacted;
    else if (l.status == "qualified") ++s.qualified;
    else if (l.status == "won") ++s.won;
    else if (l.status == "lost") ++s.lost;
    s.total_value += l.value;
    score_sum += l.score;
  }
  // Scores 7 and 8 give 15 / 2 = 7. An empty list skips the division and keeps 0.
  if (s.total > 0) s.avg_score = static_cast<std::int32_t>(score_sum / s.total);
  return s;
}

records::Lead lead_from_form(const json& data) {
  records::Lead l;
  l.source = "manual";
  l.status = "new";
  l.product = "pipewise";
  if (!data.is_object()) return l;
  l.name = text_member(data, "name", "");
  l.email = text_member(data, "email", "");
  l.phone = text_member(data, "phone", "");
  l.company = text_member(data, "company", "");
  l.notes = text_member(data, "notes", "");
  l.site = text_member(data, "site", "");
  l.source = text_member(data, "source", "manual");
  l.product = text_member(data, "product", "pipewise");
  l.score = score_member(data);
  if (auto it = data.find("value"); it != data.end() && it->is_number()) l.value = it->get<double>();
  return l;
}

// An unknown `chosen` is an error, so the lead never lands under a client the user did not pick;
// an unknown `active` just falls through to the first client. An empty `chosen` counts as not
// given.
Result<std::string> lead_client(db::Connection& conn, const std::optional<std::string>& chosen,
                                const std::optional<std::string>& active) {
  if (chosen && !chosen->empty()) {
    ORLO_TRY(bool cached, has_row(conn, kClientExists, *chosen));
    if (!cached) return fail("Client not found: Query returned no rows");
    return *chosen;
  }
  if (active) {
    ORLO_TRY(bool cached, has_row(conn, kClientExists, *active));
    if (cached) return *active;
  }
  ORLO_TRY(db::Statement st, conn.prepare(kFirstClient));
  ORLO_TRY(bool row, st.step());
  // A lead under no client would be listed nowhere.
  if (!row) return fail(std::string(kNoClientForLead));
  return st.required_text(0);
}

Status insert_local_lead(db::Connection& conn, const records::Lead& l, std::string_view client_id) {
  ORLO_TRY(db::Statement st, conn.prepare(kInsertLead));
  // Fills ?1 to ?8 in list order; the calls below continue from 9.
  if (auto s = st.bind_texts({l.id, client_id, l.name, l.email, l.phone, l.company, l.source, l.status}); !s) return s;
  if (auto s = st.bind_int(9, l.score); !s) return s;
  if (auto s = st.bind_double(10, l.value); !s) return s;
  if (auto s = st.bind_text(11, l.notes); !s) return s;
  if (auto s = st.bind_text(12, l.product); !s) return s;
  if (auto s = st.bind_text(13, l.site); !s) return s;
  return st.run();
}

// The status is stored as given, without a check against the statuses lead_stats counts.
Status update_lead_status(db::Connection& conn, std::string_view lead_id, std::string_view status) {
  ORLO_TRY(db::Statement st, conn.prepare(kUpdateStatus));
  if (auto s = st.bind_text(1, status); !s) return s;
  if (auto s = st.bind_text(2, lead_id); !s) return s;
  return st.run();
}

}  // namespace orlo::business
