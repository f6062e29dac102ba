// The administration sync and the cache commands against the two service fakes: what a run
// stores, how failing services are reported, and how the cache is read back.
#include <gtest/gtest.h>

#include <array>
#include <regex>
#include <thread>

#include "admin/admin_fixture.hpp"
#include "admin/cache.hpp"
#include "admin/sync.hpp"
#include "support/log_capture.hpp"

namespace orlo::testing {
namespace {

// Runs the sync and cache commands end to end and compares the cached text, the recorded requests,
// the last-sync status and the completion events. A full run makes four administration requests
// (tools, memory, conversations, health), one more for each conversation with a text id, and 30
// report requests; the counts in these tests are built from those numbers. Tools are read first,
// conversation details come before the reports, and health comes after them. Service failures are
// counted and the run goes on, while a failed cache write ends it.
class AdminSync : public AdminTest {};

TEST_F(AdminSync, ARunFillsEveryEntryAndIsRecorded) {
  // The list is wrapped in an object here, and the first id holds characters that have a meaning
  // in a URL.
  admin_.set_conversations({{"conversations", {{{"id", "a/b?c"}}, {{"id", "d"}}}}, {"total", 2}});
  auto [before_ok, before] = call("admin_get_sync_status");
  EXPECT_EQ(before, nlohmann::ordered_json::parse(R"({"last_sync":null})"));

  LogCapture log("admin");
  auto [ok, answer] = call("admin_sync_now");
  ASSERT_TRUE(ok) << answer;
  EXPECT_TRUE(answer.is_null());

  EXPECT_EQ(cached("tools:registry"), R"({"tools":[{"name":"reindex"}]})");
  EXPECT_EQ(cached("memory:all"), "[]");
  // Only the inner array is stored; the wrapper and its "total" are dropped.
  EXPECT_EQ(cached("conversations:list"), R"([{"id":"a/b?c"},{"id":"d"}])");
  // The cache key keeps the raw id while the request uses the encoded one. The encoded id in the
  // stored text is the fake echoing the path segment it received.
  EXPECT_EQ(cached("conversations:detail:a/b?c"), R"({"id":"a%2Fb%3Fc","messages":["hello"]})");
  EXPECT_EQ(cached("system:health"), R"({"status":"ok"})");
  EXPECT_EQ(admin_.requests_to("GET", "/conversations/a%2Fb%3Fc/").size(), 1u);
  // This must stop the test on failure, because the first element is read next.
  ASSERT_EQ(intel_.requests().size(), 30u);
  EXPECT_EQ(intel_.requests()[0].target, "/orlo/tools/intelligence.executive_dashboard/execute");
  EXPECT_EQ(intel_.requests()[0].body, "{}");
  // The fake answers {"data": {"report": key}}, and only the value of "data" reaches the cache.
  EXPECT_EQ(cached("intel:intelligence.onboarding"), R"({"report":"intelligence.onboarding"})");
  EXPECT_NE(log.all().find("Admin synced 2 conversations"), std::string::npos) << log.all();

  auto [status_ok, status] = call("admin_get_sync_status");
  // The status gives the time without an offset, whereas the event's timestamp carries "+00:00".
  EXPECT_TRUE(std::regex_match(status["last_sync"].get<std::string>(),
                               std::regex(R"(\d{4}-\d\d-\d\d \d\d:\d\d:\d\d)")))
      << status;
  auto done = events_->events();
  ASSERT_FALSE(done.empty());
  EXPECT_EQ(done.back().name, "admin-sync-complete");
  EXPECT_TRUE(done.back().payload["timestamp"].get<std::string>().ends_with("+00:00"));

  // The batch of the reports, in key order.
  auto [batch_ok, batch] = call("admin_get_cached_batch", {{"prefix", "intel:"}});
  ASSERT_EQ(batch.size(), 30u);
  // The batch is sorted by key, not by request order: the executive dashboard was requested first,
  // yet the action items lead here.
  EXPECT_EQ(batch[0]["key"], "intel:intelligence.action_items");
  std::vector<std::string> members;
  for (auto& [k, v] : batch[0].items()) members.push_back(k);
  // The order of the members is part of the check; JSON with sorted members would give data, key,
  // updated_at.
  EXPECT_EQ(members, (std::vector<std::string>{"key", "data", "updated_at"}));
}

TEST_F(AdminSync, ConversationListsAndReportValuesAreReadByShape) {
  struct Listing {
    const char* name;
    json answer;
    std::string stored;
    std::size_t details;
  };
  // An array is stored whole, odd elements included, but a detail is fetched only for a text id:
  // of the three elements only "x" qualifies, not the missing id or the number 7. Any other shape
  // without the list is stored as an empty one.
  const Listing listings[] = {
      {"an array with odd elements", json::parse(R"([{"id":"x"},{"title":"no id"},{"id":7}])"),
       R"([{"id":"x"},{"title":"no id"},{"id":7}])", 1},
      {"an object without the list", json::parse(R"({"items":[]})"), "[]", 0},
      {"a string", "conversations", "[]", 0},
  };
  for (const auto& l : listings) {
    admin_.set_conversations(l.answer);
    const auto before = admin_.requests().size();
    call("admin_sync_now");
    EXPECT_EQ(cached("conversations:list"), l.stored) << l.name;
    // Four requests are made whatever the list holds, so the first listing gives 4 + 1 = 5 and the
    // other two give 4.
    EXPECT_EQ(admin_.requests().size() - before, 4 + l.details) << l.name;
  }

  struct Report {
    const char* name;
    std::string answer;
    std::string stored;
  };
  // "data" wins by being present, even when it is null; then comes "output", and without either
  // the whole answer is kept. Text in "output" is parsed if it is JSON, so "{\"a\":1}" becomes an
  // object, and otherwise stays a JSON string.
  const Report reports[] = {
      {"data wins, null included", R"({"data":null,"output":"{\"a\":1}"})", "null"},
      {"output holding JSON text", R"({"output":"{\"a\":1}"})", R"({"a":1})"},
      {"output text that is not JSON", R"({"output":"plain words"})", R"("plain words")"},
      {"output as a number", R"({"output":5})", "5"},
      {"output as an object", R"({"output":{"b":[1]}})", R"({"b":[1]})"},
      {"neither member", R"({"rows":[1]})", R"({"rows":[1]})"},
      {"an array", "[1,2]", "[1,2]"},
  };
  for (const auto& r : reports) {
    intel_.script("intelligence.revenue", {.status = 200, .body = r.answer});
    call("admin_sync_now");
    EXPECT_EQ(cached("intel:intelligence.revenue"), r.stored) << r.name;
    // Refreshing a single report must read the answer by the same shapes as the full run, so its
    // result is compared with the same text.
    auto [ok, refreshed] = call("admin_refresh_intelligence", {{"toolKey", "intelligence.revenue"}});
    ASSERT_TRUE(ok) << r.name << ": " << refreshed;
    EXPECT_EQ(refreshed.dump(), r.stored) << r.name;
  }
}

TEST_F(AdminSync, FailingServicesAreReportedAndKeepTheirEntries) {
  // A complete run first fills the cache, so that the later checks can tell a kept entry from one
  // that was never written.
  ASSERT_TRUE(call("admin_sync_now").first);
  const std::string earlier_detail = cached("conversations:detail:b");

  // The intelligence service is down and one detail fails: the rest is stored, and the
  // command says what failed.
  ASSERT_TRUE(db::set_setting(*app_, "fastapi_url", refused_origin()));
  admin_.script("GET", "/conversations/b/", {.status = 500, .body = ""});
  admin_.script("GET", "/tools/", {.status = 200, .body = R"({"tools":[]})"});
  const auto events_before = events_->count("admin-sync-complete");
  auto [partial_ok, partial] = call("admin_sync_now");
  EXPECT_FALSE(partial_ok);
  // The total is 4 lists and health, 2 details and 30 reports, which makes 36; the 30 reports and
  // the detail of "b" fail, which makes 31. The detail is named first because details are read
  // before reports.
  EXPECT_TRUE(partial.get<std::string>().starts_with(
      "Admin sync incomplete: 31 of 36 requests failed (first: Admin conversation b sync failed: The admin service "
      "refused the request (details: 500 Internal Server Error))"))
      << partial;
  // The tools answer was changed before this run, so the new text proves that a partly failed run
  // still stores what it could read.
  EXPECT_EQ(cached("tools:registry"), R"({"tools":[]})");
  EXPECT_EQ(cached("conversations:detail:b"), earlier_detail);
  EXPECT_EQ(cached("intel:intelligence.revenue"), R"({"report":"intelligence.revenue"})");
  // A partial run still sends the completion event, even though the command itself answers with an
  // error.
  EXPECT_EQ(events_->count("admin-sync-complete"), events_before + 1);

  // Nothing answers: no sync is recorded and no event sent.
  exec("DELETE FROM sync_meta");
  ASSERT_TRUE(call("admin_set_api_url", {{"url", refused_origin()}}).first);
  auto [none_ok, none] = call("admin_sync_now");
  EXPECT_FALSE(none_ok);
  // The total falls from 36 to 34 because the conversation list could not be read, so there were
  // no ids to fetch details for.
  EXPECT_TRUE(none.get<std::string>().starts_with("Admin sync failed: 34 of 34 requests failed (first: Admin tools "
                                                  "sync failed: The admin service did not answer: "))
      << none;
  EXPECT_EQ(events_->count("admin-sync-complete"), events_before + 1);
  EXPECT_EQ(call("admin_get_sync_status").second["last_sync"], nullptr);
}

TEST_F(AdminSync, OneListIsReadAgainAloneAndItsFailureIsSaid) {
  struct Case {
    const char* list;
    const char* path;
    const char* key;
    const char* fresh;
  };
  const Case cases[] = {
      {"tools", "/tools/", "tools:registry", R"({"tools":[{"name":"a"},{"name":"b"}]})"},
      {"memory", "/memory/", "memory:all", R"([{"content":"x","id":"m1"}])"},
      {"conversations", "/conversations/", "conversations:list", R"([{"id":"n"}])"},
  };
  // The full run gives the status a recorded time, which the single-list reads below must leave
  // unchanged.
  ASSERT_TRUE(call("admin_sync_now").first);
  const auto last_sync = call("admin_get_sync_status").second;
  const auto intel_before = intel_.requests().size();
  const auto events_before = events_->count("admin-sync-complete");
  for (const Case& c : cases) {
    admin_.script("GET", c.path, {.status = 200, .body = c.fresh});
    const auto before = admin_.requests().size();
    auto [ok, answer] = call("admin_sync_now", {{"list", c.list}});
    ASSERT_TRUE(ok) << c.list << ": " << answer;
    EXPECT_EQ(cached(c.key), c.fresh) << c.list;
    // Only that list (and a conversation's messages) was asked for.
    EXPECT_EQ(admin_.requests().size() - before, std::string(c.list) == "conversations" ? 2u : 1u) << c.list;

    // The same path now fails, right after a good read, so the cached text must still be the one
    // stored a moment ago.
    admin_.script("GET", c.path, {.status = 503, .body = ""});
    auto [failed_ok, error] = call("admin_sync_now", {{"list", c.list}});
    EXPECT_FALSE(failed_ok) << c.list;
    EXPECT_TRUE(error.get<std::string>().ends_with("sync failed: The admin service refused the request (details: 503 Service Unavailable)")) << error;
    EXPECT_EQ(cached(c.key), c.fresh) << c.list << ": the last good list stays";
  }
  // A list's read is no sync of the console: none recorded, no event, no reports asked for.
  EXPECT_EQ(intel_.requests().size(), intel_before);
  EXPECT_EQ(events_->count("admin-sync-complete"), events_before);
  EXPECT_EQ(call("admin_get_sync_status").second, last_sync);
  // Health is read by a full run but is not one of the lists that can be asked for alone.
  auto [unknown_ok, unknown] = call("admin_sync_now", {{"list", "health"}});
  EXPECT_FALSE(unknown_ok);
  EXPECT_EQ(unknown, "unknown list `health`: expected tools, memory or conversations");
}

TEST_F(AdminSync, AFailedCacheWriteStopsTheRun) {
  // The trigger makes SQLite reject the insert of a single cache key, and its message is expected
  // back unchanged as the command's error.
  exec("CREATE TRIGGER no_intel BEFORE INSERT ON admin_cache WHEN NEW.cache_key = 'intel:intelligence.revenue' "
       "BEGIN SELECT RAISE(ABORT, 'disk is full'); END");
  auto [ok, error] = call("admin_sync_now");
  EXPECT_FALSE(ok);
  EXPECT_EQ(error, "disk is full");
  // Each report is written before the next is requested; if the writes were gathered at the end,
  // all 30 would have been asked for.
  EXPECT_EQ(intel_.requests().size(), 3u);  // the third report's write failed
  EXPECT_EQ(admin_.requests_to("GET", "/system/health/").size(), 0u);
  EXPECT_EQ(call("admin_get_sync_status").second["last_sync"], nullptr);
  EXPECT_EQ(events_->count("admin-sync-complete"), 0u);
}

TEST_F(AdminSync, OverlappingRequestsShareOneRun) {
  // Thirty-odd requests per run: the fixture's short bound is for the time-out tests, not here.
  build_config().admin_get_timeout = std::chrono::seconds(10);
  // The delay holds the first run open at its first request, giving the other callers time to
  // arrive while it is under way.
  admin_.script("GET", "/tools/", {.status = 200, .body = "[]", .delay = std::chrono::milliseconds(300)});
  std::vector<std::thread> callers;
  std::array<bool, 3> oks{};  // one object each: the bits of a vector<bool> share a word
  // The index is captured by value because the loop changes it; each thread writes only its own
  // element, and the results are read after the joins.
  for (int i = 0; i < 3; ++i) callers.emplace_back([&, i] { oks[i] = call("admin_sync_now").first; });
  for (auto& t : callers) t.join();
  for (int i = 0; i < 3; ++i) EXPECT_TRUE(oks[i]) << i;
  // Every run asks for the tools once, so this counts runs. Two are allowed, since a caller may
  // come too late to join the first.
  EXPECT_LE(admin_.requests_to("GET", "/tools/").size(), 2u);
  EXPECT_EQ(intel_.requests().size() % 30, 0u);
  // No run may stop halfway or ask twice: one tools request goes with exactly 30 reports.
  EXPECT_EQ(intel_.requests().size() / 30, admin_.requests_to("GET", "/tools/").size());
}

TEST_F(AdminSync, TheCacheIsReadByExactKeysAndLiteralPrefixes) {
  // The keys are near misses of one another: "INTEL:c" differs in case, "intelXa" would match
  // "intel_" if "_" stood for any character, and "in%" holds a literal percent sign.
  put("intel:a", R"({"v":1})");
  put("intel:b", "not json");
  put("INTEL:c", "1");
  put("intelXa", "2");
  put("in%", "3");
  struct Case {
    std::string prefix;
    std::vector<std::string> keys;
  };
  // As an SQL LIKE pattern, "%" would match every key, but no key starts with that character, so
  // nothing is expected. The empty prefix returns all five in byte order: capitals come first, and
  // "%" sorts before "t", ":" before "X".
  const Case cases[] = {
      {"intel:", {"intel:a", "intel:b"}},
      {"INTEL:", {"INTEL:c"}},
      {"intel_", {}},
      {"in%", {"in%"}},
      {"%", {}},
      {"", {"INTEL:c", "in%", "intel:a", "intel:b", "intelXa"}},
  };
  for (const auto& c : cases) {
    auto [ok, batch] = call("admin_get_cached_batch", {{"prefix", c.prefix}});
    ASSERT_TRUE(ok) << batch;
    std::vector<std::string> keys;
    for (auto& e : batch) keys.push_back(e["key"]);
    EXPECT_EQ(keys, c.keys) << c.prefix;
  }
  auto [batch_ok, batch] = call("admin_get_cached_batch", {{"prefix", "intel:"}});
  EXPECT_EQ(batch[0]["data"], nlohmann::ordered_json::parse(R"({"v":1})"));
  // In a batch, text that is not JSON becomes null so that the other entries can still be read;
  // asked for alone, the same key is an error, as the last check shows.
  EXPECT_TRUE(batch[1]["data"].is_null());

  auto [a_ok, a] = call("admin_get_cached", {{"cacheKey", "intel:a"}});
  EXPECT_EQ(a, nlohmann::ordered_json::parse(R"({"v":1})"));
  auto [absent_ok, absent] = call("admin_get_cached", {{"cacheKey", "nothing"}});
  // A key that is not cached is a normal answer of null, not an error.
  EXPECT_TRUE(absent_ok);
  EXPECT_TRUE(absent.is_null());
  auto [bad_ok, bad] = call("admin_get_cached", {{"cacheKey", "intel:b"}});
  EXPECT_FALSE(bad_ok) << bad;
}

}  // namespace
}  // namespace orlo::testing
