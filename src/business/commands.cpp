/*
 * Answers the page's commands about clients, reports and leads. Most take their arguments first,
 * then lock the cache just long enough to copy the rows out, and write the answer after the lock
 * is released. The live product report and the client comparison go to the account's server
 * instead and do not touch the cache here. The active client is shared state between commands: one
 * stores it as a setting, and creating a lead falls back on it when the request names no client.
 */
#include "business/commands.hpp"

#include "account/authorized.hpp"
#include "business/leads.hpp"
#include "db/db_state.hpp"
#include "db/readers.hpp"
#include "db/settings.hpp"
#include "db/writers.hpp"
#include "dispatch/args.hpp"
#include "records/business.hpp"
#include "records/clients.hpp"
#include "shell/app.hpp"
#include "util/json_parse.hpp"
#include "util/path_segment.hpp"
#include "util/text.hpp"
#include "util/timestamp.hpp"
#include "util/url.hpp"

namespace orlo::business {

namespace {

using json = nlohmann::json;

// A client with its metrics and alerts, as the summary answers it.
struct ClientSummary {
  records::Client client;
  std::vector<records::Metric> metrics;
  std::vector<records::Alert> alerts;
};

// The cache's lock, its poisoned state reported the way these commands word it.
Result<PoisonMutex<db::Connection>::Guard> lock_cache(shell::App& app) {
  auto guard = app.state<DbState>().conn.lock();
  if (!guard) return fail("DB lock error: " + guard.error());
  return guard;
}

// Writes the record to JSON text at once, so the answer keeps no reference to the value and the
// caller's local may go away.
template <class T>
core::Answer record_answer(const T& value) {
  return core::Answer::Text{records::write_json(value)};
}

}  // namespace

}  // namespace orlo::business

namespace orlo::records {
// The specialization has to stand in the records namespace and ahead of the first command that
// writes a ClientSummary, which is why the business namespace is closed and opened again around
// it.
template <>
struct RecordInfo<business::ClientSummary> {
  static constexpr std::string_view name = "ClientSummary";
  static constexpr auto fields =
      std::make_tuple(field("client", &business::ClientSummary::client),
                      field("metrics", &business::ClientSummary::metrics),
                      field("alerts", &business::ClientSummary::alerts));
};
}  // namespace orlo::records

