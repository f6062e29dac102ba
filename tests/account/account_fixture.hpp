#pragma once
// An application with a migrated cache, the in-memory credential store and a fake web service
// set as the base URL, for in-process tests of the account subsystem.
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "account/session.hpp"
#include "account/sync_state.hpp"
#include "automations/events.hpp"
#include "automations/state.hpp"
#include "db/db_state.hpp"
#include "db/keystore.hpp"
#include "db/schema.hpp"
#include "db/settings.hpp"
#include "dispatch/command.hpp"
#include "records/business.hpp"
#include "shell/store.hpp"
#include "support/event_recorder.hpp"
#include "support/fake_service.hpp"
#include "support/invoke.hpp"
#include "support/test_app.hpp"
#include "util/build_config.hpp"

namespace orlo::testing {

class AccountTest : public ::testing::Test {
 protected:
  using json = nlohmann::json;

  void SetUp() override {
    saved_ = build_config();
    build_config().device_register_timeout = std::chrono::milliseconds(500);
    build_config().device_deactivate_timeout = std::chrono::milliseconds(500);
    build_config().feedback_timeout = std::chrono::milliseconds(500);
    build_config().telemetry_flush_delay = std::chrono::hours(1);
    db::keystore_force_backend(db::KeystoreBackend::Memory);
    db::keystore_delete(account::kAccessTokenEntry);
    db::keystore_delete(account::kRefreshTokenEntry);
    app_ = make_test_app(dir_);
    auto conn = db::open_cache(dir_.path());
    ASSERT_TRUE(conn) << conn.error();
    ASSERT_TRUE(db::create_schema(*conn));
    app_->manage(std::make_shared<DbState>(std::move(conn).value()));
    app_->manage(std::make_shared<automations::AutomationEngineState>());
    automations::subscribe_to_events(*app_);
    app_->manage(std::make_shared<account::SyncModeState>());
    events_ = EventRecorder::attach(*app_);
    ASSERT_TRUE(db::set_setting(*app_, "api_base_url", service_.origin()));
  }
  // Work a test left running (the sync after a sign-in, a keep-alive round) holds the
  // application while it runs and reads the configuration: the configuration is restored once
  // the application is gone.
  void TearDown() override {
    if (app_) {
      EXPECT_TRUE(release_app(app_)) << "background work still holds the application";
    }
    build_config() = saved_;
  }

  // A stored session, as a sign-in leaves it.
  void store_session(const std::string& access = "access-1", const std::string& refresh = "refresh-1") {
    ASSERT_TRUE(account::begin_session(*app_, access, refresh));
    settings()->set(account::kAuthUserKey, records::auth_user_to_json({"7", "ada@example.com", "Ada", "L", {}, {}}));
  }
  std::shared_ptr<shell::Store> settings() { return std::move(shell::open_store(*app_, db::kSettingsFile)).value(); }
  std::string token(const char* entry) { return db::keystore_get(entry).value_or("<none>"); }

  long long count(const std::string& table, const std::string& where = "1") {
    auto guard = app_->state<DbState>().conn.lock();
    auto st = (*guard)->prepare("SELECT COUNT(*) FROM " + table + " WHERE " + where);
    EXPECT_TRUE(st) << table;
    if (!st || !st->step().value_or(false)) return -1;
    return st->column_int64(0);
  }
  void exec(const std::string& sql) {
    auto guard = app_->state<DbState>().conn.lock();
    auto s = (*guard)->exec(sql);
    ASSERT_TRUE(s) << sql << ": " << s.error();
  }

  // A command through the dispatcher: {true, answer} or {false, error text}. The answer's text
  // keeps its member order, so it is parsed into an ordered value.
  std::pair<bool, nlohmann::ordered_json> call(const std::string& command, json args = json::object(),
                                               int wait_ms = 10000) {
    return dispatch_ordered(app_, command, std::move(args), wait_ms);
  }

  BuildConfig saved_;
  TempDir dir_;
  FakeService service_;
  std::shared_ptr<shell::App> app_;
  std::shared_ptr<EventRecorder> events_;
};

}  // namespace orlo::testing
