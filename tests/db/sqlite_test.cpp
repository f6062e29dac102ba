/*
 * Checks the SQLite wrapper on database files in the fixture's temporary directory. A statement is
 * prepared on a Connection, bound by parameter numbers that start at 1, stepped to a row, and then
 * read by column numbers that start at 0. Failures come back as results carrying SQLite's own
 * message, which the tests compare word for word. A Transaction is tied to its scope and undoes
 * its work unless commit() was called.
 */
#include "db/sqlite.hpp"

#include <gtest/gtest.h>

#include "db_fixture.hpp"

namespace orlo::db {
namespace {

class DbSqlite : public orlo::testing::TempDirTest {
 protected:
  // Uses EXPECT because a fatal ASSERT cannot be used in a function that returns a value. The
  // conditional keeps error() from being called on a successful result.
  Connection open_db() {
    auto c = Connection::open(dir_ / "t.db");
    EXPECT_TRUE(c.ok()) << (c.ok() ? "" : c.error());
    return std::move(c).value();
  }
};

TEST_F(DbSqlite, BindsAndReadsEveryStorageClass) {
  Connection c = open_db();
  // The columns have no declared type, so SQLite converts nothing and keeps the storage class that
  // was bound.
  ASSERT_TRUE(c.exec("CREATE TABLE t (a, b, c, d, e)").ok());
  auto ins = c.prepare("INSERT INTO t VALUES (?1, ?2, ?3, ?4, ?5)");
  ASSERT_TRUE(ins.ok());
  const std::byte bytes[] = {std::byte{0}, std::byte{0xff}};
  // The length is given because the text holds a zero byte; building the view from the bare
  // literal would stop after "h".
  ASSERT_TRUE(ins->bind_text(1, std::string_view("h\0i", 3)).ok());
  ASSERT_TRUE(ins->bind_int(2, -5).ok());
  ASSERT_TRUE(ins->bind_double(3, 2.5).ok());
  ASSERT_TRUE(ins->bind_null(4).ok());
  ASSERT_TRUE(ins->bind_blob(5, bytes).ok());
  ASSERT_TRUE(ins->run().ok());
  EXPECT_EQ(c.changes(), 1);

  auto sel = c.prepare("SELECT a, b, c, d, e, '' FROM t");
  ASSERT_TRUE(sel.ok());
  auto row = sel->step();
  ASSERT_TRUE(row.ok() && *row);
  EXPECT_EQ(sel->column_type(0), ColumnType::Text);
  EXPECT_EQ(*sel->required_text(0), std::string("h\0i", 3));
  EXPECT_EQ(*sel->required_i32(1), -5);
  // The same integer column is read again as a real: the real accessor accepts integers, while the
  // text accessor rejects them.
  EXPECT_EQ(*sel->required_real(1), -5.0);
  EXPECT_EQ(*sel->optional_real(2), 2.5);
  EXPECT_FALSE(sel->optional_text(3)->has_value());
  EXPECT_EQ(sel->column_blob(4).size(), 2u);
  EXPECT_EQ(*sel->required_text(5), "");
  // Stepping past the last row is a success that holds false, not an error.
  auto done = sel->step();
  ASSERT_TRUE(done.ok());
  EXPECT_FALSE(*done);
}

// Strict accessors against odd stored values: each case names the expected outcome.
TEST_F(DbSqlite, StrictAccessorsRejectOtherStorageClasses) {
  Connection c = open_db();
  struct Case {
    const char* expr;
    std::string text_error;  // empty when required_text succeeds
    bool i32_ok;
    unsigned byte;
  };
  // byte_or_zero keeps the low eight bits of an integer: 300 - 256 = 44, and -1 gives 255. Values
  // of other classes give 0, so 1.5 does not become 1. 3000000000 exceeds the 32-bit maximum of
  // 2147483647, and its low byte happens to be 0. The last case has the text class but holds the
  // byte 0xff, which cannot occur in UTF-8, so it fails on encoding rather than on type.
  const std::vector<Case> cases = {
      {"'x'", "", false, 0},
      {"NULL", "Invalid column type Null at index: 0, name: v", false, 0},
      {"7", "Invalid column type Integer at index: 0, name: v", true, 7},
      {"1.5", "Invalid column type Real at index: 0, name: v", false, 0},
      {"x'00'", "Invalid column type Blob at index: 0, name: v", false, 0},
      {"300", "Invalid column type Integer at index: 0, name: v", true, 44},
      {"-1", "Invalid column type Integer at index: 0, name: v", true, 255},
      {"3000000000", "Invalid column type Integer at index: 0, name: v", false, 0},
      {"CAST(x'ff' AS TEXT)", "Invalid UTF-8 text at index: 0, name: v", false, 0},
  };
  for (const auto& k : cases) {
    // The alias gives the column the fixed name v that the expected messages quote.
    auto st = c.prepare(std::string("SELECT ") + k.expr + " AS v");
    ASSERT_TRUE(st.ok()) << k.expr;
    ASSERT_TRUE(*st->step()) << k.expr;
    auto t = st->required_text(0);
    if (k.text_error.empty()) {
      EXPECT_TRUE(t.ok()) << k.expr;
    } else {
      ASSERT_FALSE(t.ok()) << k.expr;
      EXPECT_EQ(t.error(), k.text_error) << k.expr;
      EXPECT_EQ(st->text_or_empty(0), "") << k.expr;
    }
    EXPECT_EQ(st->required_i32(0).ok(), k.i32_ok) << k.expr;
    EXPECT_EQ(st->byte_or_zero(0), k.byte) << k.expr;
  }
}

TEST_F(DbSqlite, ErrorsCarryTheDatabaseMessage) {
  Connection c = open_db();
  auto bad = c.prepare("SELECT * FROM missing");
  ASSERT_FALSE(bad.ok());
  EXPECT_EQ(bad.error(), "no such table: missing");
  auto batch = c.exec("CREATE TABLE a (x); CREATE TABLE a (x); CREATE TABLE b (x)");
  ASSERT_FALSE(batch.ok());
  EXPECT_EQ(batch.error(), "table a already exists");
  EXPECT_FALSE(c.prepare("SELECT * FROM b").ok()) << "the batch stops at its first failure";
  ASSERT_TRUE(c.exec("CREATE TABLE u (x UNIQUE)").ok());
  auto ins = c.prepare("INSERT INTO u VALUES (1)");
  ASSERT_TRUE(ins->run().ok());
  // Rewinds the statement so that the same INSERT can run a second time and hit the constraint.
  ASSERT_TRUE(ins->reset().ok());
  auto dup = ins->run();
  ASSERT_FALSE(dup.ok());
  EXPECT_EQ(dup.error(), "UNIQUE constraint failed: u.x");
}

TEST_F(DbSqlite, TransactionRollsBackUnlessCommitted) {
  Connection c = open_db();
  ASSERT_TRUE(c.exec("CREATE TABLE t (x)").ok());
  {
    // This transaction leaves its scope without a commit, so the row 1 must vanish.
    auto tx = Transaction::begin(c);
    ASSERT_TRUE(tx.ok());
    EXPECT_TRUE(c.in_transaction());
    ASSERT_TRUE(c.exec("INSERT INTO t VALUES (1)").ok());
    EXPECT_FALSE(Transaction::begin(c).ok()) << "no nested BEGIN";
  }
  EXPECT_FALSE(c.in_transaction());
  {
    auto tx = Transaction::begin(c);
    ASSERT_TRUE(c.exec("INSERT INTO t VALUES (2)").ok());
    ASSERT_TRUE(tx->commit().ok());
  }
  auto st = c.prepare("SELECT group_concat(x) FROM t");
  ASSERT_TRUE(*st->step());
  // group_concat joins all remaining rows, so "2" shows both that 1 was undone and that 2 was
  // kept.
  EXPECT_EQ(st->column_text(0), "2");
}

TEST_F(DbSqlite, OpenFailsWithTheDatabaseMessage) {
  // SQLite creates a missing database file but not a missing parent folder.
  auto c = Connection::open(dir_ / "no-such-dir" / "t.db");
  ASSERT_FALSE(c.ok());
  EXPECT_EQ(c.error(), "unable to open database file");
}

}  // namespace
}  // namespace orlo::db
