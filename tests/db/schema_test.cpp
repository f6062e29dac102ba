#include "db/schema.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>

#include "db/db_state.hpp"
#include "db_fixture.hpp"
#include "support/refused_calls.hpp"
#include "support/stand_in_files.hpp"

namespace orlo::db {
namespace {

namespace fs = std::filesystem;

// Returns the first column of each row as text. A statement that does not prepare fails the test
// and gives an empty list.
std::vector<std::string> column_of(Connection& c, const std::string& sql) {
  std::vector<std::string> out;
  auto st = c.prepare(sql);
  EXPECT_TRUE(st.ok()) << sql << ": " << (st.ok() ? "" : st.error());
  if (!st) return out;
  while (true) {
    auto row = st->step();
    // A failed step ends the loop just as the last row does, so the rows read so far are returned
    // and the caller's comparison has to notice a short list.
    if (!row || !*row) break;
    out.push_back(st->column_text(0));
  }
  return out;
}

std::string scalar(Connection& c, const std::string& sql) {
  auto v = column_of(c, sql);
  // The marker keeps "no row" apart from a row holding empty text.
  return v.empty() ? "<no row>" : v.front();
}

unsigned mode_of(const std::filesystem::path& p) {
  struct stat sb {};
  if (::stat(p.c_str(), &sb) != 0) return 0;
  // The mask drops the file type bits, so a private regular file gives 0600 and not 0100600. A
  // missing file gives 0 above, which no caller accepts as 0600.
  return sb.st_mode & 0777;
}

class DbSchema : public orlo::testing::TempDirTest {
 protected:
  // Uses EXPECT because gtest's ASSERT macros return without a value and so do not compile in a
  // function that returns one.
  Connection open_ready() {
    auto c = open_cache(dir_);
    EXPECT_TRUE(c.ok()) << (c.ok() ? "" : c.error());
    auto s = create_schema(*c);
    EXPECT_TRUE(s.ok()) << (s.ok() ? "" : s.error());
    return std::move(c).value();
  }
};

TEST_F(DbSchema, FreshFileHasEveryTableIndexAndPragma) {
  // A common default umask: the files must still come out private.
  const mode_t saved_umask = ::umask(022);
  // The mask has to be in place before this call, which creates the file. It is restored before
  // any check, so a failing one cannot leave it changed for later tests.
  Connection c = open_ready();
  ::umask(saved_umask);
  // Rowid order is creation order, so the list pins the sequence of the tables as well as their
  // names.
  EXPECT_EQ(column_of(c,
                      "SELECT name FROM sqlite_master WHERE type = 'table' AND name NOT LIKE "
                      "'sqlite_%' ORDER BY rowid"),
            (std::vector<std::string>{"clients", "metrics", "alerts", "activity_feed", "insights", "product_reports",
                                      "sync_meta", "leads", "automations", "automation_runs", "webhooks",
                                      "webhook_deliveries", "admin_cache", "background_tasks", "relay_nonce_keys",
                                      "relay_nonces"}));
  // The name filter also leaves out the sqlite_autoindex entries that SQLite makes by itself for
  // primary keys and unique columns.
  EXPECT_EQ(column_of(c, "SELECT name FROM sqlite_master WHERE type = 'index' AND name NOT LIKE "
                         "'sqlite_%' ORDER BY rowid"),
            (std::vector<std::string>{"idx_metrics_client", "idx_clients_name", "idx_alerts_client",
                                      "idx_insights_client", "idx_reports_client_product",
                                      "idx_leads_client", "idx_automation_runs_automation",
                                      "idx_webhook_deliveries_webhook", "idx_bg_tasks_status"}));
  struct Case {
    const char* pragma;
    const char* want;
  };
  // In SQLite's terms, auto_vacuum 2 is incremental, a negative cache_size counts KiB instead of
  // pages, and 67108864 bytes is 64 MiB.
  for (const Case& k : std::vector<Case>{{"journal_mode", "wal"},
                                         {"foreign_keys", "1"},
                                         {"auto_vacuum", "2"},
                                         {"cache_size", "-8000"},
                                         {"mmap_size", "67108864"}}) {
    EXPECT_EQ(scalar(c, std::string("PRAGMA ") + k.pragma), k.want) << k.pragma;
  }
  // Descending cid puts the last column first and scalar keeps only that one. SQLite appends an
  // added column at the end, so a new file and a migrated one agree on the place of site.
  EXPECT_EQ(scalar(c, "SELECT name FROM pragma_table_info('automations') ORDER BY cid DESC"),
            "site");

  // The write-ahead journal and shared-memory files exist once something is written.
  ASSERT_TRUE(c.exec("INSERT INTO sync_meta (key, value) VALUES ('k', 'v')").ok());
  for (const char* name : {"orlo_cache.db", "orlo_cache.db-wal", "orlo_cache.db-shm"}) {
    EXPECT_EQ(mode_of(dir_ / name), 0600u) << name;
  }
}

// A file system that cannot map a shared file (FUSE with direct I/O, FAT through FUSE, some
// network folders) cannot hold the write-ahead journal's index: a new file and one left in
// write-ahead mode by an earlier start both open, take rows and keep them. Where the rollback
// journal fails too (nothing can be flushed), the start is refused with the folder named and
// the reason said.
TEST_F(DbSchema, AFileSystemWithoutSharedMapsStillHoldsTheCacheOrIsNamed) {
  {
    Connection c = open_ready();  // as an earlier start on another file system left it
    ASSERT_TRUE(c.exec("INSERT INTO clients (id, name) VALUES ('c1', 'Acme')").ok());
  }
  const fs::path fresh = dir_ / "fresh";
  fs::create_directories(fresh);
  for (const fs::path& data : {dir_, fresh}) {
    // The callback hands back its text through out and its result as the return value, which
    // arrive here as answer.out and answer.code.
    const auto answer = testing::in_child_lacking({testing::Lacking::SharedMaps}, [&](std::string& out) {
      auto c = open_cache(data);
      if (!c) {
        out = c.error();
        return 1;
      }
      Status s = create_schema(*c);
      // Each step runs only if the one before succeeded, so s holds the first error.
      if (s) s = c->exec("INSERT INTO clients (id, name) VALUES ('c2', 'Bolt')");
      if (!s) {
        out = s.error();
        return 1;
      }
      out = scalar(*c, "SELECT group_concat(name) FROM (SELECT name FROM clients ORDER BY id)") + " " +
            scalar(*c, "PRAGMA journal_mode");
      return 0;
    });
    if (answer.code == 77) GTEST_SKIP() << "no seccomp filter can be installed here";
    EXPECT_EQ(answer.code, 0) << answer.out;
    // The first folder already holds Acme, so adding Bolt gives "Acme,Bolt"; the fresh one has
    // only Bolt. The word "delete" is SQLite's name for its default rollback journal, showing that
    // write-ahead mode was given up in both.
    EXPECT_EQ(answer.out, data == dir_ ? "Acme,Bolt delete" : "Bolt delete");
  }
  // What the lacking file system wrote reads back on a full one.
  Connection back = open_ready();
  EXPECT_EQ(scalar(back, "SELECT count(*) FROM clients"), "2");

  const fs::path locked = dir_ / "no-flushes";
  fs::create_directories(locked);
  const auto refused =
      testing::in_child_lacking({testing::Lacking::SharedMaps, testing::Lacking::Flushes}, [&](std::string& out) {
        // Both outcomes return 0, so the code says only that the child ran. An unexpected success
        // is caught by its text, as "opened" lacks the expected beginning.
        auto c = open_cache(locked);
        out = c ? "opened" : c.error();
        return 0;
      });
  ASSERT_EQ(refused.code, 0) << refused.out;
  EXPECT_TRUE(
      refused.out.starts_with("the folder " + locked.string() + " cannot hold the program's data: its file system"))
      << refused.out;
  EXPECT_NE(refused.out.find("(details: failed to open " + (locked / "orlo_cache.db").string() + ": "),
            std::string::npos)
      << refused.out;
}

TEST_F(DbSchema, SecondStartChangesNothing) {
  std::vector<std::string> before;
  {
    Connection c = open_ready();
    ASSERT_TRUE(c.exec("INSERT INTO clients (id, name) VALUES ('c1', 'Acme')").ok());
    // The stored SQL text of every object, in creation order: a table that was rebuilt, altered or
    // added by the second start would change this list.
    before = column_of(c, "SELECT sql FROM sqlite_master ORDER BY rowid");
  }
  Connection c = open_ready();
  EXPECT_EQ(column_of(c, "SELECT sql FROM sqlite_master ORDER BY rowid"), before);
  EXPECT_EQ(scalar(c, "SELECT name FROM clients"), "Acme");
}

// A file written by an earlier release: clients without the two JSON columns, automations
// without site. Built by hand, then opened and migrated in place.
TEST_F(DbSchema, OldFileIsMigratedInPlace) {
  {
    // Opened directly so that create_schema has not run and these two tables are the only ones.
    auto old = Connection::open(dir_ / "orlo_cache.db");
    ASSERT_TRUE(old.ok());
    ASSERT_TRUE(old->exec(R"sql(
      CREATE TABLE clients (
        id TEXT PRIMARY KEY, name TEXT NOT NULL, domain TEXT NOT NULL DEFAULT '',
        plan TEXT NOT NULL DEFAULT 'Unknown', products TEXT NOT NULL DEFAULT '[]',
        status TEXT NOT NULL DEFAULT 'healthy',
        updated_at TEXT NOT NULL DEFAULT (datetime('now')));
      CREATE TABLE automations (
        id TEXT PRIMARY KEY, name TEXT NOT NULL DEFAULT '', description TEXT NOT NULL DEFAULT '',
        trigger_data TEXT NOT NULL DEFAULT '{}', actions_data TEXT NOT NULL DEFAULT '[]',
        enabled INTEGER NOT NULL DEFAULT 1, last_run TEXT,
        run_count INTEGER NOT NULL DEFAULT 0,
        created_at TEXT NOT NULL DEFAULT (datetime('now')));
      INSERT INTO clients (id, name, products) VALUES ('c1', 'Acme', '["seo"]');
      INSERT INTO automations (id, name) VALUES ('a1', 'Nightly');
    )sql").ok());
  }
  Connection c = open_ready();
  // The two added columns show their defaults, {} and [], while products keeps the value written
  // before the migration.
  EXPECT_EQ(scalar(c, "SELECT sites_by_product || ' ' || product_catalog || ' ' || products "
                      "FROM clients WHERE id = 'c1'"),
            "{} [] [\"seo\"]");
  // The brackets make an empty text visible. A NULL site would turn the whole expression into NULL
  // and not match.
  EXPECT_EQ(scalar(c, "SELECT '<' || site || '>' FROM automations WHERE id = 'a1'"), "<>");
  // The two tables made by hand stay and the other 14 are created beside them.
  EXPECT_EQ(scalar(c,
                   "SELECT count(*) FROM sqlite_master WHERE type = 'table' AND name NOT "
                   "LIKE 'sqlite_%'"),
            "16");
  // The added columns carry the same constraint as in a new file.
  EXPECT_FALSE(c.exec("INSERT INTO clients (id, name, sites_by_product) VALUES ('c2', 'B', NULL)").ok());
}

TEST_F(DbSchema, FailedSchemaStatementReportsTheDatabaseMessage) {
  {
    auto old = Connection::open(dir_ / "orlo_cache.db");
    ASSERT_TRUE(old.ok());
    // A metrics table of some other shape: its index cannot be created.
    ASSERT_TRUE(old->exec("CREATE TABLE metrics (label TEXT)").ok());
  }
  // Opening succeeds because the odd table only matters once create_schema reaches its index.
  auto c = open_cache(dir_);
  ASSERT_TRUE(c.ok());
  auto s = create_schema(*c);
  ASSERT_FALSE(s.ok());
  EXPECT_EQ(s.error(), "no such column: client_id");
  EXPECT_EQ(scalar(*c, "SELECT count(*) FROM sqlite_master WHERE name = 'clients'"), "1")
      << "statements before the failing one stay applied";
}

TEST_F(DbSchema, OpeningFailuresGiveTheDatabaseMessageNamingTheFile) {
  const fs::path db = dir_ / "orlo_cache.db";
  auto missing_dir = open_cache(dir_ / "absent");
  ASSERT_FALSE(missing_dir.ok());
  EXPECT_EQ(missing_dir.error(),
            "failed to open " + (dir_ / "absent" / "orlo_cache.db").string() + ": unable to open database file");

  // The temporary stream closes at the end of this statement, so the text is on disk before the
  // opening reads it.
  std::ofstream(db) << "this is not a database file, just some text......";
  auto garbage = open_cache(dir_);
  ASSERT_FALSE(garbage.ok());
  EXPECT_EQ(garbage.error(), "failed to open " + db.string() + ": file is not a database");
  fs::remove(db);

  ASSERT_TRUE(testing::plant(testing::StandIn::HugeSparseFile, db));
  auto sparse = open_cache(dir_);
  ASSERT_FALSE(sparse.ok());
  EXPECT_EQ(sparse.error(), "failed to open " + db.string() + ": file is not a database");
  fs::remove(db);
}

// What SQLite keeps beside the database: anything but a regular file there is refused before
// SQLite opens it, named, and nothing waits on it.
TEST_F(DbSchema, AFileBesideTheDatabaseThatIsNoRegularFileIsNamed) {
  using testing::StandIn;
  ASSERT_TRUE(open_cache(dir_).ok());  // a database with its files, as a run leaves it
  for (const char* suffix : {"-wal", "-shm", "-journal"}) {
    for (StandIn s : {StandIn::NamedPipe, StandIn::DeviceLink, StandIn::Folder, StandIn::Socket}) {
      const fs::path side = dir_.string() + "/orlo_cache.db" + suffix;
      const std::string what = std::string(suffix) + " as " + testing::stand_in_name(s);
      fs::remove(side);
      ASSERT_TRUE(testing::plant(s, side)) << what;
      // Opening a named pipe can block until the other end is opened, so the call gets ten seconds
      // and an empty answer means that it was still waiting.
      auto opened =
          testing::answer_within<Result<Connection>>(std::chrono::seconds(10), [&] { return open_cache(dir_); });
      ASSERT_TRUE(opened) << what << ": the opening waited";
      ASSERT_FALSE(opened->ok()) << what;
      const std::string kind = s == StandIn::DeviceLink ? "a device" : testing::stand_in_name(s);
      EXPECT_EQ(opened->error(), "failed to open " + side.string() + ": it is " + kind + ", not a regular file")
          << what;
      // Takes a folder along with its contents, but for a link removes just the link and leaves
      // the device alone.
      fs::remove_all(side);
    }
  }
}

TEST_F(DbSchema, ForeignKeysCascadeAndAreEnforced) {
  Connection c = open_ready();
  ASSERT_TRUE(c.exec(R"sql(
    INSERT INTO clients (id, name) VALUES ('c1', 'Acme');
    INSERT INTO metrics (client_id, label, value) VALUES ('c1', 'visits', '10');
    INSERT INTO alerts (client_id, severity, message) VALUES ('c1', 'high', 'down');
    INSERT INTO webhooks (id, name) VALUES ('w1', 'hook');
    INSERT INTO webhook_deliveries (id, webhook_id, event) VALUES ('d1', 'w1', 'ping');
    INSERT INTO automations (id) VALUES ('a1');
    INSERT INTO automation_runs (id, automation_id) VALUES ('r1', 'a1');
    DELETE FROM clients; DELETE FROM webhooks; DELETE FROM automations;
  )sql").ok());
  // Only the parent rows were deleted, so a zero here means that the delete reached the child
  // table.
  for (const char* t : {"metrics", "alerts", "webhook_deliveries", "automation_runs"}) {
    EXPECT_EQ(scalar(c, std::string("SELECT count(*) FROM ") + t), "0") << t;
  }
  auto orphan = c.exec("INSERT INTO metrics (client_id, label, value) VALUES ('nobody', 'x', '1')");
  ASSERT_FALSE(orphan.ok());
  EXPECT_EQ(orphan.error(), "FOREIGN KEY constraint failed");

  // The clients table is empty by now and foreign keys are enforced, yet a report for c1 is
  // accepted: reports are not tied to an existing client. The second insert replaces the first
  // because client and product together may occur once.
  ASSERT_TRUE(c.exec(R"sql(
    INSERT OR REPLACE INTO product_reports (client_id, product) VALUES ('c1', 'seo');
    INSERT OR REPLACE INTO product_reports (client_id, product) VALUES ('c1', 'seo');
  )sql").ok());
  EXPECT_EQ(scalar(c, "SELECT count(*) FROM product_reports"), "1");
}

TEST_F(DbSchema, PoisonedStateLockStaysPoisoned) {
  auto c = open_cache(dir_);
  ASSERT_TRUE(c.ok());
  DbState state(std::move(c).value());
  // The exception destroys the guard while unwinding, and that is what poisons the lock.
  try {
    auto g = state.conn.lock();
    ASSERT_TRUE(g.ok());
    throw std::runtime_error("task failed while holding the lock");
  } catch (const std::runtime_error&) {
  }
  // Two attempts, because a refused lock must not clear the poisoned state for the next caller.
  for (int i = 0; i < 2; ++i) {
    auto g = state.conn.lock();
    ASSERT_FALSE(g.ok());
    EXPECT_EQ(g.error(), "poisoned lock: another task failed inside");
  }
}

}  // namespace
}  // namespace orlo::db
