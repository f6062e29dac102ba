// The list of loaded (pinned) packs in the settings store.
#include <gtest/gtest.h>

#include "skills/commands.hpp"
#include "skills/store.hpp"
#include "skills_fixture.hpp"

namespace orlo::skills {
namespace {

namespace fs = std::filesystem;
using json = nlohmann::json;

class LoadedPacks : public testing::SkillsTest {
 protected:
  // Looks the store up through app_ on each call, so it stays right after a test replaces app_.
  shell::Store& settings() { return **shell::open_store(*app_, "settings.json"); }
  // A refused call fails the test and yields null, which no expected list equals.
  json get() {
    auto r = call(cmd_skill_get_loaded_packs, "skill_get_loaded_packs");
    EXPECT_TRUE(r.ok()) << (r.ok() ? "" : r.error());
    return r.ok() ? *r : json();
  }
  Result<json> set(const json& ids) {
    return call(cmd_skill_set_loaded_packs, "skill_set_loaded_packs", {{"packIds", ids}});
  }
};

TEST_F(LoadedPacks, StoredFormsRead) {
  struct Case {
    const char* what;
    // nullopt means the key is not stored at all, unlike json(nullptr), which stores a null.
    std::optional<json> pinned;
    std::optional<json> legacy;
    json expected;
  };
  // The stored form is text that holds a JSON list. Once the pinned key exists, the earlier key is
  // ignored, even when the pinned value is empty or unreadable.
  const std::vector<Case> cases = {
      {"nothing stored", std::nullopt, std::nullopt, json::array()},
      {"only the earlier key", std::nullopt, json(R"(["seo-kit"])"), {"seo-kit"}},
      {"pinned wins", json(R"(["a","a"])"), json(R"(["b"])"), {"a", "a"}},
      {"pinned empty hides the earlier key", json("[]"), json(R"(["b"])"), json::array()},
      {"array stored directly", json{"a"}, std::nullopt, json::array()},
      {"text that is no list of texts", json(R"(["a",1])"), std::nullopt, json::array()},
      {"text that is no JSON", json("nope"), json(R"(["b"])"), json::array()},
      {"null", json(nullptr), json(R"(["b"])"), json::array()},
  };
  for (const auto& c : cases) {
    settings().clear();
    if (c.pinned) settings().set("pinned_skill_packs", *c.pinned);
    if (c.legacy) settings().set("loaded_skill_packs", *c.legacy);
    EXPECT_EQ(get(), c.expected) << c.what;
  }
}

TEST_F(LoadedPacks, SavedAsTextUnderThePinnedKeyOnly) {
  settings().set("loaded_skill_packs", R"(["old"])");
  EXPECT_EQ(get(), json{"old"});
  auto empty = set(json::array());
  ASSERT_TRUE(empty.ok()) << empty.error();
  EXPECT_TRUE(empty->is_null());
  EXPECT_EQ(get(), json::array());
  // Saving leaves the earlier key as it was; the pinned key now hides it.
  EXPECT_EQ(settings().get("loaded_skill_packs"), json(R"(["old"])"));

  // Exactly at the limit of 5. The repeated "a" and the id of a pack that does not exist are both
  // kept, in order.
  const json five = {"a", "b", "a", "deleted-pack", "e"};
  ASSERT_TRUE(set(five).ok());
  EXPECT_EQ(settings().get("pinned_skill_packs"), json(R"(["a","b","a","deleted-pack","e"])"));
  auto six = set({"a", "b", "c", "d", "e", "f"});
  ASSERT_FALSE(six.ok());
  EXPECT_EQ(six.error(), "Cannot load more than 5 skill packs at once");
  EXPECT_EQ(get(), five);

  // Writes the settings to disk first, so that the new app, on the same data folder, has them to
  // read.
  ASSERT_TRUE(shell::flush_all(*app_).ok());
  app_ = testing::make_app();
  EXPECT_EQ(get(), five);
}

}  // namespace
}  // namespace orlo::skills
