// Stored automations through their commands: what is kept, what is refused, and the run
// history.
#include "automations/automation_fixture.hpp"

namespace orlo::testing {
namespace {

using AutomationRecords = AutomationTest;

// Automations go in as JSON text through create_automation and update_automation and are read back
// through get_automations, so each check covers both the write and the read. Refused requests are
// checked by their message and by the store being unchanged. Where a test needs a row the commands
// would not write, such as an unreadable trigger or an odd enabled value, it is written by SQL.
// Most updates and toggles are judged by reading the automation again.
TEST_F(AutomationRecords, CreateKeepsTheAutomationAndListsNewestFirst) {
  EXPECT_EQ(call("get_automations").second, ordered_json::array());
  auto [good, first] = call("create_automation", {{"data", json{{"name", "Daily"},
                                                                 {"description", "d"},
                                                                 {"trigger", schedule("1", "days")},
                                                                 {"actions", {{{"type", "notification"}, {"config", nullptr}}}},
                                                                 {"site", "a.example"},
                                                                 {"id", "ignored"},
                                                                 {"run_count", 9}}
                                                               .dump()}});
  ASSERT_TRUE(good) << first.dump();
  std::vector<std::string> keys;
  // The answer keeps its keys in insertion order, so this list fixes their order as well as their
  // presence. The caller's id and run_count are not taken over, as the checks below show.
  for (const auto& [k, v] : first.items()) keys.push_back(k);
  EXPECT_EQ(keys, (std::vector<std::string>{"id", "name", "description", "trigger", "actions", "enabled", "site",
                                            "last_run", "run_count", "created_at"}));
  EXPECT_NE(first["id"], "ignored");
  // A plain json object sorts its keys, so the request carried config before type; the answer has
  // type first whatever order was sent.
  EXPECT_EQ(first["trigger"].dump(), R"({"type":"schedule","config":{"interval":"1","unit":"days"}})");
  EXPECT_EQ(first["actions"].dump(), R"([{"type":"notification","config":null}])");
  EXPECT_EQ(first["enabled"], true);
  EXPECT_EQ(first["last_run"], nullptr);
  EXPECT_EQ(first["run_count"], 0);
  EXPECT_TRUE(first["created_at"].get<std::string>().ends_with("+00:00"));

  // Name and actions are left out here: only the trigger is required, and missing actions are read
  // back as an empty list.
  const std::string second = create({{"trigger", {{"type", "event"}, {"config", {{"event", "new_lead"}}}}},
                                     {"enabled", false}});
  const std::string third = create({{"trigger", {{"type", "webhook"}, {"config", nullptr}}}, {"enabled", 0}});
  auto list = call("get_automations").second;
  ASSERT_EQ(list.size(), 3u);
  EXPECT_EQ(list[0]["id"], third);
  EXPECT_EQ(list[0]["enabled"], true) << "only the boolean false disables";
  EXPECT_EQ(list[0]["actions"], ordered_json::array());
  EXPECT_EQ(list[1]["id"], second);
  EXPECT_EQ(list[1]["enabled"], false);
  // The oldest automation comes last, and its listed form equals the creation's answer field for
  // field.
  EXPECT_EQ(list[2], first);
}

TEST_F(AutomationRecords, TriggersAndActionsThatCannotBeReadAreRefused) {
  const json good_trigger = schedule("1", "hours");
  struct Case {
    std::string name, data, error;
  };
  const std::string bad_trigger = "Invalid automation trigger: an object with a text `type` and a `config` is required";
  const std::string bad_actions =
      "Invalid automation actions: a list of objects, each with a text `type` and a `config`, is required";
  // In the case of one action without a type, the first action is valid, so a single bad entry
  // refuses the whole list. In the case where actions is not a list, the braces hold one pair that
  // starts with a text, which nlohmann::json builds as an object rather than an array.
  const std::vector<Case> cases = {
      {"no trigger", "{}", bad_trigger},
      {"trigger without config", R"({"trigger":{"type":"schedule"}})", bad_trigger},
      {"trigger type not text", R"({"trigger":{"type":1,"config":{}}})", bad_trigger},
      {"trigger a text", R"({"trigger":"schedule"})", bad_trigger},
      {"one action without type",
       json{{"trigger", good_trigger}, {"actions", {{{"type", "email"}, {"config", {}}}, {{"config", {}}}}}}.dump(),
       bad_actions},
      {"actions not a list", json{{"trigger", good_trigger}, {"actions", {{"type", "email"}}}}.dump(), bad_actions},
      {"data a list", "[]", "Automation data must be a JSON object"},
  };
  for (const auto& c : cases) {
    auto [good, value] = call("create_automation", {{"data", c.data}});
    EXPECT_FALSE(good) << c.name;
    EXPECT_EQ(value, c.error) << c.name;
  }
  // For text that does not parse only the refusal is fixed, not the wording.
  auto [good, value] = call("create_automation", {{"data", "{not json"}});
  EXPECT_FALSE(good);
  // Covers the refused requests above together: none of them left a row.
  EXPECT_EQ(count("automations"), 0);
}

TEST_F(AutomationRecords, UpdateChangesOnlyTheFieldsGiven) {
  const std::string id = create({{"name", "n"},
                                 {"trigger", schedule("2", "hours")},
                                 {"actions", {webhook_action("http://127.0.0.1:9/x")}},
                                 {"site", "s.example"}});
  auto before = stored(id);
  EXPECT_EQ(call("update_automation", {{"id", id}, {"data", R"({"name":"renamed"})"}}).second, nullptr);
  auto after = stored(id);
  EXPECT_EQ(after["name"], "renamed");
  // A field absent from the data keeps its stored value; it is not reset to a default.
  for (const char* key : {"description", "trigger", "actions", "site", "enabled", "created_at"})
    EXPECT_EQ(after[key], before[key]) << key;

  auto [good, error] = call("update_automation", {{"id", id}, {"data", R"({"trigger":"nope"})"}});
  EXPECT_FALSE(good);
  EXPECT_EQ(error, "Invalid automation trigger: an object with a text `type` and a `config` is required");
  // std::tie assigns to the names already bound above, since a second structured binding could not
  // reuse them in this scope.
  std::tie(good, error) = call("update_automation", {{"id", id}, {"data", R"({"name":5})"}});
  EXPECT_EQ(error, "Invalid automation field `name`: a text is required");
  // Compares the whole automation, so neither refused update may have changed part of it.
  EXPECT_EQ(stored(id), after);

  // An empty list given for actions replaces the old ones, but enabled is ignored in an update and
  // stays true; toggle_automation is what changes it.
  call("update_automation", {{"id", id}, {"data", json{{"actions", json::array()}, {"enabled", false}}.dump()}});
  EXPECT_EQ(stored(id)["actions"], json::array());
  EXPECT_EQ(stored(id)["enabled"], true);
  // An unknown id is no error for these three commands. They share one set of arguments, so toggle
  // and delete are handed a data value too.
  for (const char* cmd : {"update_automation", "toggle_automation", "delete_automation"})
    EXPECT_TRUE(call(cmd, {{"id", "missing"}, {"data", "{}"}}).first) << cmd;
}

TEST_F(AutomationRecords, ToggleDeleteAndTheRunHistory) {
  const std::string id = create({{"trigger", schedule("1", "hours")}});
  call("toggle_automation", {{"id", id}});
  EXPECT_EQ(stored(id)["enabled"], false);
  call("toggle_automation", {{"id", id}});
  EXPECT_EQ(stored(id)["enabled"], true);
  // Toggling a stored 2 must give true. A plain NOT would turn 2 into 0 and so disable the
  // automation.
  exec("UPDATE automations SET enabled = 2");
  call("toggle_automation", {{"id", id}});
  EXPECT_EQ(stored(id)["enabled"], true);

  // The minute is padded to two digits, so the text order of the times is also their time order,
  // from 00:00 for r0 to 00:59 for r59.
  for (int i = 0; i < 60; ++i)
    exec("INSERT INTO automation_runs (id, automation_id, started_at) VALUES ('r" + std::to_string(i) + "', '" + id +
         "', '2026-01-01T00:" + (i < 10 ? "0" : "") + std::to_string(i) + ":00+00:00')");
  auto runs = call("get_automation_runs", {{"automationId", id}}).second;
  // The history is newest first and capped at 50, so of the 60 rows the ten oldest drop out.
  ASSERT_EQ(runs.size(), 50u);
  // The inserts set only the id, the automation and the start, so status, result_json and the two
  // nulls here are what a row holds before its run ends.
  EXPECT_EQ(runs[0].dump(),
            R"({"id":"r59","automation_id":")" + id +
                R"(","started_at":"2026-01-01T00:59:00+00:00","completed_at":null,"status":"running","result_json":"{}","error":null})");
  call("delete_automation", {{"id", id}});
  EXPECT_EQ(call("get_automation_runs", {{"automationId", id}}).second, ordered_json::array());
  EXPECT_EQ(call("get_automations").second, ordered_json::array());
}

