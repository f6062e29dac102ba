// The console's actions on the services, and the cache entries each one brings up to date.
#include <gtest/gtest.h>

#include "admin/admin_fixture.hpp"
#include "support/time_scale.hpp"

namespace orlo::testing {
namespace {

// Each test seeds cache text with `put`, runs a console command through `call`, then checks the
// command's answer, the requests the HTTP fake recorded and the exact text left in the cache. The
// fixture has already pointed the console at the fake and shortened its time-outs. A scripted
// answer stays in force until the test ends, so the failing answers are scripted after the steps
// that need the fake's normal behaviour.
class AdminActions : public AdminTest {};

TEST_F(AdminActions, DeletingAConversationEditsTheListAndDropsItsDetail) {
  // Only objects whose id is the string "7" match. Both duplicates go, while the object with the
  // number 7 and the bare string "7" stay.
  put("conversations:list", R"([{"id":"7"},{"id":7},"7",{"id":"8","t":"x"},{"id":"7"}])");
  put("conversations:detail:7", "{}");
  put("conversations:detail:8", "{}");
  auto [ok, answer] = call("admin_delete_conversation", {{"id", "7"}});
  ASSERT_TRUE(ok) << answer;
  EXPECT_TRUE(answer.is_null());
  EXPECT_EQ(admin_.requests_to("DELETE", "/conversations/7/").size(), 1u);
  EXPECT_EQ(cached("conversations:list"), R"([{"id":7},"7",{"id":"8","t":"x"}])");
  EXPECT_EQ(cached("conversations:detail:7"), "<none>");
  EXPECT_EQ(cached("conversations:detail:8"), "{}");

  // An id not in the list: the list is written back unchanged, the detail still dropped.
  put("conversations:detail:9", "{}");
  ASSERT_TRUE(call("admin_delete_conversation", {{"id", "9"}}).first);
  EXPECT_EQ(cached("conversations:list"), R"([{"id":7},"7",{"id":"8","t":"x"}])");
  EXPECT_EQ(cached("conversations:detail:9"), "<none>");

  // The service refuses: the cache keeps its copy.
  admin_.script("DELETE", "/conversations/8/", {.status = 500, .body = ""});
  auto [refused, error] = call("admin_delete_conversation", {{"id", "8"}});
  EXPECT_FALSE(refused);
  EXPECT_EQ(error, "The admin service refused the request (details: 500 Internal Server Error)");
  EXPECT_EQ(cached("conversations:detail:8"), "{}");
  // The list must keep its entry too, so neither cache entry may be edited before the service has
  // accepted the delete.
  EXPECT_NE(cached("conversations:list").find("\"8\""), std::string::npos);
}

// The fake answers 204 to a DELETE for any memory id, so each case turns only on the shape of the
// cached text. Text without a usable list must come back byte for byte, and the command still
// succeeds.
TEST_F(AdminActions, DeletingAMemoryEditsOnlyAListItFinds) {
  struct Case {
    const char* name;
    std::string stored, after;
  };
  const Case cases[] = {
      {"an array", R"([{"id":"m1"},{"id":"m2"}])", R"([{"id":"m2"}])"},
      {"an object with other members", R"({"memories":[{"id":"m1"},{"id":1}],"total":2})",
       R"({"memories":[{"id":1}],"total":2})"},
      {"an object without the list", R"({"items":[{"id":"m1"}]})", R"({"items":[{"id":"m1"}]})"},
      {"a list member that is no array", R"({"memories":{"id":"m1"}})", R"({"memories":{"id":"m1"}})"},
      {"not JSON", "broken", "broken"},
  };
  for (const auto& c : cases) {
    put("memory:all", c.stored);
    auto [ok, answer] = call("admin_delete_memory", {{"id", "m1"}});
    ASSERT_TRUE(ok) << c.name << ": " << answer;
    EXPECT_EQ(cached("memory:all"), c.after) << c.name;
  }
  // One request per case: the delete is sent even when the cached text cannot be edited.
  EXPECT_EQ(admin_.requests_to("DELETE", "/memory/m1/").size(), std::size(cases));
}

TEST_F(AdminActions, AddingAMemoryRefreshesTheListingUnlessItFails) {
  put("memory:all", "[]");
  ASSERT_TRUE(call("admin_add_memory", {{"content", "likes tea"}, {"category", "prefs"}}).first);
  auto posted = admin_.requests_to("POST", "/memory/");
  ASSERT_EQ(posted.size(), 1u);
  EXPECT_EQ(json::parse(posted[0].body), json({{"content", "likes tea"}, {"category", "prefs"}}));
  EXPECT_EQ(posted[0].headers["content-type"], "application/json");
  // The fake numbers its first memory m1, and the JSON library writes object keys in sorted order,
  // hence category, content, id.
  EXPECT_EQ(cached("memory:all"), R"([{"category":"prefs","content":"likes tea","id":"m1"}])");

  auto [found_ok, found] = call("admin_search_memories", {{"query", "tea"}});
  ASSERT_TRUE(found_ok) << found;
  EXPECT_EQ(found["results"].size(), 1u);

  // Only the re-read fails here. The POST still stores the memory, so the command succeeds and the
  // cache keeps the older listing with one entry.
  admin_.script("GET", "/memory/", {.status = 503, .body = ""});
  auto [ok, answer] = call("admin_add_memory", {{"content", "second"}, {"category", "prefs"}});
  EXPECT_TRUE(ok) << answer;
  EXPECT_EQ(cached("memory:all"), R"([{"category":"prefs","content":"likes tea","id":"m1"}])");

  admin_.script("POST", "/memory/", {.status = 400, .body = ""});
  auto [bad, error] = call("admin_add_memory", {{"content", "third"}, {"category", "prefs"}});
  EXPECT_FALSE(bad);
  EXPECT_EQ(error, "The admin service refused the request (details: 400 Bad Request)");
}

TEST_F(AdminActions, ToolsRunWithTheirParametersAsTheBody) {
  // The slash and question mark of "re/index?" must arrive as %2F and %3F. The fake compares the
  // raw target, so an unescaped name would miss this script and get 404.
  admin_.script("POST", "/tools/re%2Findex%3F/execute/", {.status = 200, .body = R"({"ran":true})"});
  for (json params : {json(nullptr), json::array({1, 2}), json({{"deep", true}})}) {
    auto [ok, answer] = call("admin_execute_tool", {{"name", "re/index?"}, {"params", params}});
    ASSERT_TRUE(ok) << answer;
    EXPECT_EQ(answer["ran"], true);
    // Null parameters must be sent as the JSON text null, because parsing an empty body would
    // throw.
    EXPECT_EQ(json::parse(admin_.requests().back().body), params);
  }
  const auto before = admin_.requests().size();
  // Escaping cannot help with these names: dots need no escaping, "." and ".." are path steps in a
  // URL, and an empty id leaves no segment at all.
  for (auto [cmd, args] : std::vector<std::pair<std::string, json>>{
           {"admin_execute_tool", {{"name", ".."}, {"params", json::object()}}},
           {"admin_delete_memory", {{"id", "."}}},
           {"admin_delete_conversation", {{"id", ""}}},
           {"admin_refresh_intelligence", {{"toolKey", ".."}}}}) {
    auto [ok, error] = call(cmd, args);
    EXPECT_FALSE(ok) << cmd;
    EXPECT_NE(error.get<std::string>().find("cannot be a path segment"), std::string::npos) << cmd << error;
  }
  // An unchanged count shows that the names were rejected before the administration fake was
  // contacted.
  EXPECT_EQ(admin_.requests().size(), before);
}

TEST_F(AdminActions, AServiceCheckIsAnyAnswerBelow500) {
  admin_.script("GET", "/missing", {.status = 404, .body = ""});
  admin_.script("GET", "/down", {.status = 503, .body = ""});
  // The answer comes after 1000 ms but the fixture's check time-out is 300 ms, so this 200 counts
  // as down.
  admin_.script("GET", "/slow", {.status = 200, .body = "", .delay = std::chrono::milliseconds(1000)});
  struct Case {
    std::string url;
    bool want;
  };
  const Case cases[] = {
      {admin_.api_url() + "/missing", true}, {admin_.api_url() + "/down", false},
      {admin_.api_url() + "/slow", false},   {refused_origin(), false},
      {"no url at all", false},              {"file:///etc/hostname", false},
  };
  // With a token stored, the missing authorization header checked at the end shows that it was
  // held back, not that there was none to send.
  ASSERT_TRUE(db::keystore_set(account::kAccessTokenEntry, "tok"));
  for (const auto& c : cases) {
    const auto start = std::chrono::steady_clock::now();
    auto [ok, answer] = call("admin_check_service", {{"url", c.url}});
    // An unreachable or unusable address is a successful command answering false, not an error.
    ASSERT_TRUE(ok) << c.url;
    EXPECT_EQ(answer, c.want) << c.url;
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(900) * kTimeScale) << c.url;
  }
  for (auto& r : admin_.requests()) EXPECT_EQ(r.headers.count("authorization"), 0u) << r.target;
}

}  // namespace
}  // namespace orlo::testing
