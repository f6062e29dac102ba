#include "relay/spawn.hpp"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/strand.hpp>

#include "relay/loop.hpp"
#include "relay/state.hpp"
#include "shell/app.hpp"

namespace orlo::relay {

void spawn_relay(shell::App& app) {
  auto state = app.try_state<RelayState>();
  if (!state) return;
  // The state holds one connection: a loop that is already running keeps it.
  if (state->loop_started.exchange(true)) return;
  auto strand = boost::asio::make_strand(app.runtime().io());
  boost::asio::co_spawn(strand, relay_connection_loop(app.handle(), strand, relay_timing_from_build_config()),
                        boost::asio::detached);
}

}  // namespace orlo::relay
