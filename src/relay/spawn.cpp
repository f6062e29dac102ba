#include "relay/spawn.hpp"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/strand.hpp>
#include <mutex>

#include "events/hub.hpp"
#include "relay/connection.hpp"
#include "relay/loop.hpp"
#include "relay/state.hpp"
#include "shell/app.hpp"
#include "util/log.hpp"

namespace orlo::relay {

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

void end_relay_session(shell::App& app) {
  auto state = app.try_state<RelayState>();
  if (!state) return;
  // First the session, so that the loop publishes nothing more and no frame is routed after
  // this (a frame being routed now is let finish first); then the place of the loop.
  {
    std::lock_guard routing(state->routing);
    state->session.fetch_add(1);
  }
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

void subscribe_to_events(shell::App& app) { events::on_session_ended(app, end_relay_session); }

}  // namespace orlo::relay
