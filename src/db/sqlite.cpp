/*
 * Wraps the SQLite C API in owning, move-only objects that report failures as values. A Connection
 * compiles SQL into a Statement, which is bound, then stepped, then read column by column while a
 * row is ready. Error text is taken from the connection straight after the failing call, because a
 * later call on the same connection can replace it. Transaction sends its BEGIN, COMMIT and
 * ROLLBACK through Connection::exec and asks SQLite whether a transaction is still active before
 * it rolls back.
 */
#include "db/sqlite.hpp"

#include <sqlite3.h>

#include <limits>
#include <utility>

#include "util/utf8.hpp"

namespace orlo::db {

const char* column_type_name(ColumnType t) {
  switch (t) {
    case ColumnType::Integer: return "Integer";
    case ColumnType::Real: return "Real";
    case ColumnType::Text: return "Text";
    case ColumnType::Blob: return "Blob";
    case ColumnType::Null: return "Null";
  }
  // Reached only when the value is none of the enumerators above.
  return "Null";
}

// ---- Connection ----

Connection::~Connection() { close(); }

// The source is left with a null handle, so its destructor closes nothing. Statements hold the
// SQLite handle and not this object, so they stay usable after the move; a Transaction points at
// the Connection object itself, which must therefore stay in place while the guard lives.
Connection::Connection(Connection&& o) noexcept : db_(std::exchange(o.db_, nullptr)) {}

Connection& Connection::operator=(Connection&& o) noexcept {
  if (this != &o) {
    close();
    db_ = std::exchange(o.db_, nullptr);
  }
  return *this;
}

Result<Connection> Connection::open(const std::filesystem::path& path) {
  sqlite3* db = nullptr;
  const int flags = SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_URI |
                    SQLITE_OPEN_NOMUTEX;
  const int rc = sqlite3_open_v2(path.c_str(), &db, flags, nullptr);
  if (rc != SQLITE_OK) {
    // A handle is usually returned even on failure; it carries the message.
    std::string msg = db ? sqlite3_errmsg(db) : sqlite3_errstr(rc);
    // The message was copied first because it belongs to the handle. Closing a null handle does
    // nothing.
    sqlite3_close(db);
    return fail(std::move(msg));
  }
  // Extended codes carry the detail in the bits above the lowest eight, which is why
  // storage_failed masks them.
  sqlite3_extended_result_codes(db, 1);
  sqlite3_busy_timeout(db, kBusyTimeoutMs);
  return Connection(db);
}

void Connection::close() {
  if (db_) {
    // close_v2 defers the close until any statement still alive is finalised.
    sqlite3_close_v2(db_);
    // Makes a second close, and the destructor after an explicit close, do nothing.
    db_ = nullptr;
  }
}

Status Connection::exec(std::string_view sql) {
  if (!db_) return fail("database connection is closed");
  // sqlite3_exec needs text that ends in a zero byte, which a string_view does not promise, hence
  // the copy.
  std::string text(sql);
  char* err = nullptr;
  const int rc = sqlite3_exec(db_, text.c_str(), nullptr, nullptr, &err);
  if (rc != SQLITE_OK) {
    std::string msg = err ? err : sqlite3_errmsg(db_);
    // SQLite allocated the message, so it is copied above and released here with SQLite's own
    // function; a null pointer is accepted.
    sqlite3_free(err);
    return fail(std::move(msg));
  }
  return {};
}

// Only the first statement in the text is compiled; exec is the one that runs several.
Result<Statement> Connection::prepare(std::string_view sql) {
  if (!db_) return fail("database connection is closed");
  sqlite3_stmt* stmt = nullptr;
  const int rc = sqlite3_prepare_v2(db_, sql.data(), static_cast<int>(sql.size()), &stmt, nullptr);
  if (rc != SQLITE_OK) {
    sqlite3_finalize(stmt);
    return fail(sqlite3_errmsg(db_));
  }
  // SQLite reports success with no statement when the text is empty or holds only spaces or
  // comments. Failing here keeps a null handle out of the Statement.
  if (!stmt) return fail("empty statement");
  return Statement(stmt, db_);
}

std::string Connection::error_message() const {
  return db_ ? sqlite3_errmsg(db_) : "database connection is closed";
}

// Ask straight after the failure, before another call on this connection changes the code. For
// example, a failed write gives SQLITE_IOERR_WRITE, 778, and 778 & 0xff is 10, which is
// SQLITE_IOERR.
bool Connection::storage_failed() const {
  if (!db_) return false;
  const int code = sqlite3_extended_errcode(db_) & 0xff;  // the primary code
  return code == SQLITE_IOERR || code == SQLITE_CANTOPEN || code == SQLITE_NOLFS;
}

std::int64_t Connection::changes() const { return db_ ? sqlite3_changes64(db_) : 0; }

std::int64_t Connection::last_insert_rowid() const {
  return db_ ? sqlite3_last_insert_rowid(db_) : 0;
}

// SQLite turns autocommit off for the length of an explicit transaction, so 0 means one is active.
bool Connection::in_transaction() const { return db_ && sqlite3_get_autocommit(db_) == 0; }

// ---- Statement ----

Statement::~Statement() {
  if (stmt_) sqlite3_finalize(stmt_);
}

Statement::Statement(Statement&& o) noexcept
    : stmt_(std::exchange(o.stmt_, nullptr)), db_(std::exchange(o.db_, nullptr)) {}

Statement& Statement::operator=(Statement&& o) noexcept {
  if (this != &o) {
    // The statement held so far is finalised before its handle is replaced, otherwise it would
    // leak and keep a closed connection from being freed.
    if (stmt_) sqlite3_finalize(stmt_);
    stmt_ = std::exchange(o.stmt_, nullptr);
    db_ = std::exchange(o.db_, nullptr);
  }
  return *this;
}

// Turns the result of a bind call into a Status. An index with no matching parameter fails here,
// as does binding to a statement that has been stepped and not yet reset.
Status Statement::check_bind(int rc) {
  if (rc != SQLITE_OK) return fail(sqlite3_errmsg(db_));
  return {};
}

Status Statement::bind_text(int index, std::string_view value) {
  // A non-null pointer even for the empty text, so it binds as '' and not as NULL.
  const char* data = value.data() ? value.data() : "";
  return check_bind(sqlite3_bind_text64(stmt_, index, data, value.size(), SQLITE_TRANSIENT,
                                        SQLITE_UTF8));
}

Status Statement::bind_texts(std::initializer_list<std::string_view> values, int first) {
  int i = first;
  for (std::string_view v : values)
    if (Status s = bind_text(i++, v); !s) return s;
  return {};
}

Status Statement::bind_int(int index, std::int64_t value) {
  return check_bind(sqlite3_bind_int64(stmt_, index, value));
}

Status Statement::bind_double(int index, double value) {
  return check_bind(sqlite3_bind_double(stmt_, index, value));
}

Status Statement::bind_null(int index) { return check_bind(sqlite3_bind_null(stmt_, index)); }

Status Statement::bind_blob(int index, std::span<const std::byte> value) {
  // As with empty text, a null pointer would bind NULL. The address of this byte makes a span of
  // length 0 bind as an empty blob; the byte itself is not read.
  static const std::byte kEmpty{};
  const void* data = value.empty() ? &kEmpty : value.data();
  return check_bind(sqlite3_bind_blob64(stmt_, index, data, value.size(), SQLITE_TRANSIENT));
}

Result<bool> Statement::step() {
  const int rc = sqlite3_step(stmt_);
  if (rc == SQLITE_ROW) return true;
  if (rc == SQLITE_DONE) return false;
  return fail(sqlite3_errmsg(db_));
}

// Also serves statements that return rows, such as an INSERT with RETURNING, since the work is
// complete only once SQLite reports the end.
Status Statement::run() {
  for (;;) {
    ORLO_TRY(bool row, step());
    if (!row) return {};
  }
}

// Makes the statement ready to run again. Bound values survive, so a parameter that is not bound
// again keeps its earlier value. After a failed step, SQLite returns that step's error again from
// the reset.
Status Statement::reset() {
  if (sqlite3_reset(stmt_) != SQLITE_OK) return fail(sqlite3_errmsg(db_));
  return {};
}

int Statement::column_count() const { return sqlite3_column_count(stmt_); }

std::string Statement::column_name(int index) const {
  const char* name = sqlite3_column_name(stmt_, index);
  return name ? name : "";
}

ColumnType Statement::column_type(int index) const {
  switch (sqlite3_column_type(stmt_, index)) {
    case SQLITE_INTEGER: return ColumnType::Integer;
    case SQLITE_FLOAT: return ColumnType::Real;
    case SQLITE_TEXT: return ColumnType::Text;
    case SQLITE_BLOB: return ColumnType::Blob;
    default: return ColumnType::Null;
  }
}

std::int64_t Statement::column_int64(int index) const {
  return sqlite3_column_int64(stmt_, index);
}

double Statement::column_double(int index) const { return sqlite3_column_double(stmt_, index); }

std::string Statement::column_text(int index) const {
  const auto* p = sqlite3_column_text(stmt_, index);
  // The length is asked for after the text, because fetching the text may convert the value and
  // change its size. Using it also keeps zero bytes inside the text.
  const int n = sqlite3_column_bytes(stmt_, index);
  if (!p) return {};
  return std::string(reinterpret_cast<const char*>(p), static_cast<std::size_t>(n));
}

std::vector<std::byte> Statement::column_blob(int index) const {
  const auto* p = static_cast<const std::byte*>(sqlite3_column_blob(stmt_, index));
  const int n = sqlite3_column_bytes(stmt_, index);
  // SQLite gives a null pointer for an empty blob as well as for NULL, so both become an empty
  // vector.
  if (!p) return {};
  return std::vector<std::byte>(p, p + n);
}

Error Statement::type_error(int index) const {
  return fail(std::string("Invalid column type ") + column_type_name(column_type(index)) +
              " at index: " + std::to_string(index) + ", name: " + column_name(index));
}

Result<std::string> Statement::required_text(int index) const {
  // Checked before reading because SQLite would convert: a stored integer 5 would come back as "5"
  // instead of failing.
  if (column_type(index) != ColumnType::Text) return type_error(index);
  std::string text = column_text(index);
  if (!utf8::valid(text)) {
    return fail("Invalid UTF-8 text at index: " + std::to_string(index) +
                ", name: " + column_name(index));
  }
  return text;
}

Result<std::string_view> Statement::required_text_view(int index) const {
  if (column_type(index) != ColumnType::Text) return type_error(index);
  const auto* p = sqlite3_column_text(stmt_, index);
  const int n = sqlite3_column_bytes(stmt_, index);
  const std::string_view text = p ? std::string_view(reinterpret_cast<const char*>(p), static_cast<std::size_t>(n))
                                  : std::string_view();
  if (!utf8::valid(text)) {
    return fail("Invalid UTF-8 text at index: " + std::to_string(index) +
                ", name: " + column_name(index));
  }
  return text;
}

Result<std::optional<std::string>> Statement::optional_text(int index) const {
  // Only NULL gives none; a number or invalid UTF-8 still fails through required_text.
  if (column_type(index) == ColumnType::Null) return std::optional<std::string>{};
  ORLO_TRY(std::string text, required_text(index));
  return std::optional<std::string>(std::move(text));
}

Result<double> Statement::required_real(int index) const {
  switch (column_type(index)) {
    // Whole numbers beyond 2^53 in size may be rounded by this conversion.
    case ColumnType::Integer: return static_cast<double>(column_int64(index));
    case ColumnType::Real: return column_double(index);
    default: return type_error(index);
  }
}

Result<std::optional<double>> Statement::optional_real(int index) const {
  if (column_type(index) == ColumnType::Null) return std::optional<double>{};
  ORLO_TRY(double v, required_real(index));
  return std::optional<double>(v);
}

Result<std::int32_t> Statement::required_i32(int index) const {
  if (column_type(index) != ColumnType::Integer) return type_error(index);
  const std::int64_t v = column_int64(index);
  // Compared in 64 bits before narrowing: 2147483647 passes, while 2147483648 fails instead of
  // wrapping to a negative number.
  if (v < std::numeric_limits<std::int32_t>::min() || v > std::numeric_limits<std::int32_t>::max()) {
    return fail("Integer " + std::to_string(v) + " out of range at index: " +
                std::to_string(index) + ", name: " + column_name(index));
  }
  return static_cast<std::int32_t>(v);
}

// NULL, another storage class and invalid UTF-8 all look like a stored empty text to the caller.
std::string Statement::text_or_empty(int index) const {
  auto r = required_text(index);
  return r ? std::move(r).value() : std::string();
}

std::string_view Statement::text_view_or_empty(int index) const {
  auto r = required_text_view(index);
  // The view points into the statement's buffer and not into the local result, so it outlives this
  // function.
  return r ? r.value() : std::string_view();
}

std::uint8_t Statement::byte_or_zero(int index) const {
  if (column_type(index) != ColumnType::Integer) return 0;
  // Going through the unsigned type makes the mask well defined for negative values. A stored 256
  // gives 0, the same answer as a column that is not an integer.
  return static_cast<std::uint8_t>(static_cast<std::uint64_t>(column_int64(index)) & 0xFF);
}

// ---- Transaction ----

Result<Transaction> Transaction::begin(Connection& conn) {
  // A deferred transaction takes no lock until its first read or write, so a lock conflict shows
  // up in a later statement. SQLite refuses BEGIN inside an open transaction, so a nested guard
  // fails here.
  if (auto s = conn.exec("BEGIN DEFERRED"); !s) return std::move(s).take_error();
  return Transaction(conn);
}

Transaction::Transaction(Transaction&& o) noexcept
    : conn_(o.conn_), open_(std::exchange(o.open_, false)) {}

Transaction::~Transaction() { rollback(); }

Status Transaction::commit() {
  if (!open_) return fail("transaction is no longer open");
  auto s = conn_->exec("COMMIT");
  if (!s) {
    // A COMMIT that fails, for instance because the database is busy, can leave the transaction
    // active. The message is already held in s, so the rollback cannot replace it.
    rollback();
    return s;
  }
  open_ = false;
  return {};
}

void Transaction::rollback() {
  if (!open_) return;
  // Cleared first, so that a repeated call or the destructor does nothing more.
  open_ = false;
  // Only when SQLite has not already ended the transaction itself (some errors roll back).
  if (conn_->in_transaction()) (void)conn_->exec("ROLLBACK");
}

// Parameters left without a text stay NULL, and a text too many fails while binding, before
// anything runs.
Status run_with_texts(Connection& conn, std::string_view sql, std::initializer_list<std::string_view> params) {
  ORLO_TRY(Statement st, conn.prepare(sql));
  if (Status s = st.bind_texts(params); !s) return s;
  return st.run();
}

Status run_with_optional_texts(Connection& conn, std::string_view sql,
                               std::initializer_list<std::optional<std::string_view>> params) {
  ORLO_TRY(Statement st, conn.prepare(sql));
  int i = 1;
  for (const auto& p : params) {
    // A present but empty text is stored as '', and only an absent one as NULL.
    if (Status s = p ? st.bind_text(i, *p) : st.bind_null(i); !s) return s;
    ++i;
  }
  return st.run();
}

}  // namespace orlo::db
