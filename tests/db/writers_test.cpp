/*
 * Runs the cache writers on the fixture's database and checks what they stored. Starting rows are
 * planted as raw SQL with exec(), and results are read either through the matching reader or
 * directly with scalar(), which shows the stored row independently of that reader. Much of the
 * data is deliberately odd, such as wrong storage classes, numbers out of range and missing
 * tables, to pin down which functions report an error and which fall back to a default or skip the
 * row. The client tests also check who owns the transaction: upsert_clients opens its own and must
 * leave none behind.
 */
#include "db/writers.hpp"

#include <gtest/gtest.h>

#include <regex>

#include "cache_fixture.hpp"
#include "db/readers.hpp"

namespace orlo::db {
namespace {

using records::Client;

class CacheWriters : public orlo::testing::CacheTest {};

TEST_F(CacheWriters, SyncMetaIsTheTimeOfTheLastTouch) {
  EXPECT_FALSE(get_sync_meta(conn_, "full_sync").has_value());
  ASSERT_TRUE(touch_sync_meta(conn_, "full_sync").ok());
  auto v = get_sync_meta(conn_, "full_sync");
  ASSERT_TRUE(v.has_value());
  EXPECT_TRUE(std::regex_match(*v, std::regex(R"(\d{4}-\d\d-\d\d \d\d:\d\d:\d\d)"))) << *v;
  // One touch writes the same time to value and updated_at, so the two columns must agree.
  EXPECT_EQ(*v, scalar("SELECT updated_at FROM sync_meta WHERE key = 'full_sync'"));
  EXPECT_FALSE(get_sync_meta(conn_, "admin_sync").has_value());
  exec("UPDATE sync_meta SET value = x'00'");
  EXPECT_FALSE(get_sync_meta(conn_, "full_sync").has_value()) << "a value that is not text";
}

TEST_F(CacheWriters, AdminCacheKeepsOneRowPerKey) {
  ASSERT_TRUE(put_admin_cache(conn_, "system:health", R"({"ok":false})").ok());
  ASSERT_TRUE(put_admin_cache(conn_, "system:health", R"({"ok":true})").ok());
  EXPECT_EQ(get_admin_cache(conn_, "system:health"), std::optional<std::string>(R"({"ok":true})"));
  EXPECT_EQ(scalar("SELECT count(*) FROM admin_cache"), "1");
  // Keys and documents are bound, never spliced into the statement.
  const std::string hostile = "k'); DROP TABLE admin_cache; --";
  ASSERT_TRUE(put_admin_cache(conn_, hostile, "'\"").ok());
  EXPECT_EQ(get_admin_cache(conn_, hostile), std::optional<std::string>("'\""));

  // With the table gone the two sides differ: the reader turns the failure into "no entry", while
  // the writer returns the message.
  exec("DROP TABLE admin_cache");
  EXPECT_FALSE(get_admin_cache(conn_, "system:health").has_value());
  auto put = put_admin_cache(conn_, "k", "{}");
  ASSERT_FALSE(put.ok());
  EXPECT_EQ(put.error(), "no such table: admin_cache");
}

TEST_F(CacheWriters, BackgroundTasksNewestFiftyWithByteProgress) {
  // A higher number means a later created_at, so t60 is the newest. Its time reads 00:60:00, which
  // is no real clock time but still sorts after 00:59:00 as text. The four newest rows get
  // progress values that do not fit a byte or are not integers.
  exec(R"sql(
    WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 60)
    INSERT INTO background_tasks (id, title, prompt, status, created_at)
    SELECT 't' || i, 'title', 'prompt', 'completed', printf('2024-01-01 00:%02d:00', i) FROM n;
    UPDATE background_tasks SET progress = 300 WHERE id = 't60';
    UPDATE background_tasks SET progress = -1 WHERE id = 't59';
    UPDATE background_tasks SET progress = 'half' WHERE id = 't58';
    UPDATE background_tasks SET progress = 2.5 WHERE id = 't57';
  )sql");
  auto tasks = query_background_tasks(conn_);
  ASSERT_TRUE(tasks.ok());
  ASSERT_EQ(tasks->size(), 50u);
  EXPECT_EQ(tasks->front().id, "t60");
  // Fifty rows counted down from t60 end at t11.
  EXPECT_EQ(tasks->back().id, "t11");
  // Progress is reduced to its low byte: 300 - 256 = 44, and -1 becomes 255. The text 'half' and
  // the real 2.5 are not integers and read as 0.
  EXPECT_EQ((*tasks)[0].progress, 44);
  EXPECT_EQ((*tasks)[1].progress, 255);
  EXPECT_EQ((*tasks)[2].progress, 0);
  EXPECT_EQ((*tasks)[3].progress, 0);
  EXPECT_FALSE((*tasks)[0].started_at.has_value());
}

TEST_F(CacheWriters, FinishBackgroundTask) {
  exec("INSERT INTO background_tasks (id, title, prompt, status, progress) VALUES ('t', 'x', 'p', 'running', 40)");
  ASSERT_TRUE(finish_background_task(conn_, "t", "failed", "", "boom").ok());
  // In SQL, joining with NULL gives NULL, so this comparison also proves that the empty result was
  // stored as an empty string. Progress goes from 40 to 100 even though the task failed.
  EXPECT_EQ(scalar("SELECT status || '|' || progress || '|' || result_text || '|' || error_message || '|' || "
                   "(completed_at = datetime('now')) FROM background_tasks"),
            "failed|100||boom|1");
  // An unknown id is a successful update of no rows, and no row is created for it.
  EXPECT_TRUE(finish_background_task(conn_, "nobody", "completed", "r", "").ok());
  EXPECT_EQ(scalar("SELECT count(*) FROM background_tasks"), "1");
}

// Every interrupted task is repaired, also those older than the 50 that are loaded.
TEST_F(CacheWriters, InterruptedTasksAreFailedBeyondTheNewestFifty) {
  // i % 3 splits the sixty tasks into twenty pending, twenty running and twenty completed, so
  // forty need repair. Seven of those are among t1 to t10, outside the fifty that are returned.
  // The second CASE has no ELSE, which leaves completed_at NULL for unfinished tasks.
  exec(R"sql(
    WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 60)
    INSERT INTO background_tasks (id, title, prompt, status, created_at, completed_at)
    SELECT 't' || i, 'title', 'prompt',
           CASE i % 3 WHEN 0 THEN 'pending' WHEN 1 THEN 'running' ELSE 'completed' END,
           printf('2024-01-01 00:%02d:00', i),
           CASE i % 3 WHEN 2 THEN '2024-01-02 00:00:00' END
    FROM n;
  )sql");
  auto tasks = fail_interrupted_background_tasks(conn_);
  ASSERT_TRUE(tasks.ok()) << tasks.error();
  ASSERT_EQ(tasks->size(), 50u);
  EXPECT_EQ(tasks->front().id, "t60");
  EXPECT_EQ(scalar("SELECT count(*) FROM background_tasks WHERE status IN ('pending', 'running')"), "0");
  EXPECT_EQ(scalar("SELECT count(*) FROM background_tasks WHERE status = 'failed' AND progress = 100 AND "
                   "error_message = 'App restarted during execution' AND completed_at IS NOT NULL"),
            "40");
  // t2 is a completed task (2 % 3 = 2) outside the newest fifty, so a repair that touched too many
  // rows would change its time.
  EXPECT_EQ(scalar("SELECT completed_at FROM background_tasks WHERE id = 't2'"), "2024-01-02 00:00:00")
      << "finished tasks are left alone";
  // The returned list must reflect the repair, not the statuses from before it.
  for (const auto& t : *tasks) {
    EXPECT_NE(t.status, "pending");
    EXPECT_NE(t.status, "running");
  }
}

