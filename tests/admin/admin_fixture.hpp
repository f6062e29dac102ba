#pragma once
// An application with a cache, the in-memory credential store, and the administration API
// and intelligence service fakes set as the console's addresses, with short time-outs.
#include <gtest/gtest.h>

#include <cstdlib>

#include "account/account_fixture.hpp"
#include "admin/admin_fakes.hpp"
#include "admin/client.hpp"
#include "db/writers.hpp"

namespace orlo::testing {

class AdminTest : public AccountTest {
 protected:
  void SetUp() override {
    AccountTest::SetUp();
    build_config().admin_get_timeout = std::chrono::milliseconds(400);
    build_config().admin_post_timeout = std::chrono::milliseconds(800);
    build_config().admin_check_timeout = std::chrono::milliseconds(300);
    db::keystore_delete(admin::kApiKeyEntry);
    ::unsetenv(admin::kApiKeyEnv);
    ASSERT_TRUE(db::set_setting(*app_, "admin_api_url", admin_.api_url()));
    ASSERT_TRUE(db::set_setting(*app_, "fastapi_url", intel_.origin()));
  }
  void TearDown() override {
    ::unsetenv(admin::kApiKeyEnv);
    AccountTest::TearDown();
  }

  // The cached text of `key`, or "<none>".
  std::string cached(const std::string& key) {
    auto guard = app_->state<DbState>().conn.lock();
    return db::get_admin_cache(**guard, key).value_or("<none>");
  }
  void put(const std::string& key, const std::string& text) {
    auto guard = app_->state<DbState>().conn.lock();
    ASSERT_TRUE(db::put_admin_cache(**guard, key, text));
  }

  AdminApiFake admin_;
  IntelligenceFake intel_;
};

}  // namespace orlo::testing
