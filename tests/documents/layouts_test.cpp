/*
 * Checks the text that the document builders produce: invoice, client report, lead export and two
 * CSV files. One fixed sample client feeds most tests, and its values are chosen to need escaping,
 * rounding or a missing part. Whole documents are compared with golden files, while smaller tests
 * pin number formats, dates, list limits and empty sections. The builders take the time as an
 * argument, so output depends only on the sample, that time and the time zone, which the fixture
 * sets to UTC.
 */
#include <gtest/gtest.h>

#include <cmath>

#include "documents/formats.hpp"
#include "documents/layouts.hpp"
#include "local_llm/scripts.hpp"
#include "workspace/workspace_fixture.hpp"

using namespace orlo;
using namespace orlo::documents;
using namespace orlo::testing;

namespace {

// 2026-01-15 14:30:05 UTC; the tests run with TZ=UTC.
constexpr std::time_t kNow = 1768487405;

struct Sample {
  records::Client client;
  db::ClientDetail detail;
  std::vector<records::ActivityItem> activity;
  std::vector<records::Insight> insights;
  std::vector<records::Lead> leads;
};

// Returns a fresh value on each call, so a test may change its copy without touching another.
// Names, a metric value and lead fields carry markup, quotes, line breaks or leading formula
// characters, so that escaping shows up in the golden files.
Sample sample() {
  Sample s;
  s.client.id = "c1";
  s.client.name = "Acme <script>alert('x')</script>";
  s.client.domain = "acme.test";
  s.client.plan = "Growth";
  s.client.products = {"pipewise", "rankpilot"};
  // Copied before any test edits the client, so clearing `s.client.products` later leaves the two
  // products in `s.detail.client`.
  s.detail.client = s.client;
  // The changes cover a rise, a fall, exactly zero and no change value at all. -0.25 is also a
  // rounding tie.
  s.detail.metrics = {{"Visitors", "12,400", 12.34, "30d", "rankpilot"},
                      {"Bounce", "41%", -0.25, "30d", "rankpilot"},
                      {"Flat", "0", 0.0, "7d", "pipewise"},
                      {"Leads", "=SUM(A1)", std::nullopt, "7d", "pipewise"}};
  // "critical" and "Critical" differ only in case, so the golden report records how the severity
  // text is matched.
  s.detail.alerts = {{"critical", "Site down", "rankpilot", "2026-01-15"},
                     {"Critical", "Odd case", "pipewise", "2026-01-15"},
                     {"warning", "Slow pages", "rankpilot", "2026-01-14"}};
  s.activity = {{"a2", "rankpilot", "rank", "Rank up", "2026-01-15T09:00:00Z"},
                {"a1", "pipewise", "lead", "New lead & more", "2026-01-14T09:00:00Z"}};
  s.insights = {{"i1", "opportunity", "Grow", "More traffic", "rankpilot", "high", "Write posts"},
                {"i2", "warning", "Watch \"this\"", "Bounce up", "rankpilot", "low", std::nullopt}};
  records::Lead a;
  a.name = "Smith, John";
  a.email = "john@example.test";
  a.phone = "+1 555 0100";
  a.company = "Say \"Hi\" Ltd";
  a.status = "won";
  a.score = 80;
  a.value = 1234.5;
  a.site = "acme.test";
  a.created_at = "2026-01-15T08:00:00Z";
  // Starts as a copy, so both leads share email, phone and site; only the fields set below differ.
  records::Lead b = a;
  b.name = "Line\nBreak";
  b.company = "@Acme\r";
  b.status = "new";
  b.score = -3;
  b.value = 1500.0;
  b.created_at = "2026-01-14T08:00:00Z";
  s.leads = {a, b};
  return s;
}

// Compares with the golden file; ORLO_WRITE_FIXTURES=1 writes it instead (then review the diff).
void expect_golden(const std::string& name, const std::string& text) {
  const fs::path path = fs::path(ORLO_SOURCE_DIR) / "tests" / "documents" / "fixtures" / name;
  // In write mode the file is written first and then read back, so the comparison below can't show
  // a difference in that run.
  if (std::getenv("ORLO_WRITE_FIXTURES")) write_text(path, text);
  EXPECT_EQ(text, read_text(path)) << name;
}

class Layouts : public ::testing::Test {
 protected:
  // `tz_` is built with the fixture object, before SetUp runs, so tzset reads TZ=UTC here. Without
  // this call the C library could keep using a zone it had read earlier.
  void SetUp() override { ::tzset(); }
  void TearDown() override { ::tzset(); }
  ScopedEnv tz_{"TZ", "UTC"};
};

}  // namespace

