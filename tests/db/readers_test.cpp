/*
 * Runs the cache readers against a test database and pins down how each one treats data it cannot
 * read. A test fills the tables through upsert_clients or raw SQL, which can plant values of the
 * wrong type, then calls a reader on the same conn_. Malformed JSON reads as an empty list or map,
 * and an unreadable metric, alert, insight or activity row is left out. An unreadable plain column
 * in a client or a report fails the call with SQLite's column position in the message.
 */
#include "db/readers.hpp"

#include <gtest/gtest.h>

#include "cache_fixture.hpp"
#include "db/writers.hpp"

namespace orlo::db {
namespace {

using records::Client;

class CacheReaders : public orlo::testing::CacheTest {};

// Insertion order and id order would both put c1 first, so seeing Zed ahead of acme shows that the
// name decides.
TEST_F(CacheReaders, ClientsRoundTripAndSortByName) {
  auto empty = list_clients(conn_);
  ASSERT_TRUE(empty.ok());
  EXPECT_TRUE(empty->empty());

  // One client fills each nested list and the other leaves them empty, so the equality checks
  // below catch a column that is lost on the way as well as an empty value that comes back
  // changed.
  Client full{"c1", "acme", "acme.test", "Pro", {"seo", "ads"}, "healthy",
              {{"seo", {{"acme.test", "Main"}}}},
              {{"seo", "SEO", "Search", "#123", true, "Gold", 2, "https://p.test"}}};
  Client bare{"c2", "Zed", "", "Unknown", {}, "warning", {}, {}};
  ASSERT_TRUE(upsert_clients(conn_, {full, bare}).ok());

  auto all = list_clients(conn_);
  ASSERT_TRUE(all.ok()) << all.error();
  ASSERT_EQ(all->size(), 2u);
  EXPECT_EQ((*all)[0], bare) << "byte order puts upper case first";
  EXPECT_EQ((*all)[1], full);

  auto detail = get_client_detail(conn_, "c1");
  ASSERT_TRUE(detail.ok()) << detail.error();
  EXPECT_EQ(detail->client, full);
}

TEST_F(CacheReaders, MalformedJsonColumnsFallBackToEmpty) {
  struct Case {
    const char* products;
    const char* sites;
    const char* catalog;
  };
  // The rows cover text that is not JSON, the wrong container (an array for the sites, an object
  // for the catalog), elements of the wrong type or with fields left out, a valid array followed
  // by more text, and values that are not text. One bad element empties its whole column: the site
  // with only a domain is not kept in part.
  const std::vector<Case> cases = {
      {"'x'", "'[]'", "'{}'"},
      {"'[1, 2]'", "'{\"seo\": [{\"domain\": \"a\"}]}'", "'[{\"slug\": \"s\"}]'"},
      {"'[\"a\"] trailing'", "5", "x'00'"},
      {"'[]'", "''", "'not json'"},
  };
  for (const Case& k : cases) {
    exec("DELETE FROM clients");
    exec(std::string("INSERT INTO clients (id, name, products, sites_by_product, product_catalog) "
                     "VALUES ('c', 'n', ") + k.products + ", " + k.sites + ", " + k.catalog + ")");
    auto all = list_clients(conn_);
    ASSERT_TRUE(all.ok()) << k.products << ": " << all.error();
    ASSERT_EQ(all->size(), 1u);
    EXPECT_TRUE((*all)[0].products.empty()) << k.products;
    EXPECT_TRUE((*all)[0].sites_by_product.empty()) << k.sites;
    EXPECT_TRUE((*all)[0].product_catalog.empty()) << k.catalog;
  }
}

// An unreadable required column: list_clients and get_client_detail fail as a whole. The
// table is rebuilt without declared types, as another tool might have written it, so that
// integers, reals and NULLs stay what they were stored as.
TEST_F(CacheReaders, UnreadableClientRowFailsTheClientReaders) {
  // Without declared types SQLite applies no text conversion. In a TEXT column the 42 below would
  // be stored as '42' and read without an error.
  exec(R"sql(
    DROP TABLE clients;
    CREATE TABLE clients (id PRIMARY KEY, name, domain DEFAULT '', plan DEFAULT 'Unknown',
      products DEFAULT '[]', status DEFAULT 'healthy', sites_by_product DEFAULT '{}',
      product_catalog DEFAULT '[]', updated_at);
  )sql");
  struct Case {
    const char* column;
    const char* value;
    const char* error;
  };
  // Positions count from zero, so name is 1 and products is 4. The CAST relabels the byte as text
  // without checking it, which gets invalid UTF-8 past the type check and into the separate
  // encoding error.
  const std::vector<Case> cases = {
      {"products", "x'5b5d'", "Invalid column type Blob at index: 4, name: products"},
      {"name", "42", "Invalid column type Integer at index: 1, name: name"},
      {"plan", "1.5", "Invalid column type Real at index: 3, name: plan"},
      {"status", "NULL", "Invalid column type Null at index: 5, name: status"},
      {"domain", "CAST(x'c3' AS TEXT)", "Invalid UTF-8 text at index: 2, name: domain"},
  };
  for (const Case& k : cases) {
    exec("DELETE FROM clients");
    exec("INSERT INTO clients (id, name) VALUES ('good', 'a')");
    exec("INSERT INTO clients (id, name) VALUES ('bad', 'b')");
    // Only one column of the bad row changes, so the expected error can come from nowhere else.
    // The good row stays readable, which shows that get_client_detail depends on the requested
    // client alone while list_clients fails for both.
    exec(std::string("UPDATE clients SET ") + k.column + " = " + k.value + " WHERE id = 'bad'");
    auto all = list_clients(conn_);
    ASSERT_FALSE(all.ok()) << k.column;
    EXPECT_EQ(all.error(), k.error);
    auto detail = get_client_detail(conn_, "bad");
    ASSERT_FALSE(detail.ok()) << k.column;
    // get_client_detail puts the same prefix before a column error as before a missing row;
    // list_clients passes the column error on bare.
    EXPECT_EQ(detail.error(), std::string("Client not found: ") + k.error);
    EXPECT_TRUE(get_client_detail(conn_, "good").ok()) << k.column;
  }
  auto missing = get_client_detail(conn_, "nobody");
  ASSERT_FALSE(missing.ok());
  EXPECT_EQ(missing.error(), "Client not found: Query returned no rows");
}

// Metrics and alerts are read row by row, and a bad row costs only itself. A NULL change is a
// valid absent value and an integer 3 becomes 3.0, but the text 'n/a' and the blob label drop
// their rows. An empty alert timestamp is still text, so that alert stays.
TEST_F(CacheReaders, ClientDetailSkipsUnreadableMetricsAndAlerts) {
  exec(R"sql(
    INSERT INTO clients (id, name) VALUES ('c1', 'Acme'), ('c2', 'Other');
    INSERT INTO metrics (client_id, label, value, change) VALUES
      ('c1', 'none', '1', NULL), ('c1', 'int', '2', 3), ('c1', 'real', '3', 0.5),
      ('c1', 'text', '4', 'n/a'), ('c1', x'00', '5', 1), ('c2', 'theirs', '6', 1);
    INSERT INTO alerts (client_id, severity, message, timestamp) VALUES
      ('c1', 'high', 'ok', '2024-01-01T00:00:00Z'), ('c1', x'07', 'bad severity', ''),
      ('c1', 'low', 'no time', '');
  )sql");
  auto d = get_client_detail(conn_, "c1");
  ASSERT_TRUE(d.ok()) << d.error();
  std::vector<std::string> labels;
  for (const auto& m : d->metrics) labels.push_back(m.label);
  EXPECT_EQ(labels, (std::vector<std::string>{"none", "int", "real"}));
  EXPECT_FALSE(d->metrics[0].change.has_value());
  EXPECT_EQ(d->metrics[1].change, 3.0);
  EXPECT_EQ(d->metrics[2].change, 0.5);
  ASSERT_EQ(d->alerts.size(), 2u);
  EXPECT_EQ(d->alerts[0].message, "ok");
  EXPECT_EQ(d->alerts[1].timestamp, "");

  // A missing table is a failure of the query, not of a row, so nothing is skipped: the whole call
  // fails, and without the "Client not found" prefix.
  exec("DROP TABLE alerts");
  auto no_table = get_client_detail(conn_, "c1");
  ASSERT_FALSE(no_table.ok());
  EXPECT_EQ(no_table.error(), "no such table: alerts");
}

// INSERT OR REPLACE removes the old row and writes a new one, so a1 moves from second oldest to
// newest. The write order becomes g, b1, a2, a1; read backwards without the unreadable a2, that
// gives a1, b1, g.
TEST_F(CacheReaders, InsightsFilterByClientNewestWriteFirst) {
  exec(R"sql(
    INSERT INTO insights (id, client_id, category, title, description, product, impact, suggested_action)
    VALUES ('g', '', 'c', 'global', 'd', 'p', 'high', NULL),
           ('a1', 'A', 'c', 'a one', 'd', 'p', 'low', 'do it'),
           ('b1', 'B', 'c', 'b one', 'd', 'p', 'low', NULL),
           ('a2', 'A', 'c', 'a two', 'd', 'p', x'05', NULL);
    INSERT OR REPLACE INTO insights (id, client_id, category, title, description, product, impact)
    VALUES ('a1', 'A', 'c', 'a one again', 'd', 'p', 'low');
  )sql");
  auto ids = [&](std::string_view client) {
    std::vector<std::string> out;
    auto r = list_insights(conn_, client);
    EXPECT_TRUE(r.ok());
    if (r) for (const auto& i : *r) out.push_back(i.id);
    return out;
  };
  // An empty client id means no filter. A named client gets only its own rows, so the global
  // insight g, stored with an empty client_id, does not appear under A.
  EXPECT_EQ(ids(""), (std::vector<std::string>{"a1", "b1", "g"})) << "a2 has a blob impact";
  EXPECT_EQ(ids("A"), (std::vector<std::string>{"a1"}));
  EXPECT_EQ(ids("nobody"), std::vector<std::string>{});
  auto b = list_insights(conn_, "B");
  ASSERT_TRUE(b.ok());
  EXPECT_FALSE((*b)[0].suggested_action.has_value());
}

// The limit applies before unreadable rows are dropped. The 50 newest of 60 are e60 down to e11;
// losing e59 leaves 49, and e10 is not pulled in to fill the gap. Two-digit minutes keep the text
// order of the times equal to the order of the numbers.
TEST_F(CacheReaders, RecentActivityIsTheFiftyNewest) {
  exec(R"sql(
    WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 60)
    INSERT INTO activity_feed (id, product, event_type, summary, occurred_at)
    SELECT 'e' || i, 'p', 't', 's', printf('2024-01-01T00:%02d:00Z', i) FROM n;
    UPDATE activity_feed SET summary = x'00' WHERE id = 'e59';
  )sql");
  auto items = list_recent_activity(conn_);
  ASSERT_TRUE(items.ok());
  ASSERT_EQ(items->size(), 49u) << "the unreadable one among the 50 newest is left out";
  EXPECT_EQ(items->front().id, "e60");
  EXPECT_EQ((*items)[1].id, "e58");
  EXPECT_EQ(items->back().id, "e11");
}

// A report has three outcomes besides a full read: no row gives an empty optional, unusable
// sections give a report with no sections, and an unreadable column gives an error. In onebad the
// second section lacks content_type, and that discards the valid first one too.
TEST_F(CacheReaders, ProductReports) {
  exec(R"sql(
    INSERT INTO product_reports (client_id, product, product_label, report_type, generated_at, sections) VALUES
      ('c1', 'good', 'Good', 'weekly', '2024-01-01',
       '[{"title":"T","content_type":"text","data":"hello"},{"title":"K","content_type":"kpi_grid","data":[1],"locked":true}]'),
      ('c1', 'notjson', 'L', 'r', 'g', 'oops'),
      ('c1', 'onebad', 'L', 'r', 'g', '[{"title":"T","content_type":"text","data":1},{"title":"T","data":1}]'),
      ('c1', 'badlabel', x'07', 'r', 'g', '[]');
  )sql");
  auto none = load_product_report(conn_, "c1", "absent");
  ASSERT_TRUE(none.ok());
  EXPECT_FALSE(none->has_value());

  auto good = load_product_report(conn_, "c1", "good");
  ASSERT_TRUE(good.ok() && good->has_value());
  const auto& r = **good;
  EXPECT_EQ(r.product_label, "Good");
  ASSERT_EQ(r.sections.size(), 2u);
  EXPECT_EQ(r.sections[1].content_type, "kpi_grid");
  EXPECT_TRUE(r.sections[1].locked);
  // The insert names no tier columns, so these are the values a report has when none was stored.
  EXPECT_EQ(r.tier_level, 0);
  EXPECT_EQ(r.tier_name, "");

  for (const char* product : {"notjson", "onebad"}) {
    auto fallback = load_product_report(conn_, "c1", product);
    ASSERT_TRUE(fallback.ok() && fallback->has_value()) << product;
    EXPECT_TRUE((*fallback)->sections.empty()) << product;
  }
  auto bad = load_product_report(conn_, "c1", "badlabel");
  ASSERT_FALSE(bad.ok());
  EXPECT_EQ(bad.error(), "Invalid column type Blob at index: 1, name: product_label");
}

}  // namespace
}  // namespace orlo::db
