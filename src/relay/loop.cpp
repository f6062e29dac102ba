#include "relay/loop.hpp"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <exception>
#include <random>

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

// Whether the loop of `session` still serves the signed-in session.
bool serves(shell::App& app, std::uint64_t session) { return app.state<RelayState>().session.load() == session; }

// One connection from the handshake to its end. Returns false when the application is gone.
asio::awaitable<bool> run_connection(std::weak_ptr<shell::App> weak, asio::any_io_executor strand,
                                     std::shared_ptr<RelayConnection> conn, const std::string& device_id,
                                     std::chrono::milliseconds heartbeat_interval, std::uint64_t session) {
  auto log = logger("relay");
  {
    auto app = weak.lock();
    if (!app) {
      conn->close();
      co_return false;
    }
    auto& state = app->state<RelayState>();
    // Checked under the slot's lock, which sign-out takes after ending the session: a
    // connection opened for an ended session is never published.
    auto slot = co_await state.sender.async_lock();
    if (!serves(*app, session)) {
      conn->close();
      co_return true;
    }
    if (auto old = std::dynamic_pointer_cast<RelayConnection>(*slot)) old->close();
    *slot = conn;
    *(co_await state.connected.async_lock()) = true;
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
        // A frame read before sign-out closed the connection is not taken; one taken is judged
        // under the session and the key of its arrival.
        std::optional<FrameContext> context = co_await frame_context(*app, session);
        if (!context) {
          open = false;
          break;
        }
        handle_relay_message(*app, std::move(got.text), *context);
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
  report_held_back_frame_lines(*app);
  auto& state = app->state<RelayState>();
  bool ours = false;
  {
    // Sign-out may have taken the connection already, and reported it.
    auto slot = co_await state.sender.async_lock();
    if (*slot == conn) {
      ours = true;
      slot->reset();
      *(co_await state.connected.async_lock()) = false;
      app->emit("relay-status", json{{"connected", false}});
    }
  }
  conn->close();
  if (ours) log->warn("[relay] Disconnected from relay server");
  co_return app_alive;
}

asio::awaitable<bool> exchange_refused_token(std::shared_ptr<shell::App> app, std::string rejected) {
  co_return app->state<RelayState>().refresh_token(*app, rejected);
}

// Asks for a new access token off the loop's strand (the exchange blocks its thread).
asio::awaitable<bool> refresh_refused_token(std::shared_ptr<shell::App> app, std::string rejected) {
  if (!app->state<RelayState>().refresh_token) co_return false;
  auto& io = app->runtime().io();
  co_return co_await asio::co_spawn(io, exchange_refused_token(std::move(app), std::move(rejected)),
                                    asio::use_awaitable);
}

}  // namespace

RelayTiming relay_timing_from_build_config() {
  const auto& cfg = build_config();
  return {cfg.relay_backoff,
          cfg.relay_token_wait,
          cfg.relay_heartbeat_interval,
          cfg.relay_connect_timeout,
          cfg.relay_idle_timeout,
          cfg.relay_max_frame_bytes,
          cfg.relay_stable_after,
          cfg.relay_backoff_jitter_percent};
}

std::chrono::milliseconds relay_jittered_wait(std::chrono::milliseconds wait, std::size_t jitter_percent,
                                              std::mt19937_64& rng) {
  const auto spread = wait.count() * static_cast<std::int64_t>(std::min<std::size_t>(jitter_percent, 100)) / 100;
  if (spread <= 0) return wait;
  return wait - std::chrono::milliseconds(std::uniform_int_distribution<std::int64_t>(0, spread)(rng));
}

std::chrono::milliseconds relay_backoff_wait(const std::vector<std::chrono::milliseconds>& table,
                                             std::uint64_t attempt) {
  if (table.empty()) return std::chrono::milliseconds(0);
  return table[std::min<std::uint64_t>(attempt, table.size() - 1)];
}

std::string relay_wait_text(std::chrono::milliseconds wait) {
  const auto ms = std::max<std::int64_t>(wait.count(), 0);
  std::string text = std::to_string(ms / 1000);
  if (const auto part = ms % 1000) {
    std::string digits = std::to_string(1000 + part).substr(1);
    while (digits.back() == '0') digits.pop_back();
    text += "." + digits;
  }
  return text + "s";
}

// GCC 12 inlines this coroutine's frame allocation (Asio's operator new, down to
// aligned_alloc) and then takes the frame's own operator delete, which releases it with the
// matching free, for a mismatched pair: a false positive of that compiler, silenced for this
// one function only.
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
#endif
asio::awaitable<void> relay_connection_loop(std::weak_ptr<shell::App> weak, asio::any_io_executor strand,
                                            RelayTiming timing, std::uint64_t session) {
  auto log = logger("relay");
  std::mt19937_64 rng(std::random_device{}());
  std::uint64_t attempt = 0;
  // Set when the last attempt was made at once with a token just refreshed.
  bool refreshed = false;
  for (;;) {
    // Waiting for a token: nothing is logged, and the back-off count stays as it is.
    std::optional<std::string> token;
    for (;;) {
      {
        auto app = weak.lock();
        if (!app || !serves(*app, session)) co_return;
      }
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

    log->info("[relay] Connecting to relay server...");
    Result<std::shared_ptr<RelayConnection>> conn = fail("");
    unsigned refused_status = 0;
    if (auto endpoint = parse_relay_url(url); !endpoint) {
      conn = std::move(endpoint).take_error();
    } else {
      conn = co_await RelayConnection::open(
          strand, *endpoint, {timing.connect_timeout, timing.idle_timeout, timing.max_frame_bytes}, &refused_status);
    }
    url.clear();

    if (!conn) {
      log->warn("[relay] Connection failed: {}", conn.error());
      // A refused token is exchanged for a new one, which is tried at once; a new token
      // refused again waits its turn.
      if ((refused_status == 401 || refused_status == 403) && !refreshed) {
        auto app = weak.lock();
        if (!app) co_return;
        const bool renewed = co_await refresh_refused_token(app, *token);
        if (!serves(*app, session)) co_return;
        if (renewed) {
          refreshed = true;
          continue;
        }
      }
    } else {
      log->info("[relay] Connected to relay server");
      const auto connected_at = std::chrono::steady_clock::now();
      bool alive = true;
      try {
        alive = co_await run_connection(weak, strand, std::move(conn).value(), device_id, timing.heartbeat_interval,
                                        session);
      } catch (const std::exception& e) {
        // A fault inside one connection must not end the loop.
        log->error("[relay] Connection handling failed: {}", e.what());
      }
      if (!alive) co_return;
      // Only a connection that stayed up starts the waits again: one the relay ends at once
      // is a failed attempt.
      if (std::chrono::steady_clock::now() - connected_at >= timing.stable_after) attempt = 0;
    }
    token.reset();
    refreshed = false;
    {
      auto app = weak.lock();
      if (!app || !serves(*app, session)) co_return;
    }

    const auto wait = relay_jittered_wait(relay_backoff_wait(timing.backoff, attempt), timing.jitter_percent, rng);
    log->info("[relay] Reconnecting in {}...", relay_wait_text(wait));
    co_await sleep_for(wait);
    ++attempt;
  }
}
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic pop
#endif

}  // namespace orlo::relay
