// One tab per product of the active client's catalogue: the product's report and insights, or
// for a product the client does not have, what it offers and a link to its plans.
import { useEffect, useMemo, useState } from 'react'
import { SiteStore } from '../account/siteStore'
import { LoadError } from '../frame/widgets/LoadView'
import { ClientStore, IntelligenceStore, EMPTY_INSIGHTS, NO_CLIENTS, useClientInsights, useProductCatalog } from './clientStore'
import { InsightCard } from './InsightCard'
import { SyncOrEmpty } from '../account/SyncFailure'
import { TabList, TabPanel, tabProps } from '../frame/widgets/TabList'
import { NO_CLIENTS_TEXT, StaleDataNote } from './StaleDataNote'
import { ReportView } from './ReportView'
import type { ProductCatalogItem } from '../frame/businessRecords'
import { readableOn } from './rules'
import { BIcon, OutsideLink, planLink, Pulse, safeColor, tint } from './ui'

export const productFeatures: Record<string, string[]> = {
  clickscape: ['Session recordings & replay', 'Click, scroll & movement heatmaps', 'Rage click detection', 'Form analytics & drop-off', 'Device & browser breakdown'],
  morphic: ['Dynamic content injection', 'A/B testing framework', 'Personalization rules', 'Submission analytics', 'Multi-site management'],
  pipewise: ['Lead capture & scoring', 'Automated nurturing workflows', 'Pipeline management', 'Conversion tracking', 'Lead source attribution'],
  'rank-reach-pro': ['Technical SEO audits', 'Keyword rank tracking', 'Social media scheduling', 'Google review management', 'Competitor monitoring'],
  'uptime-sentinel': ['24/7 uptime monitoring', 'Response time tracking', 'SSL certificate checks', 'Incident alerting', 'Status page integration'],
  'link-ranger': ['Broken link scanning', 'Redirect chain mapping', 'SEO health scoring', 'Scheduled crawls', 'Fix prioritization'],
  storefront: ['Revenue analytics', 'Order tracking', 'Cart abandonment analysis', 'Customer segmentation', 'Product performance'],
  'tallyworks-pro': ['Automated invoicing', 'Expense categorization', 'Payment reconciliation', 'Financial reporting', 'Tax-ready exports'],
  'saaswatch-pro': ['Shadow IT discovery', 'SaaS application audit', 'Security posture scoring', 'Usage analytics', 'Compliance checks'],
  taskvault: ['Project boards & tasks', 'Time tracking', 'Team collaboration', 'File management', 'Client portals'],
  'docuflow-engine': ['AI document extraction', 'OCR processing', 'Template matching', 'Data routing', 'Batch processing'],
  'chainsmith-studio': ['Visual workflow builder', 'Trigger-based automation', 'Multi-step workflows', 'Third-party integrations', 'Conditional logic'],
  'stemlink-integration': ['Audio project management', 'Stem separation', 'AI audio analysis', 'Team collaboration', 'Version control'],
}

/** The tabs: the whole catalogue, or the site's products followed by those nobody subscribes to. */
export function tabsFor(catalog: ProductCatalogItem[], siteProducts: string[]): ProductCatalogItem[] {
  if (siteProducts.length === 0) return catalog
  return [...catalog.filter((i) => siteProducts.includes(i.slug)), ...catalog.filter((i) => !siteProducts.includes(i.slug) && !i.subscribed)]
}

/** The tab to choose when the chosen one is gone: the first subscribed tab, else the first. */
export function defaultTab(tabs: ProductCatalogItem[]): string | null {
  return (tabs.find((t) => t.subscribed) ?? tabs[0])?.slug ?? null
}

