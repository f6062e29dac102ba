#include "db/schema.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <initializer_list>
#include <optional>
#include <span>

#include "util/http.hpp"
#include "util/os_error.hpp"

namespace orlo::db {
namespace {

// Tables and indexes in creation order. Every statement only adds what is missing.
constexpr std::string_view kSchema = R"sql(
CREATE TABLE IF NOT EXISTS clients (
  id TEXT PRIMARY KEY,
  name TEXT NOT NULL,
  domain TEXT NOT NULL DEFAULT '',
  plan TEXT NOT NULL DEFAULT 'Unknown',
  products TEXT NOT NULL DEFAULT '[]',
  status TEXT NOT NULL DEFAULT 'healthy',
  sites_by_product TEXT NOT NULL DEFAULT '{}',
  product_catalog TEXT NOT NULL DEFAULT '[]',
  updated_at TEXT NOT NULL DEFAULT (datetime('now'))
);
CREATE TABLE IF NOT EXISTS metrics (
  id INTEGER PRIMARY KEY AUTOINCREMENT,
  client_id TEXT NOT NULL REFERENCES clients(id) ON DELETE CASCADE,
  label TEXT NOT NULL,
  value TEXT NOT NULL,
  change REAL,
  period TEXT NOT NULL DEFAULT '',
  product TEXT NOT NULL DEFAULT '',
  updated_at TEXT NOT NULL DEFAULT (datetime('now'))
);
CREATE TABLE IF NOT EXISTS alerts (
  id INTEGER PRIMARY KEY AUTOINCREMENT,
  client_id TEXT NOT NULL REFERENCES clients(id) ON DELETE CASCADE,
  severity TEXT NOT NULL,
  message TEXT NOT NULL,
  product TEXT NOT NULL DEFAULT '',
  timestamp TEXT NOT NULL DEFAULT '',
  updated_at TEXT NOT NULL DEFAULT (datetime('now'))
);
CREATE TABLE IF NOT EXISTS activity_feed (
  id TEXT PRIMARY KEY,
  product TEXT NOT NULL,
  event_type TEXT NOT NULL,
  summary TEXT NOT NULL,
  occurred_at TEXT NOT NULL,
  updated_at TEXT NOT NULL DEFAULT (datetime('now'))
);
CREATE TABLE IF NOT EXISTS insights (
  id TEXT PRIMARY KEY,
  client_id TEXT NOT NULL DEFAULT '',
  category TEXT NOT NULL,
  title TEXT NOT NULL,
  description TEXT NOT NULL,
  product TEXT NOT NULL,
  impact TEXT NOT NULL,
  suggested_action TEXT,
  updated_at TEXT NOT NULL DEFAULT (datetime('now'))
);
CREATE TABLE IF NOT EXISTS product_reports (
  id INTEGER PRIMARY KEY AUTOINCREMENT,
  client_id TEXT NOT NULL,
  product TEXT NOT NULL,
  product_label TEXT NOT NULL DEFAULT '',
  report_type TEXT NOT NULL DEFAULT '',
  generated_at TEXT NOT NULL DEFAULT '',
  sections TEXT NOT NULL DEFAULT '[]',
  updated_at TEXT NOT NULL DEFAULT (datetime('now')),
  UNIQUE(client_id, product)
);
CREATE TABLE IF NOT EXISTS sync_meta (
  key TEXT PRIMARY KEY,
  value TEXT NOT NULL,
  updated_at TEXT NOT NULL DEFAULT (datetime('now'))
);
CREATE TABLE IF NOT EXISTS leads (
  id TEXT PRIMARY KEY,
  client_id TEXT NOT NULL DEFAULT '',
  name TEXT NOT NULL DEFAULT '',
  email TEXT NOT NULL DEFAULT '',
  phone TEXT NOT NULL DEFAULT '',
  company TEXT NOT NULL DEFAULT '',
  source TEXT NOT NULL DEFAULT 'website',
  status TEXT NOT NULL DEFAULT 'new',
  score INTEGER NOT NULL DEFAULT 0,
  value REAL NOT NULL DEFAULT 0,
  notes TEXT NOT NULL DEFAULT '',
  product TEXT NOT NULL DEFAULT 'pipewise',
  site TEXT NOT NULL DEFAULT '',
  created_at TEXT NOT NULL DEFAULT '',
  updated_at TEXT NOT NULL DEFAULT (datetime('now'))
);
CREATE TABLE IF NOT EXISTS automations (
  id TEXT PRIMARY KEY,
  name TEXT NOT NULL DEFAULT '',
  description TEXT NOT NULL DEFAULT '',
  trigger_data TEXT NOT NULL DEFAULT '{}',
  actions_data TEXT NOT NULL DEFAULT '[]',
  enabled INTEGER NOT NULL DEFAULT 1,
  last_run TEXT,
  run_count INTEGER NOT NULL DEFAULT 0,
  created_at TEXT NOT NULL DEFAULT (datetime('now'))
);
CREATE TABLE IF NOT EXISTS automation_runs (
  id TEXT PRIMARY KEY,
  automation_id TEXT NOT NULL REFERENCES automations(id) ON DELETE CASCADE,
  started_at TEXT NOT NULL DEFAULT (datetime('now')),
  completed_at TEXT,
  status TEXT NOT NULL DEFAULT 'running',
  result_json TEXT NOT NULL DEFAULT '{}',
  error TEXT
);
CREATE INDEX IF NOT EXISTS idx_metrics_client ON metrics(client_id);
CREATE INDEX IF NOT EXISTS idx_clients_name ON clients(name);
CREATE INDEX IF NOT EXISTS idx_alerts_client ON alerts(client_id);
CREATE INDEX IF NOT EXISTS idx_insights_client ON insights(client_id);
CREATE INDEX IF NOT EXISTS idx_reports_client_product ON product_reports(client_id, product);
CREATE INDEX IF NOT EXISTS idx_leads_client ON leads(client_id);
CREATE INDEX IF NOT EXISTS idx_automation_runs_automation ON automation_runs(automation_id);
CREATE TABLE IF NOT EXISTS webhooks (
  id TEXT PRIMARY KEY,
  name TEXT NOT NULL,
  direction TEXT NOT NULL DEFAULT 'outgoing',
  url TEXT NOT NULL DEFAULT '',
  secret TEXT NOT NULL DEFAULT '',
  events TEXT NOT NULL DEFAULT '[]',
  headers TEXT NOT NULL DEFAULT '{}',
  enabled INTEGER NOT NULL DEFAULT 1,
  created_at TEXT NOT NULL DEFAULT (datetime('now')),
  updated_at TEXT NOT NULL DEFAULT (datetime('now'))
);
CREATE TABLE IF NOT EXISTS webhook_deliveries (
  id TEXT PRIMARY KEY,
  webhook_id TEXT NOT NULL REFERENCES webhooks(id) ON DELETE CASCADE,
  event TEXT NOT NULL,
  direction TEXT NOT NULL DEFAULT 'outgoing',
  payload TEXT NOT NULL DEFAULT '{}',
  status TEXT NOT NULL DEFAULT 'pending',
  status_code INTEGER,
  response_body TEXT,
  attempts INTEGER NOT NULL DEFAULT 0,
  created_at TEXT NOT NULL DEFAULT (datetime('now')),
  completed_at TEXT
);
CREATE INDEX IF NOT EXISTS idx_webhook_deliveries_webhook ON webhook_deliveries(webhook_id);
CREATE TABLE IF NOT EXISTS admin_cache (
  cache_key TEXT PRIMARY KEY,
  data_json TEXT NOT NULL DEFAULT '{}',
  updated_at TEXT NOT NULL DEFAULT (datetime('now'))
);
CREATE TABLE IF NOT EXISTS background_tasks (
  id TEXT PRIMARY KEY,
  title TEXT NOT NULL,
  description TEXT NOT NULL DEFAULT '',
  task_type TEXT NOT NULL DEFAULT 'general',
  prompt TEXT NOT NULL,
  status TEXT NOT NULL DEFAULT 'pending',
  progress INTEGER NOT NULL DEFAULT 0,
  progress_label TEXT NOT NULL DEFAULT '',
  result_text TEXT NOT NULL DEFAULT '',
  error_message TEXT NOT NULL DEFAULT '',
  created_at TEXT NOT NULL DEFAULT (datetime('now')),
  started_at TEXT,
  completed_at TEXT
);
CREATE INDEX IF NOT EXISTS idx_bg_tasks_status ON background_tasks(status);
CREATE TABLE IF NOT EXISTS relay_nonce_keys (
  id INTEGER PRIMARY KEY,
  digest TEXT NOT NULL UNIQUE,
  nonces INTEGER NOT NULL DEFAULT 0
);
CREATE TABLE IF NOT EXISTS relay_nonces (
  key_id INTEGER NOT NULL,
  nonce BLOB NOT NULL,
  sent INTEGER NOT NULL,
  PRIMARY KEY (key_id, nonce)
) WITHOUT ROWID;
)sql";

// A column added after the first release: when the probe does not compile, the column is
// missing and the ALTER adds it.
struct Migration {
  std::string_view probe;
  std::string_view alter;
};

constexpr Migration kMigrations[] = {
    {"SELECT sites_by_product FROM clients LIMIT 0",
     "ALTER TABLE clients ADD COLUMN sites_by_product TEXT NOT NULL DEFAULT '{}';"},
    {"SELECT product_catalog FROM clients LIMIT 0",
     "ALTER TABLE clients ADD COLUMN product_catalog TEXT NOT NULL DEFAULT '[]';"},
    {"SELECT site FROM automations LIMIT 0",
     "ALTER TABLE automations ADD COLUMN site TEXT NOT NULL DEFAULT '';"},
};

// Creates the file with mode 0600 when it does not exist yet, so that SQLite never creates it
// with the process umask. Any failure here is left for SQLite's own open to report.
void create_private_file(const std::filesystem::path& path) {
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
  if (fd >= 0) ::close(fd);
}

// The cache file and the files SQLite keeps beside it (write-ahead log, shared memory index,
// rollback journal) are absent or regular files: SQLite would open anything else in their place
// and fail later with a message that names no file ("disk I/O error").
Status check_cache_path(const std::filesystem::path& path) {
  for (const char* suffix : {"", "-wal", "-shm", "-journal"}) {
    const std::filesystem::path file = path.string() + suffix;
    struct stat st {};
    if (::stat(file.c_str(), &st) != 0 || S_ISREG(st.st_mode)) continue;  // absent: SQLite creates it
    return fail("failed to open " + file.string() + ": it is " + file_kind(st.st_mode) + ", not a regular file");
  }
  return {};
}

Result<std::string> scalar_text(Connection& conn, std::string_view sql) {
  ORLO_TRY(Statement st, conn.prepare(sql));
  ORLO_TRY(bool row, st.step());
  if (!row) return fail("Query returned no rows");
  return st.column_text(0);
}

// Switching a new file to the write-ahead journal writes its header, after which SQLite no
// longer changes the auto-vacuum mode by pragma alone: the requested incremental mode would be
// silently dropped and the start-up incremental vacuum would never free a page. While the file
// holds no schema yet, a VACUUM applies the requested mode at no cost.
Status apply_auto_vacuum_to_new_file(Connection& conn) {
  ORLO_TRY(std::string mode, scalar_text(conn, "PRAGMA auto_vacuum"));
  if (mode == "2") return {};
  ORLO_TRY(std::string objects, scalar_text(conn, "SELECT count(*) FROM sqlite_master"));
  if (objects != "0") return {};
  return conn.exec("VACUUM;");
}

}  // namespace

