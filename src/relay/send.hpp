#pragma once
// The only writer of relay frames: builds the outgoing frame, seals its payload when a payload
// key is set, and writes it on the open connection; and the heartbeat that uses it.
#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>
#include <chrono>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>

#include "util/result.hpp"

namespace orlo::shell {
class App;
}

namespace orlo::relay {

// The outgoing frame's text: compact JSON with sorted keys, `target_device_id` only when a
// target is named. `payload` is already sealed when `encrypted` is set.
std::string relay_frame_text(const std::string& type, const nlohmann::json& payload,
                             const std::optional<std::string>& target, bool encrypted);

// Writes one frame. The sender slot and then the payload key are held only while they are read;
// the write is queued on the connection, which sends frames one at a time. Errors: "Relay not connected", the cipher's
// or the random source's text, the WebSocket layer's text.
boost::asio::awaitable<Status> send_relay_message(shell::App& app, std::string type, nlohmann::json payload,
                                                  std::optional<std::string> target);

// Stops a heartbeat: the connection it served has ended.
struct HeartbeatControl;

// Starts the heartbeat of a new connection on `strand`: a "heartbeat" frame with an empty
// object `interval` after the start and after each previous one was sent. It ends at the first failed
// send, or when stopped.
std::shared_ptr<HeartbeatControl> start_relay_heartbeat(std::weak_ptr<shell::App> app,
                                                        boost::asio::any_io_executor strand,
                                                        std::chrono::milliseconds interval);
// Call on the heartbeat's strand.
void stop_relay_heartbeat(HeartbeatControl& heartbeat);

}  // namespace orlo::relay