export function ProductFeatureCard({ item }: { item: ProductCatalogItem }) {
  const color = safeColor(item.color)
  const points = productFeatures[item.slug] ?? [item.description]
  const href = planLink(item.pricing_url)
  return (
    <div className="flex flex-col items-center rounded-2xl border border-[#EFEFEF] bg-white p-8 text-center" data-testid="feature-card">
      <span className="flex h-16 w-16 items-center justify-center rounded-full" style={{ background: tint(color), color }}>
        <BIcon name="lock" size={26} />
      </span>
      <h2 className="mt-4 text-[18px] font-bold text-[#1a1a1a]">{item.name}</h2>
      <p className="mt-1 max-w-[400px] text-[13px] text-[#666]">{item.description}</p>
      <div className="mt-5 w-full max-w-[400px] text-left">
        {points.map((p, i) => (
          <div key={i} className="flex items-center gap-2 border-t border-[#F3F3F3] py-2 text-[13px] text-[#333] first:border-t-0" data-testid="feature-point">
            <BIcon name="check" size={14} style={{ color }} />
            {p}
          </div>
        ))}
      </div>
      {href && (
        <OutsideLink href={href} className="mt-5 flex items-center gap-1.5 rounded-lg px-4 py-2 text-[13px] font-semibold text-white" style={{ background: readableOn(color) }}>
          View Plans &amp; Pricing
          <BIcon name="external" size={13} />
        </OutsideLink>
      )}
      <div className="mt-2 text-[11px] text-[#6B6B6B]">Start with a 7-day free trial on Starter plans</div>
    </div>
  )
}

