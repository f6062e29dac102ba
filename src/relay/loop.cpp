#include "relay/loop.hpp"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <exception>

#include "db/keystore.hpp"
#include "db/settings.hpp"
#include "relay/connection.hpp"
#include "relay/device_id.hpp"
#include "relay/frames.hpp"
#include "relay/send.hpp"
#include "relay/state.hpp"
#include "relay/url.hpp"
#include "shell/app.hpp"
#include "util/build_config.hpp"
#include "util/log.hpp"

namespace orlo::relay {

namespace asio = boost::asio;
using json = nlohmann::json;

namespace {

constexpr const char* kAccessTokenEntry = "auth.access_token";

asio::awaitable<void> sleep_for(std::chrono::milliseconds d) {
  asio::steady_timer timer(co_await asio::this_coro::executor, d);
  co_await timer.async_wait(asio::as_tuple(asio::use_awaitable));
}

std::optional<std::string> stored_token() {
  auto token = db::keystore_get(kAccessTokenEntry);
  if (!token || token->empty()) return std::nullopt;
  return token;
}

// One connection from the handshake to its end. Returns false when the application is gone.
asio::awaitable<bool> run_connection(std::weak_ptr<shell::App> weak, asio::any_io_executor strand,
                                     std::shared_ptr<RelayConnection> conn, const std::string& device_id,
                                     std::chrono::milliseconds heartbeat_interval) {
  auto log = logger("relay");
  {
    auto app = weak.lock();
    if (!app) {
      conn->close();
      co_return false;
    }
    auto& state = app->state<RelayState>();
    *(co_await state.connected.async_lock()) = true;
    {
      auto slot = co_await state.sender.async_lock();
      if (auto old = std::dynamic_pointer_cast<RelayConnection>(*slot)) old->close();
      *slot = conn;
    }
    app->emit("relay-status", json{{"connected", true}, {"device_id", device_id}});
  }
  auto heartbeat = start_relay_heartbeat(weak, strand, heartbeat_interval);

  bool app_alive = true;
  for (bool open = true; open;) {
    ReadOutcome got = co_await conn->read();
    switch (got.kind) {
      case ReadOutcome::Kind::Text: {
        auto app = weak.lock();
        if (!app) {
          open = false;
          app_alive = false;
          break;
        }
        co_await handle_relay_message(*app, std::move(got.text));
        break;
      }
      case ReadOutcome::Kind::Closed:
        log->info("[relay] Server closed connection");
        open = false;
        break;
      case ReadOutcome::Kind::Failed:
        log->warn("[relay] WebSocket error: {}", got.text);
        open = false;
        break;
      case ReadOutcome::Kind::Ended: open = false; break;
    }
  }

  stop_relay_heartbeat(*heartbeat);
  auto app = weak.lock();
  if (!app) {
    conn->close();
    co_return false;
  }
  auto& state = app->state<RelayState>();
  *(co_await state.connected.async_lock()) = false;
  {
    auto slot = co_await state.sender.async_lock();
    if (*slot == conn) slot->reset();
  }
  conn->close();
  app->emit("relay-status", json{{"connected", false}});
  log->warn("[relay] Disconnected from relay server");
  co_return app_alive;
}

}  // namespace

RelayTiming relay_timing_from_build_config() {
  const auto& cfg = build_config();
  return {cfg.relay_backoff,         cfg.relay_token_wait,   cfg.relay_heartbeat_interval,
          cfg.relay_connect_timeout, cfg.relay_idle_timeout, cfg.relay_max_frame_bytes};
}

std::chrono::milliseconds relay_backoff_wait(const std::vector<std::chrono::milliseconds>& table,
                                             std::uint64_t attempt) {
  if (table.empty()) return std::chrono::milliseconds(0);
  return table[std::min<std::uint64_t>(attempt, table.size() - 1)];
}

asio::awaitable<void> relay_connection_loop(std::weak_ptr<shell::App> weak, asio::any_io_executor strand,
                                            RelayTiming timing) {
  auto log = logger("relay");
  std::uint64_t attempt = 0;
  for (;;) {
    // Waiting for a token: nothing is logged, and the back-off count stays as it is.
    std::optional<std::string> token;
    for (;;) {
      if (weak.expired()) co_return;
      token = stored_token();
      if (token) break;
      co_await sleep_for(timing.token_wait);
    }

    std::string device_id;
    std::string url;
    {
      auto app = weak.lock();
      if (!app) co_return;
      device_id = relay_device_id(*app);
      url = relay_url(db::get_api_base_url(*app), *token, device_id);
    }
    token.reset();

    log->info("[relay] Connecting to relay server...");
    Result<std::shared_ptr<RelayConnection>> conn = fail("");
    if (auto endpoint = parse_relay_url(url); !endpoint) {
      conn = std::move(endpoint).take_error();
    } else {
      conn = co_await RelayConnection::open(strand, *endpoint,
                                            {timing.connect_timeout, timing.idle_timeout, timing.max_frame_bytes});
    }
    url.clear();

    if (!conn) {
      log->warn("[relay] Connection failed: {}", conn.error());
    } else {
      attempt = 0;
      log->info("[relay] Connected to relay server");
      bool alive = true;
      try {
        alive = co_await run_connection(weak, strand, std::move(conn).value(), device_id, timing.heartbeat_interval);
      } catch (const std::exception& e) {
        // A fault inside one connection must not end the loop.
        log->error("[relay] Connection handling failed: {}", e.what());
      }
      if (!alive) co_return;
    }

    const auto wait = relay_backoff_wait(timing.backoff, attempt);
    log->info("[relay] Reconnecting in {}s...", std::chrono::duration_cast<std::chrono::seconds>(wait).count());
    co_await sleep_for(wait);
    ++attempt;
  }
}

}  // namespace orlo::relay
