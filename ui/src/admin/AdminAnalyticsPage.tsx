// The administration console's analytics: one intelligence report per tab, with its figures
// and a generic layout of the whole report.
import { useEffect, useState } from 'react'
import { AdminConsoleStore } from './adminConsoleStore'
import { reportBody } from './adminRules'
import { Figures } from './analyticsFigures'
import { LoadError } from '../frame/widgets/LoadView'
import { Spinner } from '../frame/widgets/Spinner'
import { AdminHeader, GoldButton } from './adminParts'
import { GenericReport } from './GenericReport'
import { TabList, TabPanel, tabProps } from '../frame/widgets/TabList'

export const ANALYTICS_TABS: [key: string, label: string, tool: string][] = [
  ['executive', 'Executive', 'intelligence.executive_dashboard'],
  ['briefing', 'Briefing', 'intelligence.morning_briefing'],
  ['forecast', 'Forecast', 'intelligence.revenue_forecast'],
  ['revenue', 'Revenue', 'intelligence.revenue'],
  ['churn', 'Churn Risk', 'intelligence.churn_risk'],
  ['engagement', 'Engagement', 'intelligence.engagement_scores'],
  ['client_health', 'Client Health', 'intelligence.client_health'],
  ['growth', 'Growth', 'intelligence.growth_accounting'],
  ['infrastructure', 'Infrastructure', 'intelligence.infrastructure'],
  ['ai_ops', 'AI Ops', 'intelligence.ai_operations'],
  ['site_health', 'Site Health', 'intelligence.site_health'],
  ['billing', 'Billing', 'intelligence.billing'],
  ['product_breakdown', 'Products', 'intelligence.product_breakdown'],
  ['security', 'Security', 'intelligence.security_dashboard'],
  ['alerts', 'Alerts', 'intelligence.smart_alerts'],
  ['upsell', 'Upsell', 'intelligence.upsell_opportunities'],
  ['pipeline', 'Pipeline', 'intelligence.quotation_pipeline'],
  ['cohorts', 'Cohorts', 'intelligence.cohort_analysis'],
  ['costs', 'Costs', 'intelligence.cost_margins'],
  ['attribution', 'Attribution', 'intelligence.revenue_attribution'],
  ['lifecycle', 'Lifecycle', 'intelligence.client_lifecycle'],
  ['benchmarks', 'Benchmarks', 'intelligence.benchmarks'],
]

// Tabs whose figures say all: no generic layout under them.
const NO_GENERIC = new Set(['forecast', 'growth', 'security', 'site_health', 'billing', 'executive', 'revenue'])

const toolOf = (key: string) => ANALYTICS_TABS.find(([k]) => k === key)![2]
const TAB_KEYS = ANALYTICS_TABS.map(([key]) => key)

export function AdminAnalyticsPage() {
  const [active, setActive] = useState('executive')
  const tool = toolOf(active)
  const state = AdminConsoleStore((s) => s.reports[tool])
  const refreshedAt = AdminConsoleStore((s) => s.refreshedAt)

  // Leaving the page forgets its reports (the back end's cache keeps them).
  useEffect(() => () => AdminConsoleStore.getState().forget('analytics'), [])
  useEffect(() => {
    void AdminConsoleStore.getState().loadReport(tool)
  }, [tool])

  const refresh = () => void AdminConsoleStore.getState().refreshReport(tool)
  const report = state?.data
  const loading = !state || state.status === 'idle' || state.status === 'loading'
  return (
    <div className="h-full overflow-y-auto">
      <AdminHeader
        title="Analytics"
        subtitle="Business intelligence across all products and clients."
        right={
          <>
            {refreshedAt && <span className="text-[12px] text-[#666]">Refreshed {refreshedAt}</span>}
            <GoldButton onClick={refresh}>Refresh</GoldButton>
          </>
        }
      />
      <TabList group="analytics" label="Reports" ids={TAB_KEYS} current={active} onSelect={setActive} className="flex flex-wrap gap-1.5 px-10 pb-4">
        {ANALYTICS_TABS.map(([key, label]) => (
          <button
            key={key}
            {...tabProps('analytics', key, key === active)}
            onClick={() => setActive(key)}
            className={`rounded-full px-3 py-[5px] text-[11px] ${
              key === active ? 'bg-[#1A1A1A] text-white' : 'border border-[#E8E8E8] bg-white text-[#666666]'
            }`}
          >
            {label}
          </button>
        ))}
      </TabList>
      <TabPanel group="analytics" current={active} className="px-10 pb-10">
        <div className="min-h-[300px] rounded-2xl bg-white p-6" data-testid="analytics-content">
          {loading ? (
            <div className="flex h-[250px] items-center justify-center">
              <Spinner size={24} track="#E8E8E8" />
            </div>
          ) : (
            <>
              {/* A failed read shows its error; the last good figures, if any, stay under it. */}
              {state.status === 'failed' && (
                <div className="mb-4">
                  <LoadError message={state.error} onRetry={refresh} />
                </div>
              )}
              {report !== undefined && report !== null ? (
                <>
                  <Figures tab={active} body={reportBody(report)} />
                  {!NO_GENERIC.has(active) && <GenericReport report={report} />}
                </>
              ) : (
                state.status !== 'failed' && (
                  <div className="flex h-[250px] items-center justify-center text-[13px] text-[#666]">Select a tab to load data</div>
                )
              )}
            </>
          )}
        </div>
      </TabPanel>
    </div>
  )
}
