#pragma once
// An application with a migrated cache and the states the webhook commands reach, commands
// called through the dispatcher, and short delivery retries.
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "automations/events.hpp"
#include "automations/state.hpp"
#include "db/db_state.hpp"
#include "db/schema.hpp"
#include "dispatch/command.hpp"
#include "relay/state.hpp"
#include "support/event_recorder.hpp"
#include "support/invoke.hpp"
#include "support/test_app.hpp"
#include "util/build_config.hpp"
#include "webhooks/dispatch.hpp"
#include "webhooks/listener.hpp"
#include "webhooks/state.hpp"

namespace orlo::testing {

class WebhookTest : public ::testing::Test {
 protected:
  using json = nlohmann::json;
  using ojson = nlohmann::ordered_json;

  void SetUp() override {
    saved_ = build_config();
    build_config().webhook_retry_base = std::chrono::milliseconds(10);
    build_config().webhook_delivery_timeout = std::chrono::milliseconds(3000);
    app_ = make_test_app(dir_);
    auto conn = db::open_cache(dir_.path());
    ASSERT_TRUE(conn) << conn.error();
    ASSERT_TRUE(db::create_schema(*conn));
    app_->manage(std::make_shared<DbState>(std::move(conn).value()));
    app_->manage(std::make_shared<automations::AutomationEngineState>());
    app_->manage(std::make_shared<webhooks::WebhookState>());
    automations::subscribe_to_events(*app_);
    webhooks::subscribe_to_events(*app_);
    // A connected relay: creating an incoming webhook starts no relay loop in these tests.
    auto relay = std::make_shared<relay::RelayState>();
    *relay->connected.lock() = true;
    app_->manage(relay);
    events_ = EventRecorder::attach(*app_);
  }
  void TearDown() override {
    webhooks::stop_listener(*app_);
    build_config() = saved_;
  }

  // A command through the dispatcher: {true, answer} or {false, error text}, the answer's
  // member order kept.
  std::pair<bool, ojson> call(const std::string& command, json args = json::object(), int wait_ms = 10000) {
    return dispatch_ordered(app_, command, std::move(args), wait_ms);
  }
  ojson ok(const std::string& command, json args = json::object()) {
    auto [good, value] = call(command, std::move(args));
    EXPECT_TRUE(good) << command << ": " << value.dump();
    return value;
  }
  std::string error(const std::string& command, json args = json::object()) {
    auto [good, value] = call(command, std::move(args));
    EXPECT_FALSE(good) << command << " succeeded: " << value.dump();
    return value.is_string() ? value.get<std::string>() : value.dump();
  }

  // A new webhook through `webhook_create`.
  ojson create(const std::string& direction, const std::string& url = "", json events = json::array({"*"}),
               json headers = json::object(), const std::string& name = "hook") {
    return ok("webhook_create",
              {{"name", name}, {"direction", direction}, {"url", url}, {"events", events}, {"headers", headers}});
  }

  void exec(const std::string& sql) {
    auto guard = app_->state<DbState>().conn.lock();
    auto s = (*guard)->exec(sql);
    ASSERT_TRUE(s) << sql << ": " << s.error();
  }

  // The delivery log of a webhook, newest first.
  ojson deliveries(const std::string& webhook_id) { return ok("webhook_deliveries", {{"webhookId", webhook_id}}); }

  BuildConfig saved_;
  TempDir dir_;
  std::shared_ptr<shell::App> app_;
  std::shared_ptr<EventRecorder> events_;
};

}  // namespace orlo::testing