TEST_F(CacheWriters, LeadsOfOneClientSkippingUnreadableRows) {
  // Only l1 is readable for c1: its integer value 5 is accepted as 5.0. l2 has a score beyond 32
  // bits, l3 a text score and l4 a text value. One such row is left out without failing the whole
  // list. l5 belongs to another client.
  exec(R"sql(
    INSERT INTO leads (id, client_id, name, score, value, created_at) VALUES
      ('l1', 'c1', 'Ann', 10, 5, '2024-01-03'),
      ('l2', 'c1', 'Bob', 3000000000, 1.5, '2024-01-02'),
      ('l3', 'c1', 'Cy', 'high', 1.5, '2024-01-01'),
      ('l4', 'c1', 'Di', 1, 'lots', '2024-01-04'),
      ('l5', 'c2', 'Ed', 1, 1, '2024-01-05');
  )sql");
  auto leads = list_client_leads(conn_, "c1");
  ASSERT_TRUE(leads.ok());
  ASSERT_EQ(leads->size(), 1u);
  const auto& l = leads->front();
  EXPECT_EQ(l.id, "l1");
  EXPECT_EQ(l.value, 5.0);
  EXPECT_EQ(l.score, 10);
  // The INSERT names neither source nor product, so both values are defaults.
  EXPECT_EQ(l.source, "website");
  EXPECT_EQ(l.product, "pipewise");
}

