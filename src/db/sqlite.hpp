#pragma once
// A thin RAII layer over the SQLite C API: one connection, its compiled statements and a
// transaction guard. Failures come back as the database's own message text; callers put
// their context in front.
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <initializer_list>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "util/result.hpp"

struct sqlite3;
struct sqlite3_stmt;

namespace orlo::db {

// The storage class of a column value in the current row.
enum class ColumnType { Integer, Real, Text, Blob, Null };

// "Integer", "Real", "Text", "Blob" or "Null": the names used in column-type errors.
const char* column_type_name(ColumnType t);

class Statement;

class Connection {
 public:
  // Busy time-out applied by open(): a statement meeting another connection's lock retries
  // this long before failing with "database is locked".
  static constexpr int kBusyTimeoutMs = 5000;

  Connection() = default;
  ~Connection();
  Connection(Connection&& o) noexcept;
  Connection& operator=(Connection&& o) noexcept;
  Connection(const Connection&) = delete;
  Connection& operator=(const Connection&) = delete;

  // Opens read-write, creating the file when absent; URI file names accepted; SQLite's own
  // per-connection mutex off (the owner serialises access); extended result codes on.
  static Result<Connection> open(const std::filesystem::path& path);

  bool is_open() const { return db_ != nullptr; }
  void close();

  // Runs one or more statements separated by semicolons; stops at the first failure.
  Status exec(std::string_view sql);
  Result<Statement> prepare(std::string_view sql);

  // The message of the most recent failure on this connection.
  std::string error_message() const;
  // Whether the most recent failure came from the file system under the database (an I/O
  // error, a file that cannot be opened or locked), not from the statement.
  bool storage_failed() const;
  // Rows changed by the most recent INSERT, UPDATE or DELETE.
  std::int64_t changes() const;
  std::int64_t last_insert_rowid() const;
  bool in_transaction() const;

  sqlite3* handle() const { return db_; }

 private:
  explicit Connection(sqlite3* db) : db_(db) {}
  sqlite3* db_ = nullptr;
};

class Statement {
 public:
  Statement() = default;
  ~Statement();
  Statement(Statement&& o) noexcept;
  Statement& operator=(Statement&& o) noexcept;
  Statement(const Statement&) = delete;
  Statement& operator=(const Statement&) = delete;

  // Parameters are numbered from 1, as in "?1". The bound bytes are copied.
  Status bind_text(int index, std::string_view value);
  Status bind_int(int index, std::int64_t value);
  Status bind_double(int index, double value);
  Status bind_null(int index);
  Status bind_blob(int index, std::span<const std::byte> value);
  // The texts in order as ?first, ?first+1, …; stops at the first failure.
  Status bind_texts(std::initializer_list<std::string_view> values, int first = 1);

  // Advances to the next row: true when a row is ready, false when the statement is done.
  Result<bool> step();
  // Steps until the statement is done, discarding any rows.
  Status run();
  Status reset();

  int column_count() const;
  std::string column_name(int index) const;
  ColumnType column_type(int index) const;

  // Raw accessors with SQLite's own conversions (NULL reads as 0, empty text or no bytes).
  std::int64_t column_int64(int index) const;
  double column_double(int index) const;
  std::string column_text(int index) const;
  std::vector<std::byte> column_blob(int index) const;

  // Strict accessors. A stored value of the wrong storage class fails with
  // "Invalid column type {type} at index: {index}, name: {name}".
  // Text must be stored as TEXT holding valid UTF-8.
  Result<std::string> required_text(int index) const;
  // As required_text, but the text stays in the statement's buffer: the view is valid until
  // the next step, reset or access to the same column in another type.
  Result<std::string_view> required_text_view(int index) const;
  // NULL gives none.
  Result<std::optional<std::string>> optional_text(int index) const;
  // Integer or real; an integer is widened.
  Result<double> required_real(int index) const;
  // NULL gives none; integer or real otherwise.
  Result<std::optional<double>> optional_real(int index) const;
  // An integer within the signed 32-bit range.
  Result<std::int32_t> required_i32(int index) const;
  // Required text, or the empty text on any failure.
  std::string text_or_empty(int index) const;
  // As text_or_empty, as a view with the lifetime of required_text_view's.
  std::string_view text_view_or_empty(int index) const;
  // An integer's lowest 8 bits as unsigned (300 gives 44, -1 gives 255); anything else 0.
  std::uint8_t byte_or_zero(int index) const;

  sqlite3_stmt* handle() const { return stmt_; }

 private:
  friend class Connection;
  Statement(sqlite3_stmt* stmt, sqlite3* db) : stmt_(stmt), db_(db) {}
  Status check_bind(int rc);
  Error type_error(int index) const;

  sqlite3_stmt* stmt_ = nullptr;
  sqlite3* db_ = nullptr;
};

// Compiles `sql`, binds the texts in order as ?1, ?2, … and runs it once.
Status run_with_texts(Connection& conn, std::string_view sql, std::initializer_list<std::string_view> params);
// The same, where an absent value is bound as NULL.
Status run_with_optional_texts(Connection& conn, std::string_view sql,
                               std::initializer_list<std::optional<std::string_view>> params);

// Rolls back on destruction unless committed. At most one guard per connection at a time.
class Transaction {
 public:
  // Begins with "BEGIN DEFERRED".
  static Result<Transaction> begin(Connection& conn);

  Transaction(Transaction&& o) noexcept;
  Transaction& operator=(Transaction&&) = delete;
  Transaction(const Transaction&) = delete;
  ~Transaction();

  // "COMMIT"; when it fails the transaction is rolled back and the database's message returned.
  Status commit();
  void rollback();

 private:
  explicit Transaction(Connection& conn) : conn_(&conn) {}
  Connection* conn_;
  bool open_ = true;
};

}  // namespace orlo::db
