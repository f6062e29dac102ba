/*
 * Reads the cached data of one client and turns it into Markdown lines for the system prompt.
 * read_business_snapshot runs the queries and moves the results into a BusinessSnapshot;
 * business_section then writes from that alone, without a connection. Both must be given the same
 * site: the first uses it to choose which product reports to load, and the second filters metrics,
 * alerts, insights and activity by it but writes the loaded reports unfiltered.
 */
#include "chat/prompt_business.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <charconv>

#include "util/unicode.hpp"

namespace orlo::chat {

namespace {

constexpr std::size_t kInsightLimit = 5;
constexpr std::size_t kActivityLimit = 8;

std::string join(const std::vector<std::string>& items, std::string_view sep) {
  std::string out;
  for (std::size_t i = 0; i < items.size(); ++i) {
    if (i) out += sep;
    out += items[i];
  }
  return out;
}

// A site in view replaces the client's products with its own, even where the client does not list
// them. The result is a reference into one of the arguments, so it lasts only as long as they do.
const std::vector<std::string>& report_products(const records::Client& client, const SiteView& site) {
  return site.in_view() ? site.products : client.products;
}

}  // namespace

std::string shortest_decimal(double value) {
  std::array<char, 400> buf;  // a double in fixed notation needs at most 1 + 309 + 1 + 767 digits
  auto [end, ec] = std::to_chars(buf.data(), buf.data() + buf.size(), value, std::chars_format::fixed);
  if (ec != std::errc()) {
    std::array<char, 64> sci;
    auto r = std::to_chars(sci.data(), sci.data() + sci.size(), value);
    return std::string(sci.data(), r.ptr);
  }
  return std::string(buf.data(), end);
}

BusinessSnapshot read_business_snapshot(db::Connection& conn, const SiteView& site) {
  BusinessSnapshot out;
  auto clients = db::list_clients(conn);
  if (!clients || clients->empty()) return out;
  out.client = std::move(clients->front());
  // Refers into out.client, so that member must not be reset while the reads below use it.
  const records::Client& client = *out.client;
  if (auto detail = db::get_client_detail(conn, client.id)) out.detail = std::move(*detail);
  if (auto insights = db::list_insights(conn, client.id)) out.insights = std::move(*insights);
  if (auto activity = db::list_recent_activity(conn)) out.activity = std::move(*activity);
  for (const std::string& product : report_products(client, site)) {
    auto report = db::load_product_report(conn, client.id, product);
    // The first test catches a failed read, the second a product with no stored report; either way
    // the product is passed over and the loop goes on.
    if (report && *report) out.reports.push_back(std::move(**report));
  }
  return out;
}

std::string business_section(const BusinessSnapshot& data, const SiteView& site) {
  if (!data.client) return {};
  const records::Client& client = *data.client;
  const bool in_view = site.in_view();
  auto passes = [&](const std::string& product) {
    return !in_view || std::find(site.products.begin(), site.products.end(), product) != site.products.end();
  };

  std::string out = "\n\n## User's Business Data\n";
  out += fmt::format("Domain: {}\nPlan: {}\nStatus: {}\n", client.domain, client.plan, client.status);
  if (in_view)
    out += fmt::format("Currently viewing site: {}\nSite products: {}\n", site.domain, join(site.products, ", "));
  else
    out += fmt::format("Active products: {}\n", join(client.products, ", "));

  if (data.detail) {
    bool heading = false;
    for (const records::Metric& m : data.detail->metrics) {
      if (!passes(m.product)) continue;
      if (!heading) out += "\n### Current Metrics\n";
      heading = true;
      std::string change;
      // The minus sign comes with the number, so only the plus is added: 12.5 gives " (+12.5% vs
      // last period)", -3 gives " (-3% vs last period)", and 0 gets a plus.
      if (m.change)
        change = fmt::format(" ({}{}% vs last period)", *m.change >= 0 ? "+" : "", shortest_decimal(*m.change));
      out += fmt::format("- {}: {}{} [{}]\n", m.label, m.value, change, m.product);
    }
    heading = false;
    for (const records::Alert& a : data.detail->alerts) {
      if (!passes(a.product)) continue;
      if (!heading) out += "\n### Active Alerts\n";
      heading = true;
      out += fmt::format("- [{}] {} ({})\n", unicode::to_upper(a.severity), a.message, a.product);
    }
  }

  if (data.insights) {
    std::size_t written = 0;
    for (const records::Insight& i : *data.insights) {
      // The limit counts lines written, not entries seen: with a site in view, entries for other
      // products do not use up the five.
      if (written == kInsightLimit) break;
      if (!passes(i.product)) continue;
      if (written == 0) out += "\n### AI Insights\n";
      ++written;
      out += fmt::format("- [{}] {}: {} ({})\n", i.impact, i.title, i.description, i.product);
    }
  }

  if (data.activity) {
    std::size_t written = 0;
    for (const records::ActivityItem& a : *data.activity) {
      if (written == kActivityLimit) break;
      if (!passes(a.product)) continue;
      if (written == 0) out += "\n### Recent Activity\n";
      ++written;
      out += fmt::format("- {} [{}] ({})\n", a.summary, a.product, a.occurred_at);
    }
  }

  if (!data.reports.empty()) out += "\n### Product Reports\n";
  for (const records::ProductReport& r : data.reports) {
    out += fmt::format("\n**{} ({})**\n", r.product_label, r.product);
    for (const records::ReportSection& s : r.sections) {
      // A locked section is left out with its title, though the report's own heading is already
      // written.
      if (s.locked) continue;
      out += fmt::format("#### {}\n", s.title);
      out += report_section_body(s);
    }
  }
  return out;
}

}  // namespace orlo::chat
