// BuildConfig members that hold a list of waits are overridden by an array of whole
// milliseconds.
#include <gtest/gtest.h>

#include "testhost/overrides.hpp"

namespace {

using json = nlohmann::json;
using namespace std::chrono_literals;

// Applies one good list, in which zero is allowed, and then tries a bare number, a negative, a
// fraction and a text with a unit against the same config.
TEST(TesthostListOverrides, TakesArraysOfMillisecondsOnly) {
  orlo::BuildConfig cfg;
  auto ok = orlo::testhost::apply_overrides(json{{"relay_backoff", {5, 0, 70}}}, cfg);
  ASSERT_TRUE(ok) << ok.error();
  EXPECT_EQ(cfg.relay_backoff, (std::vector<std::chrono::milliseconds>{5ms, 0ms, 70ms}));
  for (const json& bad : {json(5), json{1, -2}, json{1.5}, json{"1s"}}) {
    auto s = orlo::testhost::apply_overrides(json{{"relay_backoff", bad}}, cfg);
    ASSERT_FALSE(s) << bad;
    EXPECT_EQ(s.error(), "`relay_backoff` must be an array of whole numbers of milliseconds");
    // The three entries are those of the good list. In `{1, -2}` the first number is valid, so
    // this also catches a list applied halfway.
    EXPECT_EQ(cfg.relay_backoff.size(), 3u) << "a refused override changes nothing";
  }
}

}  // namespace

namespace {

TEST(TesthostBoolOverrides, AdminBuildTakesTrueOrFalseOnly) {
  orlo::BuildConfig cfg;
  EXPECT_FALSE(cfg.admin_build) << "a shipped build is no administration build";
  auto ok = orlo::testhost::apply_overrides(nlohmann::json{{"admin_build", true}}, cfg);
  ASSERT_TRUE(ok) << ok.error();
  EXPECT_TRUE(cfg.admin_build);
  // Neither 1 nor the text "true" is converted to a boolean.
  for (const nlohmann::json& bad : {nlohmann::json(1), nlohmann::json("true")}) {
    auto s = orlo::testhost::apply_overrides(nlohmann::json{{"admin_build", bad}}, cfg);
    ASSERT_FALSE(s) << bad;
    EXPECT_EQ(s.error(), "`admin_build` must be true or false");
  }
}

}  // namespace
