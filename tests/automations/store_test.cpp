// The automation row reader: what an unreadable stored text reads as, and which rows are left
// out of the list.
#include "automations/store.hpp"

#include <gtest/gtest.h>

#include "db/cache_fixture.hpp"

namespace orlo::automations {
namespace {

// Feeds the reader rows written directly in SQL, including texts that are not valid automations,
// and checks both the whole list and the loading of single rows. The list skips a row it cannot
// read, while loading that row by id gives an error.
class AutomationRows : public orlo::testing::CacheTest {};

TEST_F(AutomationRows, AnUnreadableTriggerIsNeverAScheduleAndBadRowsAreLeftOut) {
  // The creation dates fall from row to row, so the list, newest first, keeps this order and the
  // indexes used below follow from it.
  exec(R"sql(
    INSERT INTO automations (id, name, trigger_data, actions_data, enabled, created_at) VALUES
      ('empty', 'a', '{}', '[]', 1, '2024-01-05'),
      ('notjson', 'b', 'nope', '{"type":"x","config":{}}', 0, '2024-01-04'),
      ('good', 'c', '{"type":"event","config":{"event":"new_lead"}}',
       '[{"type":"notify","config":null}]', 2, '2024-01-03'),
      ('badenabled', 'd', '{}', '[]', 'yes', '2024-01-02'),
      ('sitelike', 'e', '{}', '[]', 1, '2024-01-01');
    UPDATE automations SET site = x'00' WHERE id = 'sitelike';
    UPDATE automations SET site = 'shop.test', last_run = '2024-02-01', run_count = 4 WHERE id = 'good';
  )sql");
  auto list = list_automations(conn_);
  ASSERT_TRUE(list.ok()) << list.error();
  std::vector<std::string> ids;
  for (const auto& a : *list) ids.push_back(a.id);
  // Only "badenabled" is missing: one bad row neither fails the list nor hides the row after it.
  EXPECT_EQ(ids, (std::vector<std::string>{"empty", "notjson", "good", "sitelike"}));

  // A trigger text that cannot be read runs only when asked to, never on a schedule.
  const AutomationTrigger unreadable{std::string(kUnreadableTriggerType), nlohmann::json::object()};
  // '{}' is valid JSON but names no type, and 'nope' is no JSON at all; both end as the same
  // trigger with an empty config.
  EXPECT_EQ((*list)[0].trigger, unreadable);
  EXPECT_EQ((*list)[1].trigger, unreadable);
  EXPECT_TRUE((*list)[1].actions.empty()) << "an object is not an action list";
  EXPECT_FALSE((*list)[1].enabled);
  const auto& good = (*list)[2];
  EXPECT_EQ(good.trigger.type, "event");
  // A null config does not cost the action its place in the list.
  ASSERT_EQ(good.actions.size(), 1u);
  EXPECT_EQ(good.actions[0].type, "notify");
  EXPECT_TRUE(good.enabled) << "any value but 0 enables";
  EXPECT_EQ(good.site, "shop.test");
  // The stamp comes back as the stored text, here a date without a time.
  EXPECT_EQ(good.last_run, std::optional<std::string>("2024-02-01"));
  EXPECT_EQ(good.run_count, 4);
  EXPECT_EQ((*list)[3].site, "") << "an unreadable site reads as empty";
  EXPECT_FALSE((*list)[3].last_run.has_value());

  auto one = load_automation(conn_, "notjson");
  ASSERT_TRUE(one) << one.error();
  EXPECT_EQ(one->trigger, unreadable);
  EXPECT_FALSE(load_automation(conn_, "badenabled")) << "a row that cannot be read is an error, not a default";
  EXPECT_EQ(load_automation(conn_, "missing").error(), "Query returned no rows");
}

}  // namespace
}  // namespace orlo::automations