TEST_F(AutomationRecords, StoredTriggerThatCannotBeReadIsNeverAScheduleAndPoisonIsReported) {
  // Neither column holds JSON. The automation must still be listed, with a trigger type that is
  // not a schedule and with no actions.
  exec("INSERT INTO automations (id, name, trigger_data, actions_data, created_at) VALUES "
       "('a', 'broken', 'not json', 'not json either', '1')");
  auto a = stored("a");
  EXPECT_EQ(a["trigger"], json({{"type", "unreadable"}, {"config", json::object()}}));
  EXPECT_EQ(a["actions"], json::array());

  try {
    // The exception unwinds through the held guard, which leaves the lock poisoned. Catching the
    // exception does not undo that, so the commands below have to report it.
    auto guard = app_->state<DbState>().conn.lock();
    throw std::runtime_error("inside");
  } catch (const std::runtime_error&) {
  }
  // The arguments carry the id under both names because get_automation_runs reads automationId
  // while the others read id.
  for (const char* cmd : {"get_automations", "toggle_automation", "run_automation", "get_automation_runs"})
    EXPECT_EQ(call(cmd, {{"id", "a"}, {"automationId", "a"}}).second,
              "DB lock error: poisoned lock: another task failed inside")
        << cmd;
}

}  // namespace
}  // namespace orlo::testing
