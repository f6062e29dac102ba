/*
 * Checks the 30-day clean-up of the cache on a real database in a temporary directory. The fixture
 * opens the cache, creates the schema and adds parent rows; the tests then insert dated rows, run
 * the deletion with a fixed or current time, and look at what is left. They also cover a failing
 * delete, whose error is collected while the others go on, and the checkpoint and vacuum that give
 * space back afterwards.
 */
#include "db/retention.hpp"

#include <gtest/gtest.h>

#include "db/schema.hpp"
#include "db_fixture.hpp"

namespace orlo::db {
namespace {

using std::chrono::sys_days;
using namespace std::chrono_literals;

// 2024-06-15T12:00:00Z; the cut-off is 30 days earlier, 2024-05-16T12:00:00+00:00.
const auto kNow = sys_days{std::chrono::year{2024} / 6 / 15} + 12h;

class DbRetention : public orlo::testing::TempDirTest {
 protected:
  // The order matters: the base set-up comes before dir_ is used, and the schema must exist before
  // the inserts. The three parent rows are the client, automation and webhook that the alerts,
  // runs and deliveries in the tests refer to.
  void SetUp() override {
    TempDirTest::SetUp();
    auto c = open_cache(dir_);
    ASSERT_TRUE(c.ok()) << c.error();
    conn_ = std::move(c).value();
    ASSERT_TRUE(create_schema(conn_).ok());
    ASSERT_TRUE(conn_.exec(R"sql(
      INSERT INTO clients (id, name) VALUES ('c1', 'Acme');
      INSERT INTO automations (id) VALUES ('a1');
      INSERT INTO webhooks (id, name) VALUES ('w1', 'hook');
    )sql").ok());
  }
  // Both arguments are pasted into the SQL unescaped, so pass fixed text only. A query that cannot
  // be prepared also returns false, which looks like a deleted row, but the EXPECT has by then
  // failed the test.
  bool exists(const std::string& table, const std::string& where) {
    auto st = conn_.prepare("SELECT count(*) FROM " + table + " WHERE " + where);
    EXPECT_TRUE(st.ok()) << (st.ok() ? "" : st.error());
    if (!st || !*st->step()) return false;
    return st->column_int64(0) > 0;
  }
  Connection conn_;
};

// Fifteen days back from 15 June is 31 May, and fifteen more is 16 May; the time of day stays at
// 12:00. The offset is written as +00:00, not Z.
TEST(DbRetentionCutoff, IsThirtyDaysBeforeNowInUtc) {
  EXPECT_EQ(retention_cutoff(kNow), "2024-05-16T12:00:00+00:00");
}

TEST_F(DbRetention, DeletesOnlyRowsOlderThanThirtyDays) {
  struct Case {
    const char* name;
    const char* insert;
    const char* table;
    const char* where;
    bool kept;
  };
  // Times are compared as moments, whichever way they are written. A row whose time is missing or
  // cannot be read is kept, since it cannot be shown to be old. The column that counts differs by
  // table: a delivery ages from created_at even if it never completed, while a task ages from
  // completed_at, so an unfinished one stays however old it is.
  const std::vector<Case> cases = {
      {"activity 31 days old", "INSERT INTO activity_feed VALUES ('e31','p','t','s','2024-05-15T12:00:00Z',datetime('now'))",
       "activity_feed", "id = 'e31'", false},
      {"activity 29 days old", "INSERT INTO activity_feed VALUES ('e29','p','t','s','2024-05-17T12:00:00Z',datetime('now'))",
       "activity_feed", "id = 'e29'", true},
      // Text comparison would delete this one: ' ' sorts before 'T'.
      {"activity an hour after the cut-off, blank-separated",
       "INSERT INTO activity_feed VALUES ('eb','p','t','s','2024-05-16 13:00:00',datetime('now'))",
       "activity_feed", "id = 'eb'", true},
      // Text comparison would keep this one: 13:00+02:00 is 11:00 UTC, before the cut-off.
      {"activity an hour before the cut-off, with an offset",
       "INSERT INTO activity_feed VALUES ('eo','p','t','s','2024-05-16T13:00:00+02:00',datetime('now'))",
       "activity_feed", "id = 'eo'", false},
      {"activity with fractional seconds just after the cut-off",
       "INSERT INTO activity_feed VALUES ('ef','p','t','s','2024-05-16T12:00:00.250Z',datetime('now'))",
       "activity_feed", "id = 'ef'", true},
      {"activity with free text as its time",
       "INSERT INTO activity_feed VALUES ('ex','p','t','s','yesterday',datetime('now'))",
       "activity_feed", "id = 'ex'", true},
      {"alert 31 days old", "INSERT INTO alerts (client_id, severity, message, timestamp) VALUES ('c1','high','old','2024-05-15T00:00:00Z')",
       "alerts", "message = 'old'", false},
      {"alert 29 days old", "INSERT INTO alerts (client_id, severity, message, timestamp) VALUES ('c1','high','new','2024-05-17T00:00:00Z')",
       "alerts", "message = 'new'", true},
      {"alert without a time stamp", "INSERT INTO alerts (client_id, severity, message) VALUES ('c1','high','undated')",
       "alerts", "message = 'undated'", true},
      {"run 31 days old", "INSERT INTO automation_runs (id, automation_id, started_at) VALUES ('r31','a1','2024-05-15 12:00:00')",
       "automation_runs", "id = 'r31'", false},
      {"run 29 days old", "INSERT INTO automation_runs (id, automation_id, started_at) VALUES ('r29','a1','2024-05-17 12:00:00')",
       "automation_runs", "id = 'r29'", true},
      {"delivery created 31 days ago, never completed",
       "INSERT INTO webhook_deliveries (id, webhook_id, event, created_at) VALUES ('d31','w1','x','2024-05-15 12:00:00')",
       "webhook_deliveries", "id = 'd31'", false},
      {"delivery created 29 days ago", "INSERT INTO webhook_deliveries (id, webhook_id, event, created_at, completed_at) VALUES ('d29','w1','x','2024-05-17 12:00:00','2024-05-17 12:00:01')",
       "webhook_deliveries", "id = 'd29'", true},
      {"admin cache 31 days old", "INSERT INTO admin_cache (cache_key, updated_at) VALUES ('k31','2024-05-15 12:00:00')",
       "admin_cache", "cache_key = 'k31'", false},
      {"admin cache 29 days old", "INSERT INTO admin_cache (cache_key, updated_at) VALUES ('k29','2024-05-17 12:00:00')",
       "admin_cache", "cache_key = 'k29'", true},
      {"task completed 31 days ago", "INSERT INTO background_tasks (id, title, prompt, created_at, completed_at) VALUES ('t31','t','p','2024-01-01 00:00:00','2024-05-15 12:00:00')",
       "background_tasks", "id = 't31'", false},
      {"task never completed, created long ago", "INSERT INTO background_tasks (id, title, prompt, created_at) VALUES ('tnull','t','p','2020-01-01 00:00:00')",
       "background_tasks", "id = 'tnull'", true},
  };
  for (const Case& k : cases) ASSERT_TRUE(conn_.exec(k.insert).ok()) << k.name;

  // One call handles the rows of all the cases together, so a delete that reaches too far in one
  // table also shows up in another case's check.
  RetentionOutcome out = delete_rows_before(conn_, retention_cutoff(kNow));
  EXPECT_TRUE(out.errors.empty());
  int expected_deleted = 0;
  for (const Case& k : cases) {
    EXPECT_EQ(exists(k.table, k.where), k.kept) << k.name;
    expected_deleted += k.kept ? 0 : 1;
  }
  // Seven of the seventeen cases expect deletion. Comparing the total catches a wrong count across
  // the tables, which the checks on single rows would miss.
  EXPECT_EQ(out.rows_deleted, expected_deleted);
}

// SQLite's datetime() writes UTC with a blank and no offset, unlike the cut-off text. The rows lie
// a day to either side of the limit, so the time the test itself takes cannot change the result.
TEST_F(DbRetention, UsesTheCurrentTimeAgainstSqliteTimeStamps) {
  ASSERT_TRUE(conn_.exec(R"sql(
    INSERT INTO admin_cache (cache_key, updated_at) VALUES ('old', datetime('now', '-31 days'));
    INSERT INTO admin_cache (cache_key, updated_at) VALUES ('recent', datetime('now', '-29 days'));
  )sql").ok());
  prune_old_rows(conn_, std::chrono::system_clock::now());
  EXPECT_FALSE(exists("admin_cache", "cache_key = 'old'"));
  EXPECT_TRUE(exists("admin_cache", "cache_key = 'recent'"));
}

// Dropping one table makes exactly one delete fail. Its message must be the only entry in errors,
// and the old task in another table must still be gone.
TEST_F(DbRetention, AFailingStatementDoesNotStopTheOthers) {
  ASSERT_TRUE(conn_.exec(R"sql(
    DROP TABLE admin_cache;
    INSERT INTO background_tasks (id, title, prompt, completed_at) VALUES ('t','t','p','2000-01-01 00:00:00');
  )sql").ok());
  RetentionOutcome out = delete_rows_before(conn_, retention_cutoff(kNow));
  EXPECT_EQ(out.errors, std::vector<std::string>{"no such table: admin_cache"});
  EXPECT_FALSE(exists("background_tasks", "id = 't'"));
}

// The 3,000 rows hold 2,000 hex characters each, about 6 MB in all. Deleting them moves their
// pages to the free list without shrinking the database, which gives the vacuum something to
// release.
TEST_F(DbRetention, CheckpointTruncatesTheJournalAndVacuumFreesPages) {
  ASSERT_TRUE(conn_.exec(R"sql(
    WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 3000)
    INSERT INTO admin_cache (cache_key, data_json) SELECT 'k' || i, hex(randomblob(1000)) FROM n;
    DELETE FROM admin_cache;
  )sql").ok());
  auto freelist = [&] {
    auto st = conn_.prepare("PRAGMA freelist_count");
    // The step inside this check is what loads the row; the column read below depends on it.
    EXPECT_TRUE(st.ok() && *st->step());
    return st->column_int64(0);
  };
  const auto before = freelist();
  // The size is taken while the log still holds the bulk insert and delete, as the yardstick for
  // the last check.
  const auto wal_before = std::filesystem::file_size(dir_ / "orlo_cache.db-wal");
  // The exact subtraction below holds only with more free pages than one call releases; with
  // fewer, the count would stop at zero.
  ASSERT_GT(before, kIncrementalVacuumPages);
  EXPECT_TRUE(checkpoint_and_vacuum(conn_).empty());
  // One call releases a fixed number of pages, not the whole free list, so the rest waits for
  // later calls.
  EXPECT_EQ(freelist(), before - kIncrementalVacuumPages);
  // Only the vacuum's own pages are left in the journal after the truncating checkpoint.
  EXPECT_LT(std::filesystem::file_size(dir_ / "orlo_cache.db-wal"), wal_before / 2);
}

}  // namespace
}  // namespace orlo::db
