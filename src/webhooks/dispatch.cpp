/*
 * Turns one published event into separate deliveries, one per matching webhook. Enabled outgoing
 * rows are read under the database lock, filtered in memory by event name, then handed to
 * start_delivery, which sends on the run time.
 */
#include "webhooks/dispatch.hpp"

#include <algorithm>

#include "db/db_state.hpp"
#include "events/hub.hpp"
#include "shell/app.hpp"
#include "shell/background_failure.hpp"
#include "webhooks/delivery.hpp"
#include "webhooks/registry.hpp"
#include "webhooks/relay_start.hpp"

namespace orlo::webhooks {

namespace {

// The enabled outgoing webhooks, read under the database lock.
Result<std::vector<Webhook>> outgoing_webhooks(shell::App& app) {
  auto db = app.try_state<DbState>();
  if (!db) return fail("Database not available");
  ORLO_TRY(auto guard, db->conn.lock());
  // The guard ends on return, before any delivery starts; each delivery takes this lock again to
  // write its log row.
  return read_webhooks(*guard, "SELECT " + std::string(kWebhookColumns) +
                                   " FROM webhooks WHERE enabled = 1 AND direction = 'outgoing'");
}

}  // namespace

void dispatch_webhook_event(shell::App& app, std::string event, nlohmann::json payload) {
  auto hooks = outgoing_webhooks(app);
  if (!hooks) {
    // Nobody waits on the fan-out: a failure to read whom to tell is reported, not dropped.
    shell::report_background_failure(app, "webhooks", event, "Store error: " + hooks.error());
    return;
  }
  std::vector<Webhook> subscribed;
  for (auto& w : *hooks) {
    // A webhook listing both the event and "*" still gets one delivery; an empty list matches
    // nothing.
    bool wanted =
        std::any_of(w.events.begin(), w.events.end(), [&](const std::string& e) { return e == event || e == "*"; });
    if (wanted) subscribed.push_back(std::move(w));
  }
  if (subscribed.empty()) return;
  auto handle = app.handle();
  // Event and payload are copied each time because the next webhook needs them too.
  for (auto& w : subscribed) start_delivery(handle, std::move(w), event, payload);
}

void subscribe_to_events(shell::App& app) {
  events::on_outgoing_event(app, dispatch_webhook_event);
  events::on_session_began(app, start_relay_for_incoming_webhooks);
}

}  // namespace orlo::webhooks
