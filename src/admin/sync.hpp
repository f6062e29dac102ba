#pragma once
// The administration sync: the tool registry, the memories, the conversations with their
// details, thirty intelligence reports and the system health, fetched one request after
// another and each kept in the administration cache.
#include <array>
#include <string_view>

#include "util/result.hpp"

namespace orlo::shell {
class App;
}

namespace orlo::admin {

// The intelligence reports a sync fetches, in order; each is stored under "intel:" + key.
inline constexpr std::array<std::string_view, 30> kIntelligenceReports = {
    "intelligence.executive_dashboard", "intelligence.morning_briefing",   "intelligence.revenue",
    "intelligence.revenue_forecast",    "intelligence.revenue_timeline",   "intelligence.revenue_attribution",
    "intelligence.quotation_pipeline",  "intelligence.product_breakdown",  "intelligence.client_health",
    "intelligence.churn_risk",          "intelligence.churn_prediction",   "intelligence.engagement_scores",
    "intelligence.growth_accounting",   "intelligence.billing",            "intelligence.infrastructure",
    "intelligence.ai_operations",       "intelligence.site_health",        "intelligence.security_dashboard",
    "intelligence.smart_alerts",        "intelligence.cost_margins",       "intelligence.benchmarks",
    "intelligence.upsell_opportunities", "intelligence.client_lifecycle",  "intelligence.cohort_analysis",
    "intelligence.action_items",        "intelligence.weekly_digest",      "intelligence.anomalies",
    "intelligence.credit_burn",         "intelligence.content_performance", "intelligence.onboarding",
};

// Runs a sync, or waits for the one already running and takes its outcome. A request that
// fails skips only its own entry; at the end the run is recorded under `admin_sync` and
// `admin-sync-complete` is emitted, unless every request failed. Errors: a failed cache write
// or a poisoned lock (the run stops there); "Admin sync failed: ..." when no request
// succeeded; "Admin sync incomplete: ..." when some did not.
Status run_admin_sync(shell::App& app);

// Reads one of the console's lists afresh and stores it as a full run does: "tools",
// "memory" or "conversations" (with each listed conversation's messages). No sync is recorded
// and no event sent. Errors: the list's own failure ("Admin tools sync failed: ..."), a failed
// cache write, or an unknown list.
Status run_admin_list_sync(shell::App& app, std::string_view list);

}  // namespace orlo::admin
