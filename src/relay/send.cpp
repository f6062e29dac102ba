#include "relay/send.hpp"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "relay/envelope.hpp"
#include "relay/state.hpp"
#include "shell/app.hpp"

namespace orlo::relay {

namespace asio = boost::asio;
using json = nlohmann::json;

namespace {
std::string compact(const json& v) { return v.dump(-1, ' ', false, json::error_handler_t::replace); }
}  // namespace

struct HeartbeatControl {
  explicit HeartbeatControl(asio::any_io_executor strand) : timer(strand) {}
  asio::steady_timer timer;
  bool stopped = false;
};

std::string relay_frame_text(const std::string& type, const json& payload, const std::optional<std::string>& target,
                             bool encrypted) {
  // json objects keep their members sorted by key, at every depth.
  json frame = {{"type", type}, {"payload", payload}};
  if (target) frame["target_device_id"] = *target;
  if (encrypted) frame["encrypted"] = true;
  return compact(frame);
}

namespace {

// A payload sealed for sending: a heartbeat under a nonce that carries its mark, anything else
// under a random nonce written down in the ledger first, so that it is refused when it comes back.
Result<std::string> seal_for_sending(shell::App& app, const PayloadKey& key, const json& payload, bool heartbeat) {
  // The cipher is set up afresh from the key for every message.
  if (heartbeat) {
    ORLO_TRY(std::string nonce, heartbeat_nonce(key));
    ORLO_TRY(Envelope envelope, seal_envelope(key, compact(payload), std::move(nonce)));
    return std::move(envelope.text);
  }
  ORLO_TRY(Envelope envelope, seal_envelope(key, compact(payload)));
  if (auto s = app.state<RelayState>().nonces.sealed(app, key, envelope.nonce); !s) return std::move(s).take_error();
  return std::move(envelope.text);
}

asio::awaitable<Status> send_frame(shell::App& app, std::string type, json payload, std::optional<std::string> target,
                                   bool heartbeat) {
  auto& state = app.state<RelayState>();
  // The locks are held only to read the connection and the key; the write itself is queued
  // on the connection, so no lock waits on the network.
  std::shared_ptr<RelaySender> writer;
  {
    auto sender = co_await state.sender.async_lock();
    writer = *sender;
  }
  if (!writer) co_return fail("Relay not connected");
  std::optional<PayloadKey> key;
  {
    auto guard = co_await state.key.async_lock();
    key = *guard;
  }
  if (key) {
    auto sealed = seal_for_sending(app, *key, payload, heartbeat);
    if (!sealed) co_return std::move(sealed).take_error();
    co_return co_await writer->write_text(relay_frame_text(type, json(std::move(*sealed)), target, true));
  }
  co_return co_await writer->write_text(relay_frame_text(type, payload, target, false));
}

}  // namespace

asio::awaitable<Status> send_relay_message(shell::App& app, std::string type, json payload,
                                           std::optional<std::string> target) {
  return send_frame(app, std::move(type), std::move(payload), std::move(target), false);
}

namespace {

asio::awaitable<void> heartbeat_loop(std::weak_ptr<shell::App> weak, std::shared_ptr<HeartbeatControl> hb,
                                     std::chrono::milliseconds interval) {
  for (;;) {
    hb->timer.expires_after(interval);
    co_await hb->timer.async_wait(asio::as_tuple(asio::use_awaitable));
    if (hb->stopped) co_return;
    auto app = weak.lock();
    if (!app) co_return;
    Status sent = co_await send_frame(*app, "heartbeat", json::object(), std::nullopt, true);
    if (!sent || hb->stopped) co_return;
  }
}

}  // namespace

std::shared_ptr<HeartbeatControl> start_relay_heartbeat(std::weak_ptr<shell::App> app, asio::any_io_executor strand,
                                                        std::chrono::milliseconds interval) {
  auto hb = std::make_shared<HeartbeatControl>(strand);
  asio::co_spawn(strand, heartbeat_loop(std::move(app), hb, interval), asio::detached);
  return hb;
}

void stop_relay_heartbeat(HeartbeatControl& heartbeat) {
  heartbeat.stopped = true;
  heartbeat.timer.cancel();
}

}  // namespace orlo::relay
