#include "webhooks/dispatch.hpp"

#include <algorithm>

#include "db/db_state.hpp"
#include "events/hub.hpp"
#include "shell/app.hpp"
#include "webhooks/delivery.hpp"
#include "webhooks/registry.hpp"

namespace orlo::webhooks {

void dispatch_webhook_event(shell::App& app, std::string event, nlohmann::json payload) {
  std::vector<Webhook> subscribed;
  {
    auto db = app.try_state<DbState>();
    if (!db) return;
    auto guard = db->conn.lock();
    if (!guard) return;
    auto hooks = read_webhooks(**guard, "SELECT " + std::string(kWebhookColumns) +
                                            " FROM webhooks WHERE enabled = 1 AND direction = 'outgoing'");
    if (!hooks) return;
    for (auto& w : *hooks) {
      bool wanted = std::any_of(w.events.begin(), w.events.end(),
                                [&](const std::string& e) { return e == event || e == "*"; });
      if (wanted) subscribed.push_back(std::move(w));
    }
  }
  if (subscribed.empty()) return;
  auto handle = app.handle();
  for (auto& w : subscribed) start_delivery(handle, std::move(w), event, payload);
}

void subscribe_to_events(shell::App& app) { events::on_outgoing_event(app, dispatch_webhook_event); }

}  // namespace orlo::webhooks
