// The set-up step starts the relay only for an installation with an enabled incoming webhook.
#include <gtest/gtest.h>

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

}  // namespace
}  // namespace orlo::testing
