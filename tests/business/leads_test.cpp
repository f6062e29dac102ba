// The leads page's commands on a real cache: counts by status, leads added by hand (their
// fields, the client they are filed under, their survival of a sync), status changes.
#include <gtest/gtest.h>

#include <regex>

#include "account/account_fixture.hpp"
#include "account/full_sync.hpp"
#include "business/leads.hpp"

namespace orlo::testing {
namespace {

using ojson = nlohmann::ordered_json;

// Covers a lead from its creation to its place on the client's page: the statistics, the fields
// taken from a form, the client it is filed under and later status changes. Rows are inserted
// directly when a case needs fixed ids and dates, or made by create_lead, which answers the stored
// lead without its client, so client_of reads that from the table. create_lead needs a cached
// client, so one is added or synced first, except where the refusal is the point.
class Leads : public AccountTest {
 protected:
  void add_client(const std::string& id, const std::string& name) {
    exec("INSERT INTO clients (id, name) VALUES ('" + id + "', '" + name + "')");
  }
  // The texts are pasted into the statement, so they must not contain a single quote.
  void add_lead(const std::string& id, const std::string& client, const std::string& status, int score,
                double value, const std::string& created) {
    exec("INSERT INTO leads (id, client_id, status, score, value, created_at) VALUES ('" + id + "', '" + client +
         "', '" + status + "', " + std::to_string(score) + ", " + std::to_string(value) + ", '" + created + "')");
  }
  std::string client_of(const std::string& lead_id) {
    auto guard = app_->state<DbState>().conn.lock();
    auto st = (*guard)->prepare("SELECT client_id FROM leads WHERE id = ?1");
    EXPECT_TRUE(st && st->bind_text(1, lead_id));
    if (!st || !st->step().value_or(false)) return "<none>";
    return st->column_text(0);
  }
};

TEST(LeadStats, CountsSumsAndTruncatedMeans) {
  auto lead = [](std::string status, int score, double value) {
    records::Lead l;
    l.status = std::move(status);
    l.score = score;
    l.value = value;
    return l;
  };
  struct Case {
    const char* name;
    std::vector<records::Lead> leads;
    // Filled by position: total, new, contacted, qualified, won, lost, total value, average score.
    business::LeadStats want;
  };
  // The average is cut toward zero, not rounded: scores 1 and 2 give 1.5 and so 1, scores -3 and 0
  // give -1.5 and so -1, where flooring would give -2. No leads give all zeros instead of a
  // division by zero. Status names match by exact case, so New is not counted as new.
  const Case cases[] = {
      {"none", {}, {}},
      {"scores 1 and 2", {lead("new", 1, 1.5), lead("won", 2, 2.5)}, {2, 1, 0, 0, 1, 0, 4.0, 1}},
      {"scores -3 and 0 truncate toward zero", {lead("lost", -3, 0), lead("contacted", 0, 0)}, {2, 0, 1, 0, 0, 1, 0, -1}},
      {"unknown statuses count in the total only",
       {lead("New", 10, 1), lead("proposal", 20, 1), lead("qualified", 30, 1)},
       {3, 0, 0, 1, 0, 0, 3.0, 20}},
  };
  for (const auto& c : cases) EXPECT_EQ(business::lead_stats(c.leads), c.want) << c.name;
}

TEST_F(Leads, AClientsLeadsNewestFirstWithTheirStatistics) {
  // Inserted out of the expected order, so newest first can only come from the query. The c1 lead
  // would push the average of 10 and 20 from 15 to 43 if it leaked in.
  add_lead("old", "c0", "new", 10, 1.5, "2025-01-01");
  add_lead("recent", "c0", "won", 20, 2.5, "2025-03-01");
  add_lead("elsewhere", "c1", "new", 99, 100, "2025-02-01");
  auto [ok, page] = call("get_leads", {{"clientId", "c0"}});
  ASSERT_TRUE(ok) << page;
  ASSERT_EQ(page["leads"].size(), 2u);
  EXPECT_EQ(page["leads"][0]["id"], "recent");
  EXPECT_EQ(page["stats"].dump(),
            R"({"total":2,"new_count":1,"contacted":0,"qualified":0,"won":1,"lost":0,"total_value":4.0,"avg_score":15})");

  auto [none_ok, none] = call("get_leads", {{"clientId", "nobody"}});
  EXPECT_EQ(none.dump(),
            R"({"leads":[],"stats":{"total":0,"new_count":0,"contacted":0,"qualified":0,"won":0,"lost":0,"total_value":0.0,"avg_score":0}})");
}

TEST_F(Leads, AFormFillsTheFieldsItHoldsAndDefaultsTheRest) {
  add_client("c0", "Zed");
  struct Case {
    const char* name;
    std::string data;
    std::string want;  // the stored fields after the id, as the answer writes them
  };
  // Defaults apply per field. A missing source becomes manual, but an empty one is kept. A value
  // of the wrong type counts as not given, so 7.9 and the text 7 both give score 0. A status, id
  // or client_id in the form is ignored. 4294967297 is 2^32 + 1, so its low 32 bits are 1;
  // 18446744073709551615 does not fit a signed 64-bit integer and becomes 0.
  const Case cases[] = {
      {"not an object", "[]",
       R"("name":"","email":"","phone":"","company":"","source":"manual","status":"new","score":0,"value":0.0,"notes":"","product":"pipewise","site":"")"},
      {"every field",
       R"({"name":"Ada","email":"a@x","phone":"1","company":"Co","source":"fair","score":7,"value":12,"notes":"n","product":"seo","site":"a.example"})",
       R"("name":"Ada","email":"a@x","phone":"1","company":"Co","source":"fair","status":"new","score":7,"value":12.0,"notes":"n","product":"seo","site":"a.example")"},
      {"wrong types, a status, an empty source",
       R"({"name":5,"source":"","score":7.9,"value":"12","status":"won","id":"mine","client_id":"c9"})",
       R"("name":"","email":"","phone":"","company":"","source":"","status":"new","score":0,"value":0.0,"notes":"","product":"pipewise","site":"")"},
      {"a score as text", R"({"score":"7"})",
       R"("name":"","email":"","phone":"","company":"","source":"manual","status":"new","score":0,"value":0.0,"notes":"","product":"pipewise","site":"")"},
      {"a score past 32 bits keeps its low bits", R"({"score":4294967297})",
       R"("name":"","email":"","phone":"","company":"","source":"manual","status":"new","score":1,"value":0.0,"notes":"","product":"pipewise","site":"")"},
      {"a score past 64 bits is 0", R"({"score":18446744073709551615})",
       R"("name":"","email":"","phone":"","company":"","source":"manual","status":"new","score":0,"value":0.0,"notes":"","product":"pipewise","site":"")"},
  };
  // Group 2 is all the text between the id and the two times, compared as written, so field order
  // and number forms such as 12.0 count too.
  const std::regex shape(R"re(^\{"id":"([0-9a-f-]{36})",(.*),"created_at":"([^"]+)","updated_at":"([^"]+)"\}$)re");
  for (const auto& c : cases) {
    auto [ok, lead] = call("create_lead", {{"data", c.data}});
    ASSERT_TRUE(ok) << c.name << ": " << lead;
    std::smatch m;
    const std::string text = lead.dump();
    ASSERT_TRUE(std::regex_match(text, m, shape)) << c.name << ": " << text;
    EXPECT_EQ(m[2].str(), c.want) << c.name;
    EXPECT_TRUE(m[3].str().ends_with("+00:00")) << m[3];
    // The stored row is what was answered.
    auto [listed, page] = call("get_leads", {{"clientId", "c0"}});
    // Leads of earlier cases stay under c0, so the row is found by id; without the flag, a missing
    // row would skip the checks unnoticed.
    bool stored = false;
    for (auto& l : page["leads"])
      if (l["id"] == m[1].str()) {
        stored = true;
        EXPECT_EQ(l["name"], lead["name"]) << c.name;
        EXPECT_EQ(l["score"], lead["score"]) << c.name;
        EXPECT_EQ(l["source"], lead["source"]) << c.name;
      }
    EXPECT_TRUE(stored) << c.name;
  }

  auto [bad, error] = call("create_lead", {{"data", "{not json"}});
  EXPECT_FALSE(bad);
  // One row per case: text that does not parse stores nothing, while [] parses and is accepted as
  // an empty form.
  EXPECT_EQ(count("leads"), static_cast<long long>(std::size(cases)));
}

TEST_F(Leads, ANewLeadIsFiledUnderTheChosenOrActiveClient) {
  auto create = [&](json args) {
    args["data"] = R"({"name":"x"})";
    auto [ok, lead] = call("create_lead", args);
    EXPECT_TRUE(ok) << lead;
    return ok ? client_of(lead["id"].get<std::string>()) : std::string("<failed>");
  };
  // No client cached, or an empty choice with none cached: refused, nothing stored.
  for (json args : {json::object(), json{{"clientId", ""}}}) {
    args["data"] = R"({"name":"x"})";
    auto [ok, error] = call("create_lead", args);
    EXPECT_FALSE(ok) << args;
    EXPECT_EQ(error, business::kNoClientForLead) << args;
  }
  EXPECT_EQ(count("leads"), 0);

  add_client("c-b", "Bravo");
  add_client("c-a", "Alpha");
  add_client("c-c", "Charlie");
  EXPECT_EQ(create(json::object()), "c-a");  // first by name
  // A clientId in the call goes before the active client, which goes before the first by name.
  ASSERT_TRUE(db::set_setting(*app_, "active_client_id", "c-c"));
  EXPECT_EQ(create(json::object()), "c-c");
  EXPECT_EQ(create({{"clientId", "c-b"}}), "c-b");
  ASSERT_TRUE(db::set_setting(*app_, "active_client_id", "gone"));  // a client no longer cached
  EXPECT_EQ(create(json::object()), "c-a");

  const auto before = count("leads");
  // A stale active client is passed over, but an unknown client named in the call is refused and
  // nothing is stored.
  auto [ok, error] = call("create_lead", {{"data", "{}"}, {"clientId", "gone"}});
  EXPECT_FALSE(ok);
  EXPECT_EQ(error, "Client not found: Query returned no rows");
  EXPECT_EQ(count("leads"), before);
}

TEST_F(Leads, ALeadMadeHereSurvivesTheNextSync) {
  service_.serve_business(1);
  store_session();
  ASSERT_TRUE(account::run_full_sync(*app_));
  auto [ok, lead] = call("create_lead", {{"data", R"({"name":"Walk-in"})"}, {"clientId", "c0"}});
  ASSERT_TRUE(ok) << lead;
  ASSERT_TRUE(account::run_full_sync(*app_));
  auto [listed, page] = call("get_leads", {{"clientId", "c0"}});
  // Seven leads come from the sync and one was added here; the second sync must neither drop it
  // nor double the others.
  EXPECT_EQ(page["stats"]["total"], 8);
  EXPECT_EQ(client_of(lead["id"].get<std::string>()), "c0");
}

TEST_F(Leads, StatusChangesTakeAnyTextAndIgnoreUnknownIds) {
  add_lead("l1", "c0", "new", 0, 0, "2025-01-01");
  for (std::string status : {"contacted", ""}) {
    auto [ok, answer] = call("update_lead_status", {{"leadId", "l1"}, {"status", status}});
    EXPECT_TRUE(ok) << answer;
    EXPECT_TRUE(answer.is_null());
    EXPECT_EQ(count("leads", "id = 'l1' AND status = '" + status + "'"), 1) << status;
  }
  auto [ok, answer] = call("update_lead_status", {{"leadId", "nobody"}, {"status", "won"}});
  EXPECT_TRUE(ok) << answer;
  // An unknown id matches no row and still succeeds, so the caller cannot tell it from a real
  // change; the count shows that l1 was left alone.
  EXPECT_EQ(count("leads", "status = 'won'"), 0);
}

}  // namespace
}  // namespace orlo::testing
