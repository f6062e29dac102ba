// The webhook registry through its commands: records in the cache, their JSON forms, the
// delivery log's listing and the event catalogue.
#include <regex>
#include <thread>

#include "webhooks/webhook_fixture.hpp"

namespace orlo::testing {
namespace {

using WebhookRegistry = WebhookTest;

TEST_F(WebhookRegistry, CreateAnswersTheNewWebhookAndListsNewestFirst) {
  EXPECT_EQ(ok("webhook_list"), ojson::array());
  auto first = create("outgoing", "https://example.com/a", {"lead.created"}, {{"X-Team", "ops"}}, "first");
  // The list is ordered by creation time, so the pause keeps the two webhooks from sharing one
  // timestamp, which would leave their order undecided.
  std::this_thread::sleep_for(std::chrono::milliseconds(5));
  auto second = create("incoming", "", json::array(), json::object(), "second");

  // `ojson` iterates in insertion order, so comparing the key vectors checks the order of the
  // members as well as their names. Plain `json` would sort them.
  std::vector<std::string> keys;
  for (const auto& [k, v] : first.items()) keys.push_back(k);
  EXPECT_EQ(keys, (std::vector<std::string>{"id", "name", "direction", "url", "secret", "events", "headers", "enabled",
                                            "created_at", "updated_at"}));
  const std::string id = first["id"], secret = first["secret"];
  // The pattern is that of a version 4 UUID: the third group opens with 4 and the fourth with 8,
  // 9, a or b.
  EXPECT_TRUE(std::regex_match(id, std::regex("[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}")));
  EXPECT_TRUE(std::regex_match(secret, std::regex("[0-9a-f]{32}")));
  // The secret has the same shape as an id without its hyphens, so this rules out one being
  // derived from the other.
  EXPECT_NE(secret, std::regex_replace(id, std::regex("-"), ""));
  EXPECT_EQ(first["events"], ojson::array({"lead.created"}));
  EXPECT_EQ(first["headers"], ojson({{"X-Team", "ops"}}));
  EXPECT_EQ(first["enabled"], true);
  EXPECT_EQ(first["created_at"], first["updated_at"]);

  auto list = ok("webhook_list");
  ASSERT_EQ(list.size(), 2u);
  EXPECT_EQ(list[0], second);
  EXPECT_EQ(list[1], first);
}

TEST_F(WebhookRegistry, MalformedStoredListsAndMapsAreEmptyAndUnmappableRowsAreLeftOut) {
  // The `created_at` values 3 to 0 fix the listing order as a, b, c, d. Row d has a blob that is
  // not valid UTF-8 for a name and must vanish without failing the whole listing, which leaves
  // three.
  exec("INSERT INTO webhooks (id, name, events, headers, created_at) VALUES "
       "('a', 'bad events', 'not json', '{\"k\":\"v\"}', '3'), ('b', 'bad headers', '[\"x\"]', '{\"k\":1}', '2'),"
       " ('c', 'mixed list', '[\"x\",2]', '[]', '1'), ('d', X'FF', '[]', '{}', '0')");
  auto list = ok("webhook_list");
  ASSERT_EQ(list.size(), 3u) << list.dump();
  // Each column falls back on its own: unreadable events become an empty list while the headers of
  // the same row survive.
  EXPECT_EQ(list[0]["events"], ojson::array());
  EXPECT_EQ(list[0]["headers"], ojson({{"k", "v"}}));
  EXPECT_EQ(list[1]["events"], ojson::array({"x"}));
  // One value that is not a string empties the whole map, and likewise the 2 in row c's list costs
  // it the "x" as well.
  EXPECT_EQ(list[1]["headers"], ojson::object());
  EXPECT_EQ(list[2]["events"], ojson::array());
  EXPECT_EQ(list[2]["headers"], ojson::object());
}

TEST_F(WebhookRegistry, UpdateToggleAndDeleteChangeOnlyWhatTheySay) {
  const std::string id = create("incoming")["id"];
  const std::string secret = ok("webhook_list")[0]["secret"];
  // Neither direction nor secret is passed here, and both must come through the update unchanged.
  EXPECT_EQ(ok("webhook_update", {{"id", id}, {"name", "renamed"}, {"url", "http://127.0.0.1:1/x"},
                                  {"events", {"a", "b"}}, {"headers", {{"H", "v"}}}}),
            nullptr);
  auto w = ok("webhook_list")[0];
  EXPECT_EQ(w["name"], "renamed");
  EXPECT_EQ(w["direction"], "incoming");
  EXPECT_EQ(w["secret"], secret);
  EXPECT_EQ(w["events"], ojson::array({"a", "b"}));
  EXPECT_EQ(w["headers"], ojson({{"H", "v"}}));

  ok("webhook_toggle", {{"id", id}});
  EXPECT_EQ(ok("webhook_list")[0]["enabled"], false);
  ok("webhook_toggle", {{"id", id}});
  EXPECT_EQ(ok("webhook_list")[0]["enabled"], true);
  // A stored 2 must end up enabled after the toggle. A plain logical NOT would turn it into 0 and
  // fail here.
  exec("UPDATE webhooks SET enabled = 2");
  ok("webhook_toggle", {{"id", id}});
  EXPECT_EQ(ok("webhook_list")[0]["enabled"], true);

  // An unknown id is answered with null, not an error, and the existing webhook stays.
  for (const char* cmd : {"webhook_toggle", "webhook_delete"}) EXPECT_EQ(ok(cmd, {{"id", "no-such-id"}}), nullptr);
  // The log needs a row before the delete, otherwise the empty log checked afterwards would prove
  // nothing.
  exec("INSERT INTO webhook_deliveries (id, webhook_id, event) VALUES ('d1', '" + id + "', 'x')");
  ok("webhook_delete", {{"id", id}});
  EXPECT_EQ(ok("webhook_list"), ojson::array());
  EXPECT_EQ(deliveries(id), ojson::array());
}

TEST_F(WebhookRegistry, DeliveryLogHonoursTheLimitAndKeepsPayloadsAsText) {
  const std::string id = create("outgoing")["id"];
  // Sixty rows exceed the default limit of 50. The seconds are padded because the times are stored
  // as text, where "5" would sort after "10".
  for (int i = 0; i < 60; ++i)
    exec("INSERT INTO webhook_deliveries (id, webhook_id, event, payload, created_at) VALUES ('d" +
         std::to_string(i) + "', '" + id + "', 'e', '{\"n\":" + std::to_string(i) + "}', '2026-01-01T00:00:" +
         (i < 10 ? "0" : "") + std::to_string(i) + "+00:00')");
  struct Case {
    json limit;
    std::size_t expected;
  };
  // A null limit stands for leaving the argument out, which gives 50 rows. Zero gives none, and -1
  // lifts the limit, so all 60 come back.
  for (const auto& c : std::vector<Case>{{nullptr, 50}, {0, 0}, {-1, 60}, {3, 3}}) {
    json args = {{"webhookId", id}};
    if (!c.limit.is_null()) args["limit"] = c.limit;
    EXPECT_EQ(ok("webhook_deliveries", args).size(), c.expected) << "limit " << c.limit;
  }
  auto newest = ok("webhook_deliveries", {{"webhookId", id}, {"limit", 1}})[0];
  EXPECT_EQ(newest["id"], "d59");
  // The payload stays a string holding JSON text; it is not parsed into an object.
  EXPECT_EQ(newest["payload"], "{\"n\":59}");
  // The inserts name no status, so "pending" is what a row shows before any attempt is recorded.
  EXPECT_EQ(newest["status"], "pending");
  EXPECT_EQ(newest["status_code"], nullptr);
  EXPECT_EQ(newest["response_body"], nullptr);
  EXPECT_EQ(newest["completed_at"], nullptr);
  EXPECT_EQ(ok("webhook_deliveries", {{"webhookId", "nobody"}}), ojson::array());
}

TEST_F(WebhookRegistry, EventCatalogueIsFixed) {
  auto events = ok("webhook_events");
  ASSERT_EQ(events.size(), 8u);
  // Comparing the dumped text also pins the member order, `event` before `description`.
  EXPECT_EQ(events[0].dump(), R"({"event":"sync.completed","description":"Background data sync completed"})");
  std::vector<std::string> names;
  for (const auto& e : events) names.push_back(e["event"]);
  EXPECT_EQ(names, (std::vector<std::string>{"sync.completed", "lead.created", "lead.status_changed", "alert.created",
                                             "automation.completed", "tool.executed", "approval.completed",
                                             "chat.message"}));
}

TEST_F(WebhookRegistry, ArgumentsOfTheWrongShapeAreRefusedByName) {
  // Everything but `headers` is present and valid, so the error can only be about that key.
  json base = {{"name", "n"}, {"direction", "outgoing"}, {"url", ""}, {"events", json::array()}};
  EXPECT_EQ(error("webhook_create", base), "invalid args `headers` for command `webhook_create`: command "
                                           "webhook_create missing required key headers");
  base["headers"] = {{"X", 1}};
  EXPECT_EQ(error("webhook_create", base),
            "invalid args `headers` for command `webhook_create`: invalid type: integer `1`, expected a string");
  // 70000 lies above 65535, the largest u16, so it is refused while the arguments are read and no
  // listener starts.
  EXPECT_EQ(error("webhook_start_listener", {{"port", 70000}}),
            "invalid args `port` for command `webhook_start_listener`: invalid value: integer `70000`, expected u16");
  // The refused creations must leave no row behind.
  EXPECT_EQ(ok("webhook_list"), ojson::array());
}

TEST_F(WebhookRegistry, PoisonedCacheLockIsReported) {
  auto& db = app_->state<DbState>();
  // The guard is destroyed while the exception unwinds the block, and that is what poisons the
  // lock; an ordinary release would leave it usable. The catch lets the test go on.
  try {
    auto guard = db.conn.lock();
    throw std::runtime_error("inside");
  } catch (const std::runtime_error&) {
  }
  // All three commands get the same arguments, though `webhook_list` needs no id, and each must
  // report the poisoned lock as an error.
  for (const char* cmd : {"webhook_list", "webhook_toggle", "webhook_test"})
    EXPECT_EQ(error(cmd, {{"id", "x"}}), "poisoned lock: another task failed inside") << cmd;
}

}  // namespace
}  // namespace orlo::testing
