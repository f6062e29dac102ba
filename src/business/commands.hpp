#pragma once
// Commands of the business data and the leads: the cached clients, one client's summary,
// insights, the activity feed and product reports; the client comparison and live reports
// from the web service; the active client; the leads of a client.
#include "dispatch/command.hpp"

namespace orlo::business {

Result<core::Answer> cmd_get_clients(shell::Invocation& inv);
Result<core::Answer> cmd_get_client_summary(shell::Invocation& inv);
Result<core::Answer> cmd_get_insights(shell::Invocation& inv);
Result<core::Answer> cmd_get_activity_feed(shell::Invocation& inv);
Result<core::Answer> cmd_get_product_report(shell::Invocation& inv);
Result<core::Answer> cmd_compare_clients(shell::Invocation& inv);
Result<core::Answer> cmd_set_active_client(shell::Invocation& inv);
Result<core::Answer> cmd_get_leads(shell::Invocation& inv);
Result<core::Answer> cmd_create_lead(shell::Invocation& inv);
Result<core::Answer> cmd_update_lead_status(shell::Invocation& inv);

}  // namespace orlo::business
