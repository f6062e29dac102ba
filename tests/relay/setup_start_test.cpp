// The set-up step starts the relay only for an installation with an enabled incoming webhook.
#include <gtest/gtest.h>

#include <algorithm>

#include "account/session.hpp"
#include "core/setup.hpp"
#include "db/db_state.hpp"
#include "db/keystore.hpp"
#include "db/schema.hpp"
#include "db/settings.hpp"
#include "events/hub.hpp"
#include "relay/state.hpp"
#include "support/test_app.hpp"
#include "support/time_scale.hpp"
#include "support/ws_server.hpp"
#include "util/build_config.hpp"

namespace orlo::testing {
namespace {

using namespace std::chrono_literals;

// An application on `dir` whose cache holds the webhook `rows` (SQL values, none when empty),
// pointed at `server`, after the set-up step.
std::shared_ptr<shell::App> set_up_with_webhooks(const TempDir& dir, const WsServer& server, const std::string& rows) {
  auto app = make_test_app(dir);
  const auto data = dir.path() / "ca.vantel.orlo-desktop";
  std::filesystem::create_directories(data);
  {
    auto conn = db::open_cache(data);
    EXPECT_TRUE(conn && db::create_schema(*conn));
    if (conn && !rows.empty()) {
      EXPECT_TRUE(conn->exec("INSERT INTO webhooks (id, name, direction, enabled) VALUES " + rows));
    }
  }
  EXPECT_TRUE(db::set_setting(*app, "api_base_url", server.origin()));
  EXPECT_TRUE(core::setup_app(*app));
  return app;
}

TEST(RelaySetupStart, ConnectsOnlyWhenAnEnabledIncomingWebhookExists) {
  struct Case {
    const char* rows;
    bool starts;
  };
  const Case cases[] = {
      {"", false},
      {"('w1','out','outgoing',1)", false},
      {"('w1','in','incoming',0)", false},
      {"('w1','in','incoming',1)", true},
      {"('w1','out','outgoing',1), ('w2','in','incoming',1), ('w3','in2','incoming',1)", true},
  };
  const BuildConfig saved = build_config();
  build_config().relay_token_wait = 20ms;
  db::keystore_force_backend(db::KeystoreBackend::Memory);
  ASSERT_TRUE(db::keystore_set("auth.access_token", "tok"));
  for (const auto& c : cases) {
    WsServer server;
    TempDir dir;
    auto app = set_up_with_webhooks(dir, server, c.rows);
    if (c.starts) {
      EXPECT_TRUE(server.wait_accepted(1, 5s * kTimeScale)) << c.rows;
    } else {
      std::this_thread::sleep_for(200ms);
      EXPECT_EQ(server.targets().size(), 0u) << c.rows;
    }
    // The set-up step's probes read the configuration that the next case and the end put back.
    EXPECT_TRUE(release_app(app)) << c.rows;
  }
  db::keystore_delete("auth.access_token");
  build_config() = saved;
}

// The set-up step ties the relay to the session: sign-out closes it, sign-in starts it again.
TEST(RelaySetupStart, TheRelayEndsWithTheSessionAndComesBackWithTheNext) {
  const BuildConfig saved = build_config();
  build_config().relay_token_wait = 20ms;
  db::keystore_force_backend(db::KeystoreBackend::Memory);
  ASSERT_TRUE(db::keystore_set("auth.access_token", "tok"));
  WsServer server;
  TempDir dir;
  auto app = set_up_with_webhooks(dir, server, "('w1', 'in', 'incoming', 1)");
  ASSERT_TRUE(server.wait_accepted(1, 5s * kTimeScale));
  account::end_session_locally(*app);
  EXPECT_TRUE(server.wait_closed(5s * kTimeScale));
  EXPECT_FALSE(*app->state<relay::RelayState>().connected.lock());
  {
    // The next sign-in starts the relay as start-up does: for an enabled incoming webhook.
    auto guard = app->state<DbState>().conn.lock();
    ASSERT_TRUE((*guard)->exec("INSERT OR IGNORE INTO webhooks (id, name, direction) VALUES ('w1', 'in', 'incoming')"));
  }
  ASSERT_TRUE(db::keystore_set("auth.access_token", "tok-2"));
  events::publish_session_began(*app);
  ASSERT_TRUE(server.wait_accepted(2, 5s * kTimeScale));
  EXPECT_NE(server.targets().back().find("token=tok-2"), std::string::npos);
  EXPECT_TRUE(release_app(app));
  db::keystore_delete("auth.access_token");
  build_config() = saved;
}

// A refused token whose refresh is refused too ends the session, as the account's own check
// does: the relay stops instead of asking for a refresh at every attempt.
TEST(RelaySetupStart, ARefusedRefreshEndsTheSessionAndTheRelayStops) {
  const BuildConfig saved = build_config();
  build_config().relay_token_wait = 20ms;
  build_config().relay_backoff = {20ms};
  build_config().sync_first_delay = 1h;  // only the relay asks the service here
  db::keystore_force_backend(db::KeystoreBackend::Memory);
  ASSERT_TRUE(db::keystore_set("auth.access_token", "tok"));
  ASSERT_TRUE(db::keystore_set("auth.refresh_token", "refresh-1"));
  WsServer server;
  server.refuse_with(401);  // the upgrade and the refresh alike
  TempDir dir;
  auto app = set_up_with_webhooks(dir, server, "('w1', 'in', 'incoming', 1)");
  const auto end = std::chrono::steady_clock::now() + 5s * kTimeScale;
  while (db::keystore_has("auth.access_token") && std::chrono::steady_clock::now() < end)
    std::this_thread::sleep_for(5ms);
  ASSERT_FALSE(db::keystore_has("auth.access_token")) << "the session did not end";
  const auto refreshes = [&] {
    const auto targets = server.targets();
    return std::count(targets.begin(), targets.end(), "/api/auth/token/refresh/");
  };
  EXPECT_EQ(refreshes(), 1);
  EXPECT_EQ(account::load_auth_state(*app).authenticated, false);
  // Many back-off periods later, the relay has made no attempt and asked for no refresh.
  const std::size_t asked = server.targets().size();
  std::this_thread::sleep_for(300ms);
  EXPECT_EQ(server.targets().size(), asked);
  EXPECT_FALSE(app->state<relay::RelayState>().loop_started.load());
  EXPECT_TRUE(release_app(app));
  build_config() = saved;
}

}  // namespace
}  // namespace orlo::testing