TEST(DocumentFormats, NumbersAndCells) {
  // Exact ties round to the even digit: 1234.5 gives 1234 but 1235.5 gives 1236, and -0.25 gives
  // -0.2. 0.05 gives 0.1 because its binary value lies slightly above the tie. In CSV the
  // apostrophe goes in front of a leading formula character before quoting, so =A1,B1 becomes
  // "'=A1,B1"; an equals sign further in, as in a=b, changes nothing.
  struct Case {
    std::string got, want;
  } cases[] = {
      {whole_amount(1234.5), "1234"},   {whole_amount(1235.5), "1236"},  {whole_amount(1500.0), "1500"},
      {whole_amount(-2.5), "-2"},       {whole_amount(0), "0"},          {one_decimal(12.34), "12.3"},
      {one_decimal(-0.25), "-0.2"},     {one_decimal(0.05), "0.1"},      {plain_real(1500.0), "1500"},
      {plain_real(1234.5), "1234.5"},   {plain_real(0.1), "0.1"},        {plain_real(1e21), "1000000000000000000000"},
      {csv_field("plain"), "plain"},    {csv_field(""), ""},             {csv_field("Smith, John"), "\"Smith, John\""},
      {csv_field("Say \"Hi\""), "\"Say \"\"Hi\"\"\""},                   {csv_field("a\nb"), "\"a\nb\""},
      {csv_field("a\rb"), "\"a\rb\""},  {csv_field("=1+2"), "'=1+2"},    {csv_field("+1 555"), "'+1 555"},
      {csv_field("-5"), "'-5"},         {csv_field("@SUM(A1)"), "'@SUM(A1)"}, {csv_field("=A1,B1"), "\"'=A1,B1\""},
      {csv_field("a=b"), "a=b"},
      {html_escape("<a href=\"x\">Tom & Jerry's</a>"), "&lt;a href=&quot;x&quot;&gt;Tom &amp; Jerry&#39;s&lt;/a&gt;"},
  };
  for (std::size_t i = 0; i < std::size(cases); ++i) EXPECT_EQ(cases[i].got, cases[i].want) << "case " << i;
}

TEST_F(Layouts, DatesAreLocalAndEnglish) {
  EXPECT_EQ(long_date(kNow), "January 15, 2026");
  EXPECT_EQ(date_with_time(kNow), "January 15, 2026 at 02:30 PM");
  // Going back 14 h 30 min from 14:30:05 lands on 00:00:05, where a twelve-hour clock must say 12
  // and not 00.
  EXPECT_EQ(date_with_time(kNow - 14 * 3600 - 30 * 60), "January 15, 2026 at 12:00 AM");
  EXPECT_EQ(export_timestamp(kNow), "20260115_143005");
  EXPECT_EQ(invoice_stamp(kNow), "202601151430");
  // 2592000 seconds are 30 days, which crosses the month end: January 15 becomes February 14.
  EXPECT_EQ(long_date(kNow + 2592000), "February 14, 2026");
}

TEST_F(Layouts, DocumentsMatchTheirGoldenFiles) {
  auto s = sample();
  expect_golden("invoice.html", build_invoice_html(s.client, kNow));
  expect_golden("client_report.html", build_client_report_html(s.client, s.detail, s.activity, s.insights, kNow));
  expect_golden("lead_export.html", build_lead_export_html(s.client, s.leads, kNow));
  expect_golden("leads.csv", build_leads_csv(s.leads));
  expect_golden("metrics.csv", build_metrics_csv(s.detail));
}

TEST_F(Layouts, SectionsFollowTheData) {
  auto count = [](const std::string& text, const std::string& what) {
    std::size_t n = 0;
    // Moves on by one character after a hit, so overlapping matches would count too.
    for (auto at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
    return n;
  };
  auto s = sample();
  s.client.products.clear();
  s.detail.alerts.clear();
  // One more than the report shows: 11 insights must give 10, and 16 activity items below must
  // give 15.
  s.insights.assign(11, s.insights[0]);
  s.activity.assign(16, s.activity[0]);
  auto report = build_client_report_html(s.client, s.detail, s.activity, s.insights, kNow);
  EXPECT_EQ(count(report, "<h2>Active Alerts</h2>"), 0u);
  EXPECT_EQ(count(report, "<strong>Grow</strong>"), 10u);
  EXPECT_EQ(count(report, ">Rank up<"), 15u);
  EXPECT_NE(report.find(">0 Products</span>"), std::string::npos);
  EXPECT_NE(report.find(">Products: </div>"), std::string::npos);
  EXPECT_EQ(count(build_invoice_html(s.client, kNow), "<tr>"), 2u) << "header and Total Due rows only";
  s.client.products = {"one"};
  EXPECT_NE(build_client_report_html(s.client, s.detail, {}, {}, kNow).find(">1 Products</span>"), std::string::npos);
  // With alerts, insights and activity all empty, their headings must go too, leaving a single
  // one.
  EXPECT_EQ(count(build_client_report_html(s.client, s.detail, {}, {}, kNow), "<h2>"), 1u);

  auto empty = build_lead_export_html(s.client, {}, kNow);
  EXPECT_NE(empty.find("0 leads &middot; Total value: $0 &middot;"), std::string::npos);
  // An empty list still gives the header row, ended by a line feed.
  EXPECT_EQ(build_leads_csv({}), "Name,Email,Phone,Company,Source,Status,Score,Value,Product,Site,Created\n");

  // The sample client's name contains a script tag, so an unescaped name in one of these pages
  // would be found here.
  for (const auto& page : {build_invoice_html(sample().client, kNow), report, build_lead_export_html(sample().client, sample().leads, kNow)})
    EXPECT_EQ(page.find("<script>"), std::string::npos);
}
