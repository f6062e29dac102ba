/*
 * Counts the enabled incoming webhooks under the database lock and starts the relay if there is at
 * least one.
 */
#include "webhooks/relay_start.hpp"

#include "db/db_state.hpp"
#include "relay/spawn.hpp"
#include "shell/app.hpp"
#include "webhooks/registry.hpp"

namespace orlo::webhooks {

void start_relay_for_incoming_webhooks(shell::App& app) {
  auto db = app.try_state<DbState>();
  if (!db) return;
  std::int64_t count = 0;
  {
    auto guard = db->conn.lock();
    if (!guard) return;
    auto counted = count_enabled_incoming_webhooks(**guard);
    if (!counted) return;
    count = *counted;
  }
  // The guard's scope has ended, so `spawn_relay` runs without this lock held.
  if (count > 0) relay::spawn_relay(app);
}

}  // namespace orlo::webhooks
