#include "relay/frames.hpp"

#include "events/hub.hpp"
#include "relay/envelope.hpp"
#include "relay/state.hpp"
#include "shell/app.hpp"
#include "util/json_parse.hpp"
#include "util/log.hpp"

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

// Forwards a webhook event to the page and to the outgoing webhooks. With a payload key set,
// only a frame that opened under it gets this far.
void route_webhook_event(shell::App& app, const json& payload) {
  std::string event = "unknown";
  json data = json::object();
  if (payload.is_object()) {
    if (auto it = payload.find("event_type"); it != payload.end() && it->is_string()) event = it->get<std::string>();
    if (auto it = payload.find("data"); it != payload.end()) data = *it;
  }
  auto log = logger("relay");
  log->info("[relay] Received webhook event: {}", event);
  app.emit("webhook-received", json{{"event", event}, {"payload", data}, {"source", "relay"}});
  events::publish_outgoing_event(app, std::move(event), std::move(data));
}

}  // namespace

Result<RelayMessage> parse_relay_message(std::string_view text) { return records::read_json<RelayMessage>(text); }

boost::asio::awaitable<void> handle_relay_message(shell::App& app, std::string text) {
  auto log = logger("relay");
  auto parsed = parse_relay_message(text);
  if (!parsed) {
    log->warn("[relay] Failed to parse message: {}", parsed.error());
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
    auto key = co_await app.state<RelayState>().key.async_lock();
    if (*key) {
      std::optional<json> opened;
      if (payload.is_string()) {
        if (auto plain = open_payload(**key, payload.get_ref<const std::string&>())) {
          if (auto value = parse_json(*plain)) opened = std::move(value).value();
        }
      }
      if (!opened) {
        log->warn("[relay] Dropped a {} frame: its payload is not sealed with the payload key", msg.type);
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
