// Records built member by member from the web service's answers, and the writers of the
// records that are only written.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "records/automations.hpp"
#include "records/business.hpp"
#include "records/clients.hpp"
#include "records/tasks.hpp"

namespace orlo::records {
namespace {

// Builds records from JSON in the shape of the web service's answers, and compares the text of the
// record writers with exact strings. The builders are lenient: an optional member of the wrong
// type gives its default, and lists leave out elements that cannot be used. An item or client
// without a usable required member gives no record, whereas a lead always becomes one. Where a
// parser exists for the written form, the text is also read back and compared with the record it
// came from.
TEST(RecordClientBuilder, CatalogItemRules) {
  struct Case {
    const char* name;
    const char* input;
    std::optional<ProductCatalogItem> want;
  };
  // What the builder gives when only slug and name are present. The values follow the declared
  // member order, so a new member in the middle of the record would shift them.
  const ProductCatalogItem bare{"s", "n", "", "#888", false, "", 0, ""};
  auto with_level = [&](std::int32_t level) {
    auto i = bare;
    i.tier_level = level;
    return i;
  };
  auto with_color = [&](std::string color) {
    auto i = bare;
    i.color = std::move(color);
    return i;
  };
  // An integer tier is cut to its low 32 bits, so 4294967297, which is 2^32+1, becomes 1. Beyond
  // the signed 64-bit range, or as the real 1.0, it counts as not given and stays 0. An empty
  // colour is a text and is kept, while the number 7 gives #888.
  const std::vector<Case> cases = {
      {"slug and name only", R"({"slug":"s","name":"n"})", bare},
      {"empty colour stays empty", R"({"slug":"s","name":"n","color":""})", with_color("")},
      {"numeric colour gives the default", R"({"slug":"s","name":"n","color":7})", bare},
      {"tier -1", R"({"slug":"s","name":"n","tier_level":-1})", with_level(-1)},
      {"tier 2^32+1 keeps the low bits", R"({"slug":"s","name":"n","tier_level":4294967297})", with_level(1)},
      {"tier 1.0", R"({"slug":"s","name":"n","tier_level":1.0})", bare},
      {"tier beyond 64 signed bits", R"({"slug":"s","name":"n","tier_level":9223372036854775808})", bare},
      {"subscribed as text", R"({"slug":"s","name":"n","subscribed":"yes"})", bare},
      {"name missing", R"({"slug":"s"})", std::nullopt},
      {"slug not a text", R"({"slug":1,"name":"n"})", std::nullopt},
      {"not an object", R"(["s","n"])", std::nullopt},
  };
  // Two empty optionals compare equal, so the rows without a wanted record check that the item is
  // refused.
  for (const auto& c : cases) EXPECT_EQ(catalog_item_from_json(json::parse(c.input)), c.want) << c.name;

  // The second element has no name and the third is no object. Both are left out and the rest move
  // up, so c is found at index 1.
  const json list = json::parse(R"([{"slug":"a","name":"A"},{"slug":"b"},5,{"slug":"c","name":"C"}])");
  auto catalog = product_catalog_from_json(&list);
  ASSERT_EQ(catalog.size(), 2u);
  EXPECT_EQ(catalog[1].slug, "c");
  // A null pointer stands for an absent list and gives an empty catalog.
  EXPECT_TRUE(product_catalog_from_json(nullptr).empty());
}

TEST(RecordClientBuilder, ClientAndSites) {
  auto bare = client_from_json(json::parse(R"({"client":{"id":"c1","name":"Acme","domain":"","slug":"acme"}})"));
  ASSERT_TRUE(bare);
  // An empty domain is replaced by the slug.
  EXPECT_EQ(bare->domain, "acme");
  // Plan and status get these values only when the member is missing; the next client has them as
  // empty texts and keeps them empty.
  EXPECT_EQ(bare->plan, "Unknown");
  EXPECT_EQ(bare->status, "healthy");
  EXPECT_TRUE(bare->products.empty() && bare->sites_by_product.empty() && bare->product_catalog.empty());

  auto full = client_from_json(json::parse(
      R"({"client":{"id":"c1","name":"A","domain":"a.com","slug":"x","plan":"","status":"","products":["p",1,"q"],)"
      R"("sites_by_product":{"bad":[{"domain":"d"}],"good":[{"domain":"g.com","name":"G"},7],"flat":"x"}}})"));
  ASSERT_TRUE(full);
  EXPECT_EQ(full->domain, "a.com");
  EXPECT_EQ(full->plan, "");
  EXPECT_EQ(full->status, "");
  EXPECT_EQ(full->products, (std::vector<std::string>{"p", "q"}));
  // The site under bad has no name, which leaves that product without a usable site, and it is
  // dropped. Under good the 7 is skipped and the valid site stays. The value of flat is not a
  // list, so that product is dropped as well.
  EXPECT_EQ(full->sites_by_product, (SitesByProduct{{"good", {Site{"g.com", "G"}}}}));

  // The members must sit inside a "client" object; the same members at the top level give no
  // record.
  EXPECT_FALSE(client_from_json(json::parse(R"({"id":"c1","name":"A"})")));
  EXPECT_FALSE(client_from_json(json::parse(R"({"client":{"id":3,"name":"A"}})")));
  EXPECT_FALSE(client_from_json(json::parse(R"({"client":"c1"})")));
  EXPECT_FALSE(client_from_json(json::parse("[]")));
  // With a domain of the wrong type and no slug to take its place, the domain ends up empty and
  // the client is still accepted.
  auto no_domain = client_from_json(json::parse(R"({"client":{"id":"c","name":"A","domain":5}})"));
  ASSERT_TRUE(no_domain);
  EXPECT_EQ(no_domain->domain, "");
}

TEST(RecordClientWriter, RoundTripsThroughTheCacheTexts) {
  Client c;
  c.id = "c1";
  c.name = "Ac\"me";
  c.domain = "a.com";
  c.plan = "Pro";
  c.products = {"web"};
  c.status = "healthy";
  // A product with an empty list of sites has to survive writing and reading, so shop must not
  // vanish from the text.
  c.sites_by_product = {{"web", {Site{"a.com", "A"}, Site{"b.com", ""}}}, {"shop", {}}};
  c.product_catalog = {ProductCatalogItem{"s", "S", "d", "#123", true, "Gold", -3, "u"}};

  EXPECT_EQ(*parse_sites_by_product(serialize_sites_by_product(c.sites_by_product)), c.sites_by_product);
  EXPECT_EQ(*parse_product_catalog(serialize_product_catalog(c.product_catalog)), c.product_catalog);
  // The exact text fixes the member order and the absence of blanks, which a comparison of records
  // alone would not notice.
  EXPECT_EQ(serialize_product_catalog(c.product_catalog),
            R"([{"slug":"s","name":"S","description":"d","color":"#123","subscribed":true,"tier_name":"Gold",)"
            R"("tier_level":-3,"pricing_url":"u"}])");
  EXPECT_EQ(serialize_sites_by_product({}), "{}");
  EXPECT_EQ(serialize_product_catalog({}), "[]");
  // The interface form keeps the declared member order.
  const ordered_json v = serialize_client(c);
  std::vector<std::string> keys;
  for (auto it = v.begin(); it != v.end(); ++it) keys.push_back(it.key());
  EXPECT_EQ(keys, (std::vector<std::string>{"id", "name", "domain", "plan", "products", "status", "sites_by_product",
                                            "product_catalog"}));
  EXPECT_EQ(*read_json<Client>(serialize_client_text(c)), c);
}

TEST(RecordBusinessBuilder, LeadAlertMetricActivity) {
  const Lead defaults;
  // The id is a number here, not a text, so it is left empty, yet the lead is still built.
  Lead ann = lead_from_json(json::parse(R"({"id":17,"name":"Ann"})"));
  EXPECT_EQ(ann.id, "");
  EXPECT_EQ(ann.name, "Ann");
  EXPECT_EQ(ann.source, "website");
  EXPECT_EQ(ann.status, "new");
  EXPECT_EQ(ann.product, "pipewise");
  EXPECT_EQ(ann.score, 0);
  EXPECT_EQ(ann.value, 0.0);
  // Even a value that is not an object gives a lead, one that holds only defaults.
  EXPECT_EQ(lead_from_json(json::parse("[1,2]")), defaults);

  struct ScoreCase {
    const char* name;
    const char* input;
    std::int32_t score;
    double value;
  };
  // A fraction is not rounded: 9.5 gives score 0. 4294967297 keeps its low 32 bits and gives 1,
  // while a number above the signed 64-bit range gives 0. The value member takes integers and
  // reals alike, but the text "12" is not converted.
  const std::vector<ScoreCase> scores = {
      {"fraction", R"({"score":9.5})", 0, 0},
      {"negative", R"({"score":-3})", -3, 0},
      {"wraps to low bits", R"({"score":4294967297})", 1, 0},
      {"above signed 64 bits", R"({"score":18446744073709551615})", 0, 0},
      {"value as text", R"({"value":"12"})", 0, 0},
      {"value integer", R"({"value":12})", 0, 12},
      {"value negative real", R"({"value":-2.5})", 0, -2.5},
  };
  for (const auto& c : scores) {
    const Lead l = lead_from_json(json::parse(c.input));
    EXPECT_EQ(l.score, c.score) << c.name;
    EXPECT_EQ(l.value, c.value) << c.name;
  }

  // Each list mixes usable and unusable elements: an alert whose product is null, a metric whose
  // value is a number instead of a text, and an activity with nothing but an id. The leads member
  // is an object where a list is expected.
  const json answer = json::parse(
      R"({"alerts":[{"severity":"high","message":"m","product":"p"},{"severity":"low","message":"m","product":null}],)"
      R"("metrics":[{"label":"l","value":42,"period":"d","product":"p"},{"label":"l","value":"42","change":"up","period":"d","product":"p"},)"
      R"({"label":"l","value":"1","change":-1.5,"period":"d","product":"p"}],)"
      R"("activity":[{"id":"a","product":"p","event_type":"e","summary":"s","occurred_at":"t"},{"id":"b"}],"leads":{}})");
  const auto alerts = alerts_from_json(answer, "alerts");
  ASSERT_EQ(alerts.size(), 1u);
  // The timestamp is optional: without one the alert is kept and the text is empty.
  EXPECT_EQ(alerts[0].timestamp, "");
  const auto metrics = metrics_from_json(answer, "metrics");
  ASSERT_EQ(metrics.size(), 2u);
  // This is the second metric of the answer, since the first was dropped. Its change is the text
  // "up", which only leaves the change unset; the metric itself stays.
  EXPECT_FALSE(metrics[0].change);
  EXPECT_EQ(metrics[1].change, -1.5);
  EXPECT_EQ(activity_from_json(answer, "activity").size(), 1u);
  EXPECT_TRUE(leads_from_json(answer, "leads").empty());
  // A list that is missing from the answer reads like an empty one.
  EXPECT_TRUE(alerts_from_json(answer, "missing").empty());
}

TEST(RecordAutomationWriter, AutomationAndRuns) {
  Automation a;
  a.id = "a1";
  a.name = "n";
  // The keys are given as b, a on purpose: the config is a generic value and is written sorted,
  // while the record's own members keep their declared order.
  a.trigger = {"schedule", json::parse(R"({"b":1,"a":0.5})")};
  // The null pointer becomes a JSON null, which is written as null and not left out.
  a.actions = {{"notify", nullptr}};
  a.run_count = 0;
  a.created_at = "c";
  EXPECT_EQ(serialize_automation(a),
            R"({"id":"a1","name":"n","description":"","trigger":{"type":"schedule","config":{"a":0.5,"b":1}},)"
            R"("actions":[{"type":"notify","config":null}],"enabled":true,"site":"","last_run":null,"run_count":0,)"
            R"("created_at":"c"})");
  // Reading back must restore the null config too, not just the type of the action.
  EXPECT_EQ(*parse_automation_actions(serialize_automation_actions(a.actions)), a.actions);
  EXPECT_EQ(*parse_automation_trigger(serialize_automation_trigger(a.trigger)), a.trigger);
  EXPECT_EQ(serialize_automation_actions({}), "[]");

  // result_json is a text that happens to hold JSON, so it is written as a quoted string with its
  // quotes escaped and not as a nested object.
  AutomationRun run{"r", "a1", "s", std::nullopt, "failed", "{\"ok\":false}", "boom"};
  EXPECT_EQ(serialize_automation_run(run),
            R"({"id":"r","automation_id":"a1","started_at":"s","completed_at":null,"status":"failed",)"
            R"("result_json":"{\"ok\":false}","error":"boom"})");
}

TEST(RecordTaskWriter, TasksWebhooksSamplesPlans) {
  // The two unset times at the end are written as null, while empty texts are written as "", so a
  // reader can tell them apart.
  BackgroundTask pending{"t", "T", "", "general", "p", "pending", 0, "", "", "", "c", std::nullopt, std::nullopt};
  EXPECT_EQ(serialize_background_task(pending),
            R"({"id":"t","title":"T","description":"","task_type":"general","prompt":"p","status":"pending",)"
            R"("progress":0,"progress_label":"","result_text":"","error_message":"","created_at":"c",)"
            R"("started_at":null,"completed_at":null})");
  BackgroundTask done = pending;
  done.progress = 100;
  done.completed_at = "e";
  EXPECT_NE(serialize_background_task(done).find(R"("progress":100,)"), std::string::npos);
  // The closing brace is part of the searched text, so this also requires completed_at to be the
  // last member.
  EXPECT_NE(serialize_background_task(done).find(R"("completed_at":"e"})"), std::string::npos);

  // The two empty braces are the events and the headers; the first is written as an empty list,
  // the second as an empty object.
  Webhook hook{"w", "n", "outgoing", "http://x", "s", {}, {}, true, "c", "u"};
  EXPECT_EQ(serialize_webhook(hook),
            R"({"id":"w","name":"n","direction":"outgoing","url":"http://x","secret":"s","events":[],"headers":{},)"
            R"("enabled":true,"created_at":"c","updated_at":"u"})");

  // A status code of 0 is written as a number, whereas the response body and completion time that
  // were never set become null.
  WebhookDelivery d{"d", "w", "test", "outgoing", "{}", "failed", 0, std::nullopt, 3, "c", std::nullopt};
  EXPECT_EQ(serialize_webhook_delivery(d),
            R"({"id":"d","webhook_id":"w","event":"test","direction":"outgoing","payload":"{}","status":"failed",)"
            R"("status_code":0,"response_body":null,"attempts":3,"created_at":"c","completed_at":null})");

  EXPECT_EQ(serialize_voice_samples({}), "[]");
  // The duration 3.0 keeps its decimal part, following the form for reals.
  EXPECT_EQ(serialize_voice_samples({{"v1", "a.wav", 2.5, "c"}, {"v2", "b.wav", 3.0, "c"}}),
            R"([{"id":"v1","filename":"a.wav","duration_secs":2.5,"created_at":"c"},)"
            R"({"id":"v2","filename":"b.wav","duration_secs":3.0,"created_at":"c"}])");

  Plan plan{"plan-1", "T", "G",
            {{"step-1", "a", "d", StepStatus::Done, "ok"}, {"step-2", "b", "", StepStatus::Skipped, std::nullopt}},
            PlanStatus::Paused, "c"};
  // Gives a generic value and not a text, so the keys come out sorted with created_at first,
  // unlike in the writers above.
  auto v = plan_to_json(plan);
  ASSERT_TRUE(v.ok());
  EXPECT_EQ(dump_compact(*v),
            R"({"created_at":"c","goal":"G","id":"plan-1","status":"paused","steps":[)"
            R"({"description":"d","id":"step-1","result":"ok","status":"done","title":"a"},)"
            R"({"description":"","id":"step-2","result":null,"status":"skipped","title":"b"}],"title":"T"})");
  // The status is written as a lower-case word, checked here for draft after paused above.
  plan.status = PlanStatus::Draft;
  EXPECT_EQ(plan_to_json(plan)->at("status"), "draft");

  // Both setters add their member to the object they are given, and their result only says whether
  // that worked.
  json lead = json::object();
  ASSERT_TRUE(json_set_score(lead, -5).ok());
  EXPECT_EQ(dump_compact(lead), R"({"score":-5})");
  json task = json::object();
  ASSERT_TRUE(json_set_progress(task, 0).ok());
  EXPECT_EQ(dump_compact(task), R"({"progress":0})");
  // An array cannot take a named member, so the setter reports an error for it.
  json not_object = json::array();
  EXPECT_FALSE(json_set_score(not_object, 1).ok());
}

}  // namespace
}  // namespace orlo::records
