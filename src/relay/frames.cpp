#include "relay/frames.hpp"

#include "events/hub.hpp"
#include "relay/envelope.hpp"
#include "relay/state.hpp"
#include "shell/app.hpp"
#include "util/json_parse.hpp"
#include "util/log.hpp"
#include "util/peer_json_bounds.hpp"

namespace orlo::relay {

namespace {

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

// A warning caused by a frame, within the relay's bound on such lines.
template <class... Args>
void frame_warning(shell::App& app, spdlog::format_string_t<Args...> fmt, Args&&... args) {
  const LineLimit::Take take = app.state<RelayState>().frame_warnings.take();
  auto log = logger("relay");
  if (take.held_back) log->warn("[relay] {} more warnings about frames were held back", take.held_back);
  if (take.write) log->warn(fmt, std::forward<Args>(args)...);
}

// Forwards a webhook event to the page and to the outgoing webhooks. With a payload key set,
// only a frame that opened under it gets this far.
void route_webhook_event(shell::App& app, const json& payload) {
  // A payload that is not an object names no event: it is dropped, not raised as "unknown".
  if (!payload.is_object()) {
    frame_warning(app, "[relay] Dropped a webhook.event frame: its payload is not an object");
    return;
  }
  std::string event = "unknown";
  json data = json::object();
  if (auto it = payload.find("event_type"); it != payload.end() && it->is_string()) event = it->get<std::string>();
  if (auto it = payload.find("data"); it != payload.end()) data = *it;
  auto log = logger("relay");
  log->info("[relay] Received webhook event: {}", event);
  app.emit("webhook-received", json{{"event", event}, {"payload", data}, {"source", "relay"}});
  events::publish_outgoing_event(app, std::move(event), std::move(data));
}

}  // namespace

void report_held_back_frame_warnings(shell::App& app) {
  if (const std::size_t n = app.state<RelayState>().frame_warnings.drain())
    logger("relay")->warn("[relay] {} more warnings about frames were held back", n);
}

Result<RelayMessage> parse_relay_message(std::string_view text) {
  return records::read_json<RelayMessage>(text, peer_json::kRelayFrame);
}

boost::asio::awaitable<void> handle_relay_message(shell::App& app, std::string text) {
  auto log = logger("relay");
  auto parsed = parse_relay_message(text);
  if (!parsed) {
    frame_warning(app, "[relay] Failed to parse message: {}", parsed.error());
    co_return;
  }
  RelayMessage msg = std::move(parsed).value();
  const Route route = route_of(msg.type);
  if (route == Route::Ignored) co_return;
  if (route == Route::Unknown) {
    log->debug("[relay] Unhandled message type: {}", msg.type);
    co_return;
  }

  // With a key set, a payload must open under it: a frame that does not is dropped, never
  // taken for plain text.
  json payload = msg.payload;
  {
    auto& state = app.state<RelayState>();
    auto key = co_await state.key.async_lock();
    if (*key) {
      std::optional<json> opened;
      std::string nonce;
      if (payload.is_string()) {
        if (auto plain = open_envelope(**key, payload.get_ref<const std::string&>())) {
          if (auto value = parse_json(plain->text, JsonErrorDetail::Quoted, peer_json::kRelayFrame)) {
            opened = std::move(value).value();
            nonce = std::move(plain->nonce);
          }
        }
      }
      if (!opened) {
        frame_warning(app, "[relay] Dropped a {} frame: its payload is not sealed with the payload key", msg.type);
        co_return;
      }
      // The seal covers neither the frame's type nor its direction: a payload taken before, or
      // one this program sealed, sent back under any type, is refused.
      switch (state.nonces.take(**key, nonce)) {
        case NonceLedger::Verdict::Fresh: break;
        case NonceLedger::Verdict::Replayed:
          frame_warning(app, "[relay] Dropped a {} frame: its sealed payload was already taken", msg.type);
          co_return;
        case NonceLedger::Verdict::Reflected:
          frame_warning(app, "[relay] Dropped a {} frame: its sealed payload was sent by this device", msg.type);
          co_return;
      }
      payload = std::move(*opened);
    }
  }

  switch (route) {
    case Route::Command:
      app.emit("relay-command", json{{"type", msg.type},
                                     {"source_device_id", optional_text(msg.source_device_id)},
                                     {"source_device_type", optional_text(msg.source_device_type)},
                                     {"payload", payload}});
      break;
    case Route::Approval: app.emit("relay-approval", payload); break;
    case Route::Job: app.emit("relay-job", json{{"action", "new"}, {"payload", payload}}); break;
    case Route::DeviceStatus: app.emit("relay-device-status", payload); break;
    case Route::Webhook: route_webhook_event(app, payload); break;
    case Route::Ignored:
    case Route::Unknown: break;
  }
}

}  // namespace orlo::relay
