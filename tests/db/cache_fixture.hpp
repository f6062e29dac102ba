/*
 * Opens the cache and applies its schema before each test, then lends the test one connection for
 * running SQL and reading single values as text.
 */
#pragma once
// A migrated cache database in a fresh temporary directory.
#include <gtest/gtest.h>

#include "db/schema.hpp"
#include "db_fixture.hpp"

namespace orlo::testing {

class CacheTest : public TempDirTest {
 protected:
  void SetUp() override {
    // Must come first: it creates dir_, which open_cache needs.
    TempDirTest::SetUp();
    auto c = db::open_cache(dir_);
    ASSERT_TRUE(c.ok()) << c.error();
    conn_ = std::move(c).value();
    auto s = db::create_schema(conn_);
    ASSERT_TRUE(s.ok()) << s.error();
  }
  void exec(const std::string& sql) {
    auto s = conn_.exec(sql);
    ASSERT_TRUE(s.ok()) << sql << ": " << s.error();
  }
  std::string scalar(const std::string& sql) {
    auto st = conn_.prepare(sql);
    EXPECT_TRUE(st.ok()) << sql;
    if (!st) return "<error>";
    auto row = st->step();
    // A failed step and an empty result both give this marker.
    if (!row || !*row) return "<no row>";
    return st->column_text(0);
  }
  db::Connection conn_;
};

}  // namespace orlo::testing
