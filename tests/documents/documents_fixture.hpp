#pragma once
// The export tests' world: an application whose cache is a real SQLite file filled by the
// test, the system's temporary folder pointed at a private one (the export folder lands
// there), and a recording `xdg-open` first on PATH.
#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "db/db_state.hpp"
#include "db/schema.hpp"
#include "workspace/workspace_fixture.hpp"

namespace orlo::testing {

// An `xdg-open` (or application) stand-in that appends its arguments, one line per start,
// to `log`.
inline fs::path recording_opener(const fs::path& dir, const std::string& name, const fs::path& log) {
  return write_script(dir, name, "for a in \"$@\"; do printf '%s|' \"$a\"; done >> '" + log.string() + "'\necho >> '" +
                                     log.string() + "'\n");
}

// Waits (the opener is not waited for by the code under test) until `log` holds a line.
inline std::string wait_for_line(const fs::path& log) {
  for (int i = 0; i < 500; ++i) {
    auto text = read_text(log);
    if (!text.empty() && text.back() == '\n') return text;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return read_text(log);
}

// The cache rows of the export tests, as SQL.
inline const char* kBusinessRows = R"sql(
INSERT INTO clients (id, name, domain, plan, products, status, sites_by_product, product_catalog) VALUES
  ('c2', 'beta shop', 'beta.test', 'Starter', '["pipewise"]', 'healthy', '{}', '[]'),
  ('c1', 'Acme <Co>', 'acme.test', 'Growth', '["pipewise","rankpilot"]', 'healthy', '{}', '[]');
INSERT INTO metrics (client_id, label, value, change, period, product) VALUES
  ('c1', 'Visitors', '12,400', 12.34, '30d', 'rankpilot'),
  ('c1', 'Bounce', '41%', -0.25, '30d', 'rankpilot'),
  ('c1', 'Flat', '0', 0, '7d', 'pipewise'),
  ('c1', 'Leads', '=SUM(A1)', NULL, '7d', 'pipewise');
INSERT INTO alerts (client_id, severity, message, product, timestamp) VALUES
  ('c1', 'critical', 'Site down', 'rankpilot', '2026-01-15'),
  ('c1', 'Critical', 'Odd case', 'pipewise', '2026-01-15');
INSERT INTO insights (id, client_id, category, title, description, product, impact, suggested_action) VALUES
  ('i1', 'c1', 'opportunity', 'Grow', 'More traffic', 'rankpilot', 'high', 'Write posts'),
  ('i2', 'c1', 'warning', 'Watch', 'Bounce up', 'rankpilot', 'low', NULL),
  ('i3', 'c2', 'warning', 'Other client', 'x', 'pipewise', 'low', NULL);
INSERT INTO activity_feed (id, product, event_type, summary, occurred_at) VALUES
  ('a1', 'pipewise', 'lead', 'New lead', '2026-01-14T09:00:00Z'),
  ('a2', 'rankpilot', 'rank', 'Rank up', '2026-01-15T09:00:00Z');
INSERT INTO leads (id, client_id, name, email, phone, company, source, status, score, value, notes, product, site, created_at) VALUES
  ('l1', 'c1', 'Smith, John', 'john@example.test', '+1 555 0100', 'Say "Hi" Ltd', 'website', 'won', 80, 1234.5, '', 'pipewise', 'acme.test', '2026-01-15T08:00:00Z'),
  ('l2', 'c1', 'Line
Break', 'lb@example.test', '', 'Acme', 'manual', 'new', 10, 1500.0, '', 'pipewise', '', '2026-01-14T08:00:00Z'),
  ('l3', 'c2', 'Not Acme', 'x@example.test', '', '', 'website', 'new', 0, 1, '', 'pipewise', '', '2026-01-13T08:00:00Z');
)sql";

class DocumentsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    fs::create_directories(data_.path() / "cache");
    auto conn = db::open_cache(data_.path() / "cache");
    ASSERT_TRUE(conn) << conn.error();
    ASSERT_TRUE(db::create_schema(*conn));
    state_ = std::make_shared<DbState>(std::move(conn).value());
    app_->manage(state_);
    recording_opener(bin(), "xdg-open", opened());
  }

  void exec(const std::string& sql) {
    auto guard = state_->conn.lock();
    ASSERT_TRUE(guard);
    auto s = (*guard)->exec(sql);
    ASSERT_TRUE(s) << s.error();
  }

  fs::path bin() const { return data_.path() / "bin"; }
  fs::path opened() const { return data_.path() / "opened.log"; }
  fs::path exports() const { return tmp_.path() / ("orlo-exports-" + std::to_string(::getuid())); }

  TempDir data_;
  TempDir tmp_;
  ScopedEnv tmpdir_{"TMPDIR", tmp_.path().string()};
  ScopedEnv path_{"PATH", (data_.path() / "bin").string() + ":" + std::string(std::getenv("PATH"))};
  std::shared_ptr<shell::App> app_ = make_test_app(data_);
  std::shared_ptr<DbState> state_;
};

}  // namespace orlo::testing
