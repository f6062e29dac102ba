#pragma once
// The relay connection loop: connects to the relay with the stored access token, publishes the
// connection in `RelayState`, hands every text frame to the router, and reconnects after a
// back-off when the attempt fails or the connection ends. It runs until the application is gone
// or the signed-in session ends.
#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>
#include <chrono>
#include <cstdint>
#include <memory>
#include <random>
#include <string>
#include <vector>

namespace orlo::shell {
class App;
}

namespace orlo::relay {

// The loop's waits and bounds, taken from the build configuration when the loop starts.
struct RelayTiming {
  std::vector<std::chrono::milliseconds> backoff;
  std::chrono::milliseconds token_wait;
  std::chrono::milliseconds heartbeat_interval;
  std::chrono::milliseconds connect_timeout;
  std::chrono::milliseconds idle_timeout;
  std::size_t max_frame_bytes;
  std::chrono::milliseconds stable_after;  // a connection up this long resets the back-off
  std::size_t jitter_percent;              // the most a wait is shortened by, in percent of it
};
RelayTiming relay_timing_from_build_config();

// The wait before the next attempt after `attempt` back-off waits in a row: the entry of the
// back-off table at min(attempt, last index).
std::chrono::milliseconds relay_backoff_wait(const std::vector<std::chrono::milliseconds>& table,
                                             std::uint64_t attempt);

// `wait` shortened by a random part of up to `jitter_percent` of it, so that devices that lost
// the relay together do not all come back at the same moment.
std::chrono::milliseconds relay_jittered_wait(std::chrono::milliseconds wait, std::size_t jitter_percent,
                                              std::mt19937_64& rng);

// A wait as the log says it, in seconds as it is: "1s", "0.8s", "0.035s".
std::string relay_wait_text(std::chrono::milliseconds wait);

// Runs on `strand`, which the connections and their heartbeats share, until the application is
// gone or the session `session` (RelayState::session) has ended.
boost::asio::awaitable<void> relay_connection_loop(std::weak_ptr<shell::App> app, boost::asio::any_io_executor strand,
                                                   RelayTiming timing, std::uint64_t session);

}  // namespace orlo::relay