export function IntelligencePage() {
  const clientsState = ClientStore((s) => s.clients)
  const clients = clientsState.data ?? NO_CLIENTS
  const activeClientId = ClientStore((s) => s.activeClientId)
  const insightsState = useClientInsights(activeClientId)
  const insights = insightsState.data ?? EMPTY_INSIGHTS
  const loadingInsights = insightsState.data === undefined && insightsState.status !== 'failed'
  const report = IntelligenceStore((s) => s.report)
  const site = SiteStore((s) => s.activeSite)
  const catalog = useProductCatalog()
  const [chosen, setChosen] = useState<string | null>(null)

  const firstClientId = clients[0]?.id ?? null
  const siteProducts = useMemo(() => site?.products ?? [], [site])
  const domain = site?.domain ?? null
  const tabs = useMemo(() => tabsFor(catalog.catalog, siteProducts), [catalog.catalog, siteProducts])
  const item = tabs.find((t) => t.slug === chosen) ?? null
  const subscribed = item?.subscribed === true

  useEffect(() => {
    void ClientStore.getState().fetchClients()
  }, [])
  useEffect(() => {
    if (!firstClientId) return
    if (!activeClientId) void ClientStore.getState().setActiveClient(firstClientId)
  }, [firstClientId, activeClientId])
  useEffect(() => {
    if (tabs.length > 0 && !tabs.some((t) => t.slug === chosen)) setChosen(defaultTab(tabs))
  }, [tabs, chosen])
  useEffect(() => {
    if (activeClientId && chosen && subscribed) void IntelligenceStore.getState().fetchProductReport(activeClientId, chosen, domain)
  }, [activeClientId, chosen, domain, subscribed])

  const choose = (t: ProductCatalogItem) => {
    setChosen(t.slug)
    if (!t.subscribed) IntelligenceStore.getState().clearReport()
  }

  const shownInsights = chosen ? insights.filter((i) => i.product === chosen) : siteProducts.length ? insights.filter((i) => siteProducts.includes(i.product)) : insights

  const header = (
    <header className="flex flex-wrap items-start justify-between gap-3">
      <div>
        <h1 className="font-display text-[24px] font-bold text-[#1a1a1a]">Product Intelligence</h1>
        <p className="mt-1 text-[13px] text-[#666]">Deep analytics and reports for each product</p>
      </div>
      {site && (
        <div className="flex items-center gap-2 text-[12px] text-[#666]">
          <span className="h-2 w-2 rounded-full bg-[#22c55e]" />
          {site.domain}
        </div>
      )}
    </header>
  )

  return (
    <div className="h-full overflow-y-auto" data-testid="intelligence-page">
      <div className="mx-auto flex max-w-[64rem] flex-col gap-6 px-5 py-8 sm:px-10">
        {header}
        <StaleDataNote shown={clients.length > 0} />
        {clients.length === 0 ? (
          clientsState.status === 'failed' ? (
            <LoadError message={clientsState.error} onRetry={() => void ClientStore.getState().fetchClients()} />
          ) : clientsState.data === undefined ? (
            <div className="flex flex-col gap-3">
              <Pulse height={96} />
              <Pulse height={96} />
            </div>
          ) : (
            <SyncOrEmpty>
              <div className="rounded-2xl border border-[#EFEFEF] bg-white p-8 text-center text-[13px] text-[#666]">{NO_CLIENTS_TEXT}</div>
            </SyncOrEmpty>
          )
        ) : (
          <>
            <TabList
              group="intelligence"
              label="Products"
              ids={tabs.map((t) => t.slug)}
              current={chosen ?? ''}
              onSelect={(slug) => choose(tabs.find((t) => t.slug === slug)!)}
              className="flex overflow-x-auto border-b border-[#E8E8E8]"
            >
              {tabs.map((t) => {
                const on = t.slug === chosen
                // A plan without the product is told by its lock, not by text too faint to read.
                const color = on && t.subscribed ? '#7A5C12' : on ? '#1a1a1a' : '#666'
                const line = on ? (t.subscribed ? '#D4A843' : '#ccc') : 'transparent'
                return (
                  <button
                    key={t.slug}
                    {...tabProps('intelligence', t.slug, on)}
                    onClick={() => choose(t)}
                    className="flex shrink-0 items-center gap-1.5 whitespace-nowrap px-4 py-2.5 text-[13px] font-medium"
                    style={{ color, borderBottom: `2px solid ${line}` }}
                  >
                    {!t.subscribed && <BIcon name="lock" size={12} />}
                    {t.name}
                  </button>
                )
              })}
            </TabList>
            <TabPanel group="intelligence" current={chosen ?? ''} className="flex flex-col gap-6">
            {item && !subscribed ? (
              <ProductFeatureCard item={item} />
            ) : (
              <>
                <section>
                  {report.status === 'loading' ? (
                    <div className="flex flex-col gap-3">
                      <Pulse height={96} />
                      <Pulse height={96} />
                      <Pulse height={96} />
                    </div>
                  ) : report.status === 'failed' ? (
                    <LoadError
                      message={report.error}
                      onRetry={() => activeClientId && chosen && void IntelligenceStore.getState().fetchProductReport(activeClientId, chosen, domain)}
                    />
                  ) : report.data ? (
                    <ReportView report={report.data} pricingUrl={item?.pricing_url} />
                  ) : (
                    <div className="rounded-2xl border border-[#EFEFEF] bg-white p-8 text-center text-[13px] text-[#666]" data-testid="no-report">
                      No report available for this product
                    </div>
                  )}
                </section>
                <section>
                  <h2 className="mb-3 text-[16px] font-bold text-[#1a1a1a]">{item ? `${item.name} Insights` : 'Product Insights'}</h2>
                  {insightsState.status === 'failed' && (
                    <div className="mb-3">
                      <LoadError message={insightsState.error} onRetry={() => activeClientId && void IntelligenceStore.getState().fetchInsights(activeClientId)} />
                    </div>
                  )}
                  {loadingInsights ? (
                    <div className="grid grid-cols-1 gap-4 lg:grid-cols-2">
                      <Pulse height={112} />
                      <Pulse height={112} />
                    </div>
                  ) : shownInsights.length === 0 ? (
                    <div className="rounded-2xl border border-[#EFEFEF] bg-white p-6 text-center text-[13px] text-[#6B6B6B]">No insights for this product yet</div>
                  ) : (
                    <div className="grid grid-cols-1 gap-4 md:grid-cols-2">
                      {shownInsights.map((ins, i) => (
                        <InsightCard key={`${ins.id}-${i}`} insight={ins} catalog={catalog} />
                      ))}
                    </div>
                  )}
                </section>
              </>
            )}
            </TabPanel>
          </>
        )}
      </div>
    </div>
  )
}
