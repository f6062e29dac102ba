#include "relay/frames.hpp"

#include <boost/asio/steady_timer.hpp>
#include <memory>

#include "events/hub.hpp"
#include "relay/envelope.hpp"
#include "relay/state.hpp"
#include "shell/app.hpp"
#include "util/json_parse.hpp"
#include "util/log.hpp"
#include "util/peer_json_bounds.hpp"
#include "util/utf8.hpp"

namespace orlo::relay {

namespace {

namespace asio = boost::asio;
using json = nlohmann::json;

enum class Route { Command, Approval, Job, DeviceStatus, Webhook, Ignored, Unknown };

Route route_of(std::string_view type) {
  if (type == "command" || type == "chat.message") return Route::Command;
  if (type == "approval.response") return Route::Approval;
  if (type == "job.submitted") return Route::Job;
  if (type == "device.status") return Route::DeviceStatus;
  if (type == "webhook.event") return Route::Webhook;
  if (type == "heartbeat.ack") return Route::Ignored;
  return Route::Unknown;
}

json optional_text(const std::optional<std::string>& v) { return v ? json(*v) : json(nullptr); }

// A peer's text quoted in a log line: short, so that a few lines cannot fill the log file.
std::string peer_text(std::string_view text) { return utf8::excerpt(text, 120); }

void report_held_back_later(const std::weak_ptr<shell::App>& weak, LineLimit::Clock::time_point at) {
  auto app = weak.lock();
  if (!app) return;
  auto timer = std::make_shared<asio::steady_timer>(app->runtime().io(), at);
  timer->async_wait([weak, timer](const boost::system::error_code& ec) {
    if (ec) return;
    if (auto app = weak.lock()) report_held_back_frame_lines(*app);
  });
}

// A line caused by a frame, of any level, within the relay's bound on such lines. The count of
// lines held back is written at the end of their interval.
template <class... Args>
void frame_line(shell::App& app, spdlog::level::level_enum level, spdlog::format_string_t<Args...> fmt,
                Args&&... args) {
  const LineLimit::Take take = app.state<RelayState>().frame_lines.take();
  auto log = logger("relay");
  if (take.held_back) log->warn("[relay] {} more log lines about frames were held back", take.held_back);
  if (take.report_at) report_held_back_later(app.handle(), *take.report_at);
  if (take.write) log->log(level, fmt, std::forward<Args>(args)...);
}

template <class... Args>
void frame_warning(shell::App& app, spdlog::format_string_t<Args...> fmt, Args&&... args) {
  frame_line(app, spdlog::level::warn, fmt, std::forward<Args>(args)...);
}

// The event name and data of a webhook event's payload (an object).
std::pair<std::string, json> webhook_event_of(const json& payload) {
  std::string event = "unknown";
  json data = json::object();
  if (auto it = payload.find("event_type"); it != payload.end() && it->is_string()) event = it->get<std::string>();
  if (auto it = payload.find("data"); it != payload.end()) data = *it;
  return {std::move(event), std::move(data)};
}

// The payload a frame is routed with: as it came without a key; with one, the opened value of
// a payload sealed under it whose nonce is fresh. Nothing when the frame is dropped.
std::optional<json> payload_to_route(shell::App& app, const RelayMessage& msg, const FrameContext& context) {
  if (!context.key) return msg.payload;
  const PayloadKey& key = *context.key;
  // With a key set, a payload must open under it: a frame that does not is dropped, never
  // taken for plain text.
  std::optional<Envelope> plain;
  if (msg.payload.is_string()) plain = open_envelope(key, msg.payload.get_ref<const std::string&>());
  if (!plain) {
    frame_warning(app, "[relay] Dropped a {} frame: its payload is not sealed with the payload key",
                  peer_text(msg.type));
    return std::nullopt;
  }
  // It opened under the key, which is right: what is wrong is what was sealed.
  auto value = parse_json(plain->text, JsonErrorDetail::PositionOnly, peer_json::kRelayFrame);
  if (!value) {
    frame_warning(app, "[relay] Dropped a {} frame: its sealed payload is not one JSON value within the bounds ({})",
                  peer_text(msg.type), value.error());
    return std::nullopt;
  }
  std::optional<json> opened = std::move(value).value();
  // The seal covers neither the frame's type nor its direction: a payload taken before, or one
  // this program sealed (its heartbeats are known by their mark), sent back under any type, is
  // refused.
  if (is_heartbeat_nonce(key, plain->nonce)) {
    frame_warning(app, "[relay] Dropped a {} frame: its sealed payload was sent by this device", peer_text(msg.type));
    return std::nullopt;
  }
  auto& ledger = app.state<RelayState>().nonces;
  auto verdict = ledger.take(app, key, plain->nonce);
  if (!verdict) {
    frame_warning(app, "[relay] Dropped a {} frame: {}", peer_text(msg.type), verdict.error());
    return std::nullopt;
  }
  switch (*verdict) {
    case NonceLedger::Verdict::Fresh: return opened;
    case NonceLedger::Verdict::Replayed:
      frame_warning(app, "[relay] Dropped a {} frame: its sealed payload was already taken", peer_text(msg.type));
      break;
    case NonceLedger::Verdict::Reflected:
      frame_warning(app, "[relay] Dropped a {} frame: its sealed payload was sent by this device", peer_text(msg.type));
      break;
    case NonceLedger::Verdict::Full:
      frame_warning(app,
                    "[relay] Dropped a {} frame: the ledger of this payload key holds its most ({} sealed payloads); "
                    "set a new payload key",
                    peer_text(msg.type), ledger.max_per_key());
      break;
  }
  return std::nullopt;
}

}  // namespace

void report_held_back_frame_lines(shell::App& app) {
  if (const std::size_t n = app.state<RelayState>().frame_lines.drain())
    logger("relay")->warn("[relay] {} more log lines about frames were held back", n);
}

Result<RelayMessage> parse_relay_message(std::string_view text) {
  return records::read_json<RelayMessage>(text, peer_json::kRelayFrame);
}

asio::awaitable<std::optional<FrameContext>> frame_context(shell::App& app, std::uint64_t session) {
  auto& state = app.state<RelayState>();
  FrameContext context{session, *(co_await state.key.async_lock())};
  // The end of a session raises the session before it forgets the key: a key read while the
  // session still holds is that session's.
  if (state.session.load() != session) co_return std::nullopt;
  co_return context;
}

void handle_relay_message(shell::App& app, std::string text, const FrameContext& context) {
  auto parsed = parse_relay_message(text);
  text.clear();
  if (!parsed) {
    frame_warning(app, "[relay] Failed to parse message: {}", parsed.error());
    return;
  }
  RelayMessage msg = std::move(parsed).value();
  const Route route = route_of(msg.type);
  if (route == Route::Ignored) return;
  if (route == Route::Unknown) {
    // A debug record never reaches the log's outputs, so it takes no share of the bound.
    logger("relay")->debug("[relay] Unhandled message type: {}", peer_text(msg.type));
    return;
  }
  std::optional<json> payload = payload_to_route(app, msg, context);
  if (!payload) return;
  // A payload that is not an object names no event: it is dropped, not raised as "unknown".
  if (route == Route::Webhook && !payload->is_object()) {
    frame_warning(app, "[relay] Dropped a webhook.event frame: its payload is not an object");
    return;
  }

  auto& state = app.state<RelayState>();
  // Checked and routed under the lock that the end of a session takes to end it: the events of
  // a frame come before that end, or not at all.
  std::lock_guard routing(state.routing);
  if (state.session.load() != context.session) return;
  switch (route) {
    case Route::Command:
      app.emit("relay-command", json{{"type", msg.type},
                                     {"source_device_id", optional_text(msg.source_device_id)},
                                     {"source_device_type", optional_text(msg.source_device_type)},
                                     {"payload", std::move(*payload)}});
      break;
    case Route::Approval: app.emit("relay-approval", *payload); break;
    case Route::Job: app.emit("relay-job", json{{"action", "new"}, {"payload", std::move(*payload)}}); break;
    case Route::DeviceStatus: app.emit("relay-device-status", *payload); break;
    case Route::Webhook: {
      auto [event, data] = webhook_event_of(*payload);
      frame_line(app, spdlog::level::info, "[relay] Received webhook event: {}", peer_text(event));
      app.emit("webhook-received", json{{"event", event}, {"payload", data}, {"source", "relay"}});
      events::publish_outgoing_event(app, std::move(event), std::move(data));
      break;
    }
    case Route::Ignored:
    case Route::Unknown: break;
  }
}

}  // namespace orlo::relay