TEST_F(CacheWriters, UpsertKeepsMetricsAndAlertsOfExistingClients) {
  Client c{"c1", "Acme", "acme.test", "Pro", {"seo"}, "healthy", {}, {}};
  ASSERT_TRUE(upsert_clients(conn_, {c}).ok());
  exec(R"sql(
    INSERT INTO metrics (client_id, label, value) VALUES ('c1', 'visits', '10');
    INSERT INTO alerts (client_id, severity, message) VALUES ('c1', 'high', 'down');
  )sql");
  c.name = "Acme Ltd";
  c.products = {"seo", "ads"};
  // c1 already exists and c2 is new, so one call covers both an update and an insert. The metric
  // and alert that point at c1 must survive the update.
  ASSERT_TRUE(upsert_clients(conn_, {c, Client{"c2", "B", "", "Free", {}, "warning", {}, {}}}).ok());
  auto d = get_client_detail(conn_, "c1");
  ASSERT_TRUE(d.ok());
  EXPECT_EQ(d->client, c);
  EXPECT_EQ(d->metrics.size(), 1u);
  EXPECT_EQ(d->alerts.size(), 1u);
  EXPECT_EQ(scalar("SELECT count(*) FROM clients"), "2");
  // An empty list succeeds and must not leave a transaction open.
  EXPECT_TRUE(upsert_clients(conn_, {}).ok());
  EXPECT_FALSE(conn_.in_transaction());
}

TEST_F(CacheWriters, UpsertIsAllOrNothing) {
  ASSERT_TRUE(upsert_clients(conn_, {Client{"c1", "Old", "", "Free", {}, "healthy", {}, {}}}).ok());
  // A write that the database refuses part-way through the list.
  exec(R"sql(
    CREATE TRIGGER refuse BEFORE INSERT ON clients WHEN NEW.id = 'bad'
    BEGIN SELECT RAISE(ABORT, 'database or disk is full'); END;
  )sql");
  // The refused client comes third on purpose: by then c1 has been updated and c0 inserted, so
  // both kinds of change have to be undone. RAISE(ABORT) reverts only the failing statement and
  // keeps the transaction open, so the rollback has to come from upsert_clients itself.
  auto s = upsert_clients(conn_, {Client{"c1", "New", "", "Pro", {}, "healthy", {}, {}},
                                  Client{"c0", "Zero", "", "Pro", {}, "healthy", {}, {}},
                                  Client{"bad", "Bad", "", "Pro", {}, "healthy", {}, {}},
                                  Client{"c3", "Three", "", "Pro", {}, "healthy", {}, {}}});
  ASSERT_FALSE(s.ok());
  EXPECT_EQ(s.error(), "database or disk is full");
  EXPECT_FALSE(conn_.in_transaction());
  EXPECT_EQ(scalar("SELECT group_concat(id || ':' || name) FROM clients"), "c1:Old");

  // Inside a transaction of the caller, BEGIN fails and nothing is written or rolled back.
  exec("BEGIN");
  auto nested = upsert_clients(conn_, {Client{"c9", "Nine", "", "Pro", {}, "healthy", {}, {}}});
  ASSERT_FALSE(nested.ok());
  EXPECT_EQ(nested.error(), "cannot start a transaction within a transaction");
  // The caller's transaction must still be open: a rollback after the failed BEGIN would throw
  // away the caller's own work.
  EXPECT_TRUE(conn_.in_transaction());
  exec("ROLLBACK");
}

}  // namespace
}  // namespace orlo::db
