#pragma once
// An application with a cache, the relay state, the in-memory credential store and a local
// WebSocket server as the relay, with the relay's waits shortened; plus calls of the relay
// commands through the dispatcher.
#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <string>
#include <thread>

#include "core/dispatch.hpp"
#include "db/db_state.hpp"
#include "db/keystore.hpp"
#include "db/schema.hpp"
#include "db/settings.hpp"
#include "relay/spawn.hpp"
#include "relay/state.hpp"
#include "support/event_recorder.hpp"
#include "support/invoke.hpp"
#include "support/log_capture.hpp"
#include "support/test_app.hpp"
#include "support/time_scale.hpp"
#include "support/ws_server.hpp"
#include "util/base64.hpp"
#include "util/build_config.hpp"

namespace orlo::testing {

class RelayTest : public ::testing::Test {
 protected:
  using json = nlohmann::json;

  void SetUp() override {
    using namespace std::chrono_literals;
    saved_ = build_config();
    auto& cfg = build_config();
    cfg.relay_backoff = {30ms, 60ms, 90ms, 120ms, 150ms, 180ms};
    cfg.relay_token_wait = 50ms;
    cfg.relay_heartbeat_interval = 1h;  // tests of the heartbeat shorten it
    cfg.relay_connect_timeout = 2s * kTimeScale;
    cfg.relay_idle_timeout = 10s * kTimeScale;
    configure(cfg);
    db::keystore_force_backend(db::KeystoreBackend::Memory);
    db::keystore_delete("auth.access_token");
    open_app();
  }
  // A new application on the same data folder (its cache included), as after a restart.
  void open_app() {
    app_ = make_test_app(dir_);
    auto conn = db::open_cache(dir_.path());
    ASSERT_TRUE(conn) << conn.error();
    ASSERT_TRUE(db::create_schema(*conn));
    app_->manage(std::make_shared<DbState>(std::move(conn).value()));
    app_->manage(std::make_shared<relay::RelayState>());
    events_ = EventRecorder::attach(*app_);
    ASSERT_TRUE(db::set_setting(*app_, "api_base_url", server_.origin() + "/api"));
  }
  void TearDown() override {
    app_.reset();
    build_config() = saved_;
  }

  // Settings a suite needs before the relay state is made (which copies some of them).
  virtual void configure(BuildConfig&) {}

  relay::RelayState& state() { return app_->state<relay::RelayState>(); }

  // A command through the dispatcher: {true, answer} or {false, error text}.
  std::pair<bool, json> call(const std::string& command, json args = json::object()) {
    auto rec = std::make_shared<RecordedReply>();
    auto inv = make_invocation(command, std::move(args), rec, app_);
    EXPECT_TRUE(core::invoke_handler(inv)) << command;
    EXPECT_TRUE(rec->wait(10000 * kTimeScale)) << command;
    std::lock_guard lk(rec->mu);
    return {rec->ok.value_or(false), rec->value};
  }

  // Stores a token, starts the loop and waits for the connection.
  void connect(const std::string& token = "tok-1") {
    ASSERT_TRUE(db::keystore_set("auth.access_token", token));
    relay::spawn_relay(*app_);
    ASSERT_TRUE(events_->wait_for("relay-status", 1, std::chrono::seconds(5) * kTimeScale));
    ASSERT_TRUE(server_.wait_accepted(1));
  }

  // Sets a payload key of 32 known bytes through the command; returns the key.
  relay::PayloadKey set_key() {
    relay::PayloadKey key{};
    for (std::size_t i = 0; i < key.size(); ++i) key[i] = static_cast<std::uint8_t>(i * 7 + 3);
    auto [ok, answer] =
        call("relay_set_encryption_key", {{"keyB64", base64_encode(std::string(key.begin(), key.end()))}});
    EXPECT_TRUE(ok) << answer;
    return key;
  }

  // Waits until `pred` holds, polling; false when it did not in time.
  template <class Pred>
  static bool eventually(Pred pred, std::chrono::milliseconds limit = std::chrono::seconds(5)) {
    const auto end = std::chrono::steady_clock::now() + limit * kTimeScale;
    while (!pred()) {
      if (std::chrono::steady_clock::now() > end) return false;
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return true;
  }

  BuildConfig saved_;
  WsServer server_;  // outlives the application, so that its connections end after it
  TempDir dir_;
  std::shared_ptr<shell::App> app_;
  std::shared_ptr<EventRecorder> events_;
};

}  // namespace orlo::testing
