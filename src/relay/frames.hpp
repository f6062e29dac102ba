#pragma once
// Incoming relay frames: the record `RelayMessage`, and the handling of one frame (payload
// opening, then routing by type to the page's events and to the outgoing webhooks).
#include <boost/asio/awaitable.hpp>
#include <cstdint>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>

#include "records/record_io.hpp"
#include "relay/payload_key.hpp"
#include "util/result.hpp"

namespace orlo::shell {
class App;
}

namespace orlo::relay {

struct RelayMessage {
  std::string type;
  nlohmann::json payload;
  std::optional<std::string> source_device_id;
  std::optional<std::string> source_device_type;
  std::optional<double> ts;
};

// One frame's text as a `RelayMessage`: one JSON object, nothing after it, `type` and
// `payload` present, no key twice; other keys are ignored.
Result<RelayMessage> parse_relay_message(std::string_view text);

// What a frame is judged under: the session it arrived in and the payload key set then.
struct FrameContext {
  std::uint64_t session = 0;
  std::optional<PayloadKey> key;
};

// The context of a frame that arrives now on a connection of `session`; nothing when that
// session has ended.
boost::asio::awaitable<std::optional<FrameContext>> frame_context(shell::App& app, std::uint64_t session);

// Handles one incoming text frame under `context`. With a payload key, only frames whose
// payload opens under it, under a nonce neither taken before nor sealed by this program, are
// routed; "webhook.event" reaches the outgoing webhooks only with an object payload. A frame
// whose session has ended by the time it would be routed is dropped: nothing of it follows the
// session's end. Failures end in a log record (a bounded number per interval); none reaches
// the caller. Blocks for the cache's ledger.
void handle_relay_message(shell::App& app, std::string text, const FrameContext& context);

// Logs the count of frame lines held back and not yet reported.
void report_held_back_frame_lines(shell::App& app);

}  // namespace orlo::relay

namespace orlo::records {
template <>
struct RecordInfo<relay::RelayMessage> {
  static constexpr std::string_view name = "RelayMessage";
  static constexpr auto fields = std::make_tuple(
      field("type", &relay::RelayMessage::type), field("payload", &relay::RelayMessage::payload),
      field("source_device_id", &relay::RelayMessage::source_device_id),
      field("source_device_type", &relay::RelayMessage::source_device_type), field("ts", &relay::RelayMessage::ts));
};
}  // namespace orlo::records