namespace orlo::business {

Result<core::Answer> cmd_get_clients(shell::Invocation& inv) {
  std::vector<records::Client> clients;
  {
    // The guard ends with this block, so writing a long list does not keep other users of the
    // cache waiting. The commands below follow the same pattern.
    ORLO_TRY(auto guard, lock_cache(*inv.app));
    ORLO_TRY(clients, db::list_clients(*guard));
  }
  return record_answer(clients);
}

Result<core::Answer> cmd_get_client_summary(shell::Invocation& inv) {
  ORLO_TRY(auto client_id, core::arg<std::string>(inv, "clientId"));
  db::ClientDetail detail;
  {
    ORLO_TRY(auto guard, lock_cache(*inv.app));
    ORLO_TRY(detail, db::get_client_detail(*guard, client_id));
  }
  // The parts are moved out of `detail`, which is not used afterwards.
  return record_answer(ClientSummary{std::move(detail.client), std::move(detail.metrics), std::move(detail.alerts)});
}

Result<core::Answer> cmd_get_insights(shell::Invocation& inv) {
  ORLO_TRY(auto client_id, core::arg<std::string>(inv, "clientId"));
  std::vector<records::Insight> insights;
  {
    ORLO_TRY(auto guard, lock_cache(*inv.app));
    ORLO_TRY(insights, db::list_insights(*guard, client_id));
  }
  return record_answer(insights);
}

Result<core::Answer> cmd_get_activity_feed(shell::Invocation& inv) {
  // Required by the page's contract, but the feed is kept for the whole account.
  ORLO_TRY(auto client_id, core::arg<std::string>(inv, "clientId"));
  (void)client_id;
  std::vector<records::ActivityItem> items;
  {
    ORLO_TRY(auto guard, lock_cache(*inv.app));
    ORLO_TRY(items, db::list_recent_activity(*guard));
  }
  return record_answer(items);
}

// The domain chooses the source: without one the report comes from the cache by client and
// product, with one it is fetched live.
Result<core::Answer> cmd_get_product_report(shell::Invocation& inv) {
  ORLO_TRY(auto client_id, core::arg<std::string>(inv, "clientId"));
  ORLO_TRY(auto product, core::arg<std::string>(inv, "product"));
  ORLO_TRY(auto domain, core::opt_arg<std::string>(inv, "domain"));
  if (!domain) {
    std::optional<records::ProductReport> cached;
    {
      ORLO_TRY(auto guard, lock_cache(*inv.app));
      ORLO_TRY(cached, db::load_product_report(*guard, client_id, product));
    }
    // Having no cached report is an error with its own text, not an empty answer, so the page can
    // tell it from a report without content.
    if (!cached) return fail("No report cached for product '" + product + "'");
    return record_answer(*cached);
  }
  // The live report of the site: the client id is not part of the request.
  ORLO_TRY(auto segment, path_segment("product", product));
  // The domain is escaped so that a character such as "&" stays part of the value and does not
  // start another parameter.
  const std::string path = "/api/orlo/query/" + segment + "/report/?domain=" + escape_component(*domain);
  ORLO_TRY(json answer, account::authorized_get(*inv.app, path));
  // Parsed into the record and written out again, so a live report reaches the page in the same
  // form as a cached one, and an answer that does not parse fails here.
  ORLO_TRY(auto report, records::parse_product_report(answer));
  return record_answer(report);
}

Result<core::Answer> cmd_compare_clients(shell::Invocation& inv) {
  ORLO_TRY(auto metric, core::arg<std::string>(inv, "metric"));
  ORLO_TRY(json answer,
           account::authorized_get(*inv.app, "/api/orlo/clients/compare/?metric=" + escape_component(metric)));
  // Checks only that the answer is a list; its elements are passed on as they came.
  ORLO_TRY(auto elements, records::read_value<std::vector<json>>(answer));
  return json(std::move(elements));
}

// Stores the id as given, without looking up whether such a client exists.
Result<core::Answer> cmd_set_active_client(shell::Invocation& inv) {
  ORLO_TRY(auto client_id, core::arg<std::string>(inv, "clientId"));
  if (auto s = db::set_setting(*inv.app, "active_client_id", client_id); !s) return std::move(s).take_error();
  return json(nullptr);
}

Result<core::Answer> cmd_get_leads(shell::Invocation& inv) {
  ORLO_TRY(auto client_id, core::arg<std::string>(inv, "clientId"));
  LeadsPage page;
  {
    ORLO_TRY(auto guard, lock_cache(*inv.app));
    ORLO_TRY(page.leads, db::list_client_leads(*guard, client_id));
  }
  // Counted from the very list that is returned, so the figures and the rows agree even if the
  // cache changes meanwhile.
  page.stats = lead_stats(page.leads);
  return record_answer(page);
}

// `data` is a text that itself holds JSON, so it is parsed a second time after the argument is
// read; malformed text ends the command before the cache is touched.
Result<core::Answer> cmd_create_lead(shell::Invocation& inv) {
  ORLO_TRY(auto data_text, core::arg<std::string>(inv, "data"));
  // The client the page has open; without one, the client chosen last on the clients page.
  ORLO_TRY(auto chosen, core::opt_arg<std::string>(inv, "clientId"));
  ORLO_TRY(json data, parse_json(data_text));
  shell::App& app = *inv.app;
  // The setting is read only when the request names no client, and before the cache guard is taken
  // below.
  const auto active = chosen ? std::nullopt : db::get_setting(app, "active_client_id");

  records::Lead lead = lead_from_form(data);
  // Set before the insert, so that the insert and the answer carry the same id.
  lead.id = uuid_v4();
  {
    ORLO_TRY(auto guard, lock_cache(app));
    // The client is settled under the same guard as the insert, so no other holder of this lock
    // can change the cache between the two steps.
    ORLO_TRY(auto client_id, lead_client(*guard, chosen, active));
    if (auto s = insert_local_lead(*guard, lead, client_id); !s) return std::move(s).take_error();
  }
  // Set after the insert, so these two values are for the answer; the insert did not receive them.
  lead.created_at = utc_now_rfc3339();
  lead.updated_at = utc_now_rfc3339();
  return record_answer(lead);
}

// The status text goes on as given; this command checks only that both arguments are there.
Result<core::Answer> cmd_update_lead_status(shell::Invocation& inv) {
  ORLO_TRY(auto lead_id, core::arg<std::string>(inv, "leadId"));
  ORLO_TRY(auto status, core::arg<std::string>(inv, "status"));
  {
    ORLO_TRY(auto guard, lock_cache(*inv.app));
    if (auto s = update_lead_status(*guard, lead_id, status); !s) return std::move(s).take_error();
  }
  return json(nullptr);
}

}  // namespace orlo::business
