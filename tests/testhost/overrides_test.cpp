// The test entry point's BuildConfig overrides: member names as keys, texts and whole
// milliseconds; anything else refused with the configuration left as it was.
#include "testhost/overrides.hpp"

#include <gtest/gtest.h>

#include <fstream>

#include "support/temp_dir.hpp"

namespace {

using json = nlohmann::json;
using namespace std::chrono_literals;

TEST(TesthostOverrides, AppliesTextsAndMilliseconds) {
  orlo::BuildConfig cfg;
  auto s = orlo::testhost::apply_overrides(
      json{{"service_origin", "http://127.0.0.1:4000"}, {"telemetry_flush_delay", 25}, {"http_timeout", 0}}, cfg);
  ASSERT_TRUE(s) << s.error();
  EXPECT_EQ(cfg.service_origin, "http://127.0.0.1:4000");
  EXPECT_EQ(cfg.telemetry_flush_delay, 25ms);
  EXPECT_EQ(cfg.http_timeout, 0ms);
  EXPECT_EQ(cfg.cdn_origin, orlo::BuildConfig{}.cdn_origin) << "members not named keep their value";
}

TEST(TesthostOverrides, RefusesUnknownKeysAndWrongTypes) {
  struct Case {
    json doc;
    std::string error;
  };
  const Case cases[] = {
      {json{{"service_origin", "http://127.0.0.1:4000"}, {"sevrice_origin", "x"}}, "unknown key `sevrice_origin`"},
      {json{{"service_origin", 4000}}, "`service_origin` must be a JSON string"},
      {json{{"telemetry_timeout", "10s"}}, "`telemetry_timeout` must be a whole number of milliseconds"},
      {json{{"telemetry_timeout", 2.5}}, "`telemetry_timeout` must be a whole number of milliseconds"},
      {json{{"telemetry_timeout", -1}}, "`telemetry_timeout` must be a whole number of milliseconds"},
      {json::array({"service_origin"}), "the overrides must be a JSON object"},
  };
  for (const auto& c : cases) {
    orlo::BuildConfig cfg;
    auto s = orlo::testhost::apply_overrides(c.doc, cfg);
    ASSERT_FALSE(s) << c.doc.dump();
    EXPECT_EQ(s.error(), c.error) << c.doc.dump();
    EXPECT_EQ(cfg.service_origin, orlo::BuildConfig{}.service_origin) << c.doc.dump() << ": changed on refusal";
  }
}

TEST(TesthostOverrides, ReadsAFile) {
  orlo::testing::TempDir dir;
  const auto good = dir.path() / "good.json", bad = dir.path() / "bad.json";
  std::ofstream(good) << R"({"store_save_delay": 5})";
  std::ofstream(bad) << R"({"store_save_delay": )";
  orlo::BuildConfig cfg;
  ASSERT_TRUE(orlo::testhost::apply_overrides_file(good, cfg));
  EXPECT_EQ(cfg.store_save_delay, 5ms);
  auto s = orlo::testhost::apply_overrides_file(bad, cfg);
  ASSERT_FALSE(s);
  EXPECT_EQ(s.error(), bad.string() + " is not JSON");
  EXPECT_FALSE(orlo::testhost::apply_overrides_file(dir.path() / "missing.json", cfg));
}

}  // namespace
