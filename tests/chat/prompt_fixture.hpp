/*
 * Gives prompt tests an application backed by real storage in a temporary folder. SetUp opens the
 * cache database in the app's data folder, creates its schema and hands the connection to the app;
 * tests then add rows, settings and files through the helpers before building a prompt. TearDown
 * flushes the stores.
 */
#pragma once
// An application with a real cache database, settings store and data folder, for building
// system prompts; golden texts are read from tests/chat/fixtures.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "db/db_state.hpp"
#include "db/schema.hpp"
#include "shell/store.hpp"
#include "support/test_app.hpp"

namespace orlo::testing {

// A file that can't be opened yields an empty string, so the comparison fails instead of this
// call.
inline std::string golden(const std::string& name) {
  std::ifstream in(std::string(ORLO_SOURCE_DIR) + "/tests/chat/fixtures/" + name, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

class PromptTest : public ::testing::Test {
 protected:
  void SetUp() override {
    data_dir_ = *app_->app_data_dir();
    std::filesystem::create_directories(data_dir_);
    auto conn = db::open_cache(data_dir_);
    ASSERT_TRUE(conn.ok()) << conn.error();
    ASSERT_TRUE(db::create_schema(*conn).ok());
    app_->manage(std::make_shared<DbState>(std::move(*conn)));
  }
  void TearDown() override { (void)shell::flush_all(*app_); }

  void sql(const std::string& text) {
    auto conn = app_->state<DbState>().conn.lock();
    ASSERT_TRUE(conn.ok());
    auto s = (*conn)->exec(text);
    ASSERT_TRUE(s.ok()) << s.error();
  }
  void setting(const std::string& key, const nlohmann::json& value) {
    (*shell::open_store(*app_, "settings.json"))->set(key, value);
  }
  void file(const std::filesystem::path& relative, const std::string& text) {
    const auto p = data_dir_ / relative;
    std::filesystem::create_directories(p.parent_path());
    std::ofstream(p, std::ios::binary) << text;
  }

  // Declared before app_, which is built from it, and therefore destroyed after it.
  TempDir dir_;
  std::shared_ptr<shell::App> app_ = make_test_app(dir_);
  std::filesystem::path data_dir_;
};

}  // namespace orlo::testing
