#include "relay/spawn.hpp"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/strand.hpp>

#include "db/db_state.hpp"
#include "events/hub.hpp"
#include "relay/connection.hpp"
#include "relay/loop.hpp"
#include "relay/state.hpp"
#include "shell/app.hpp"
#include "util/log.hpp"

namespace orlo::relay {

namespace {

// The number of enabled incoming webhooks; 0 when the query fails or the lock is poisoned.
std::int64_t enabled_incoming_webhooks(shell::App& app) {
  auto db = app.try_state<DbState>();
  if (!db) return 0;
  auto guard = db->conn.lock();
  if (!guard) return 0;
  auto st = (*guard)->prepare("SELECT COUNT(*) FROM webhooks WHERE direction = 'incoming' AND enabled = 1");
  if (!st) return 0;
  auto row = st->step();
  if (!row || !*row) return 0;
  return st->column_int64(0);
}

}  // namespace

void spawn_relay(shell::App& app) {
  auto state = app.try_state<RelayState>();
  if (!state) return;
  // The state holds one connection: a loop that is already running keeps it.
  if (state->loop_started.exchange(true)) return;
  const std::uint64_t session = state->session.load();
  auto strand = boost::asio::make_strand(app.runtime().io());
  boost::asio::co_spawn(strand, relay_connection_loop(app.handle(), strand, relay_timing_from_build_config(), session),
                        boost::asio::detached);
}

void spawn_relay_for_incoming_webhooks(shell::App& app) {
  if (enabled_incoming_webhooks(app) > 0) spawn_relay(app);
}

void end_relay_session(shell::App& app) {
  auto state = app.try_state<RelayState>();
  if (!state) return;
  // First the session, so that the loop publishes nothing more; then the place of the loop.
  state->session.fetch_add(1);
  state->loop_started.store(false);
  std::shared_ptr<RelaySender> open;
  {
    // Short holds only: the loop keeps these locks for an assignment and an emit.
    auto slot = state->sender.lock();
    open = std::exchange(*slot, nullptr);
    auto connected = state->connected.lock();
    if (std::exchange(*connected, false)) app.emit("relay-status", nlohmann::json{{"connected", false}});
  }
  state->key.lock()->reset();
  if (auto conn = std::dynamic_pointer_cast<RelayConnection>(open)) {
    conn->close();
    logger("relay")->info("[relay] Session ended: the relay connection is closed");
  }
}

void subscribe_to_events(shell::App& app) {
  events::on_session_ended(app, end_relay_session);
  events::on_session_began(app, spawn_relay_for_incoming_webhooks);
}

}  // namespace orlo::relay