namespace {

// Opens `path` and runs `pragmas`, then the rest of kConnectionPragmas after the journal mode.
// Answers the connection, or the database's message with whether the file system under it failed.
struct Opened {
  std::optional<Connection> conn;
  std::string error;
  bool storage = false;
};

Opened open_with(const std::filesystem::path& path, std::initializer_list<std::string_view> journal) {
  auto opened = Connection::open(path);
  if (!opened) return {std::nullopt, opened.error(), false};
  Connection conn = std::move(*opened);
  auto failed = [&](const Status& s) {
    Opened out{std::nullopt, s.error(), conn.storage_failed()};
    conn.close();
    return out;
  };
  for (std::string_view pragma : journal)
    if (auto s = conn.exec(pragma); !s) return failed(s);
  for (std::string_view pragma : std::span(kConnectionPragmas).subspan(1))
    if (auto s = conn.exec(pragma); !s) return failed(s);
  // The first read: where the journal needs what the file system lacks, it fails here.
  if (auto s = apply_auto_vacuum_to_new_file(conn); !s) return failed(s);
  return {std::move(conn), {}, false};
}

}  // namespace

Result<Connection> open_cache_file(const std::filesystem::path& path) {
  if (auto s = check_cache_path(path); !s) return std::move(s).take_error();
  create_private_file(path);
  Opened opened = open_with(path, {kConnectionPragmas[0]});
  if (!opened.conn && opened.storage) {
    // A file system that cannot share the write-ahead log's index between processes (memory
    // maps of a shared file: FAT or other FUSE mounts, some network folders): the rollback
    // journal, with the file locked for this connection alone, which also lets a file left in
    // write-ahead mode be read and switched without that index.
    Opened fallback = open_with(path, {"PRAGMA locking_mode=EXCLUSIVE;", "PRAGMA journal_mode=DELETE;"});
    if (fallback.conn) return std::move(*fallback.conn);
    // SQLite's own words ("disk I/O error") say neither where nor why.
    const std::string folder = path.parent_path().string();
    const std::string why =
        ::access(folder.c_str(), W_OK) != 0
            ? "it cannot be written (" + error_words(errno) + ")"
            : "its file system does not do what the cache database needs (memory maps of a shared file, file "
              "locks, flushes to the disk; FAT, FUSE and some network mounts lack some of them)";
    return fail(http::with_details("the folder " + folder + " cannot hold the program's data: " + why +
                                       "; set XDG_DATA_HOME to a folder on another file system",
                                   "failed to open " + path.string() + ": " + fallback.error));
  }
  // SQLite's own words ("unable to open database file", "file is not a database") name no file.
  if (!opened.conn) return fail("failed to open " + path.string() + ": " + opened.error);
  return std::move(*opened.conn);
}

Result<Connection> open_cache(const std::filesystem::path& data_dir) {
  return open_cache_file(data_dir / kCacheFileName);
}

Status create_schema(Connection& conn) {
  if (auto s = conn.exec(kSchema); !s) return s;
  for (const Migration& m : kMigrations) {
    if (conn.prepare(m.probe).ok()) continue;
    if (auto s = conn.exec(m.alter); !s) return s;
  }
  return {};
}

}  // namespace orlo::db
