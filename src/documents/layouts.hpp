#pragma once
// The bodies of the exported documents: three printable HTML pages (invoice, client report,
// lead export) and two CSV tables (leads, metrics). Builders only format what they are
// given; `now` is the moment whose local date the pages print.
#include <ctime>
#include <string>
#include <vector>

#include "db/readers.hpp"
#include "records/business.hpp"
#include "records/clients.hpp"

namespace orlo::documents {

std::string build_invoice_html(const records::Client& client, std::time_t now);

// Alerts and metrics come from `detail`; name, domain, plan and products from `client`.
std::string build_client_report_html(const records::Client& client, const db::ClientDetail& detail,
                                     const std::vector<records::ActivityItem>& activity,
                                     const std::vector<records::Insight>& insights, std::time_t now);

std::string build_lead_export_html(const records::Client& client, const std::vector<records::Lead>& leads,
                                   std::time_t now);

std::string build_leads_csv(const std::vector<records::Lead>& leads);
std::string build_metrics_csv(const db::ClientDetail& detail);

// The product's full title and the maker's web address, as the pages print them.
std::string product_title();
std::string maker_address();

}  // namespace orlo::documents
