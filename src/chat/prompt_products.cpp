/*
 * Builds the part of the system prompt that tells the model which products to suggest. It writes a
 * line for each entry of a fixed catalogue whose slug is not among the client's products, then
 * goes through the client's own catalogue for subscriptions on tiers 1 to 4. Both halves write
 * their heading just before their first line, so a half with nothing to list adds no text.
 */
#include "chat/prompt_products.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <string_view>

namespace orlo::chat {

namespace {

// The members are views and own no text. The entries below point at string literals, which live as
// long as the program; a view of a temporary string would dangle.
struct CatalogueProduct {
  std::string_view slug;
  std::string_view name;
  std::string_view description;
  std::string_view keywords;
};

// The slug is the key: it is compared byte for byte with the client's product list, so a slug
// spelled differently from the stored one would have the product offered to clients who already
// use it. Adding an entry means raising the 13; a number larger than the entries given would leave
// blank products that are listed like the rest. The order here is the order in the prompt.
constexpr std::array<CatalogueProduct, 13> kCatalogue = {{
    {"clickscape", "Clickscape", "Visual heatmaps and session recordings showing how visitors interact with your site",
     "user behavior, bounce rate, engagement, click patterns, UX issues, conversion optimization, where users click, "
     "scroll depth, form abandonment"},
    {"morphic", "Morphic", "Dynamic content injection, A/B testing, and personalization engine",
     "content personalization, A/B test, conversion rate, dynamic content, forms, landing pages, CTAs"},
    {"pipewise", "Pipewise", "Lead capture, scoring, nurturing workflows, and pipeline management",
     "leads, prospects, sales pipeline, follow up, nurture, CRM, customer acquisition"},
    {"link-ranger", "Link Ranger", "Automated broken link detection, redirect mapping, and SEO health",
     "broken links, 404 errors, redirects, dead pages, link rot, crawl errors"},
    {"uptime-sentinel", "Uptime Sentinel", "24/7 uptime monitoring, performance tracking, and SSL alerts",
     "downtime, site speed, uptime, SSL, performance, loading time, outage"},
    {"rank-reach-pro", "Rank & Reach Pro", "SEO audits, keyword tracking, social scheduling, and review management",
     "SEO, rankings, keywords, search traffic, Google, social media, reviews, organic traffic"},
    {"storefront", "Storefront", "Revenue analytics, order tracking, cart abandonment, and customer insights",
     "revenue, orders, sales, cart abandonment, customers, products, AOV"},
    {"tallyworks-pro", "Tallyworks Pro", "Automated invoicing, expense tracking, and financial reporting",
     "invoices, expenses, payments, billing, revenue, cash flow, accounting"},
    {"saaswatch-pro", "SaaSwatch Pro", "Shadow IT discovery, SaaS audit, and security posture scoring",
     "security, vulnerabilities, unauthorized apps, compliance, data protection"},
    {"taskvault", "Taskvault", "Project management, task tracking, time logging, and collaboration",
     "projects, tasks, deadlines, team, collaboration, time tracking, milestones"},
    {"docuflow-engine", "Docuflow Engine", "AI document extraction, OCR, template matching, and data routing",
     "documents, PDF, contracts, extraction, OCR, data entry, paperwork"},
    {"chainsmith-studio", "Chainsmith Studio", "Visual workflow builder, trigger-based automations, and integrations",
     "automation, workflow, triggers, repetitive tasks, integration, notifications"},
    {"stemlink-integration", "Stemlink", "Audio project management, stem separation, AI analysis, and collaboration",
     "audio, music, stems, DAW, recording, mixing, mastering, collaboration"},
}};

// The last rule ends in a colon and a line break because the product lines follow directly as its
// list, each with its trigger keywords.
constexpr std::string_view kDiscoveryRules =
    "\n\n"
    "## Upsell Intelligence\n"
    "You have a CRITICAL role in product discovery. The user doesn't know all Vantel products. When their question "
    "touches a topic that an unsubscribed product addresses, weave in a natural mention. \n"
    "### Rules for upsell mentions:\n"
    "1. FIRST answer their question fully with data you have\n"
    "2. If the answer reveals a gap (e.g. \"I don't have visibility into X\"), mention the product that fills it\n"
    "3. Frame as a solution to THEIR problem, not a sales pitch: \"By the way, [Product] could give you that "
    "visibility — it tracks X automatically\"\n"
    "4. Build awareness gradually — first mention is brief (one sentence), second mention in later conversation can "
    "include specific capabilities\n"
    "5. NEVER say \"you should buy\" or \"I recommend upgrading\" — instead say \"that's exactly what [Product] does\" "
    "or \"[Product] tracks that\"\n"
    "6. Match products to keywords in their question:\n";

// One leading line break is enough for a blank line here, since the product lines before it end
// with their own.
constexpr std::string_view kTierHeading =
    "\n### Tier Upgrade Awareness\n"
    "These subscribed products are on lower tiers. If the user asks about premium features, mention what their "
    "current tier includes and what upgrading would unlock:\n";

}  // namespace

// With a null client no product counts as used, so the whole catalogue is listed and the tier half
// is left out.
std::string product_discovery_section(const records::Client* client) {
  std::string out;
  bool heading = false;
  for (const CatalogueProduct& p : kCatalogue) {
    if (client && std::find(client->products.begin(), client->products.end(), p.slug) != client->products.end())
      continue;
    if (!heading) out += kDiscoveryRules;
    heading = true;
    out += fmt::format("- **{}** ({}): {} | Trigger keywords: {}\n", p.name, p.slug, p.description, p.keywords);
  }
  if (!client) return out;
  bool tier_heading = false;
  for (const records::ProductCatalogItem& item : client->product_catalog) {
    // Level 4 still gets an upgrade line, while levels 0 and 5 do not. The subscribed flag matters
    // only here; the first half goes by the client's product list.
    if (!item.subscribed || item.tier_level < 1 || item.tier_level > 4) continue;
    if (!tier_heading) out += kTierHeading;
    tier_heading = true;
    out += fmt::format(
        "- {} is on {} tier (level {}). Higher tiers unlock advanced analytics, AI features, and API access.\n",
        item.name, item.tier_name, item.tier_level);
  }
  return out;
}

}  // namespace orlo::chat
