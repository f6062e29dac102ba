// The active client's full overview: metrics with their change, alerts, insights and activity,
// narrowed to the active site's products and, on demand, to one product.
import { useEffect, useMemo, useState } from 'react'
import { SiteStore } from '../account/siteStore'
import {
  ClientStore,
  clientDataFailure,
  clientDataLoading,
  retryClientData,
  useActiveClientData,
  EMPTY_INSIGHTS,
  NO_CLIENTS,
  useProductCatalog,
} from './clientStore'
import type { ActivityItem } from '../frame/businessRecords'
import { LoadError } from '../frame/widgets/LoadView'
import { changeBarWidth, impactLook, readableOn, shortDate, signedChange, sortAlerts, sortInsights, timeSince } from './rules'
import type { Metric } from '../frame/businessRecords'
import { BIcon, Card, ProductPill, safeColor, SeverityTag } from './ui'
import { Spinner } from '../frame/widgets/Spinner'
import { SyncOrEmpty, useSyncInDoubt } from '../account/SyncFailure'
import { StaleDataNote } from './StaleDataNote'

const CLIENT_DOT: Record<string, string> = { healthy: '#16A34A', warning: '#D97706' }

/** Kept when the site has no products or uses the item's product. */
export function narrowToSite<T extends { product: string }>(items: T[], siteProducts: string[]): T[] {
  return siteProducts.length === 0 ? items : items.filter((i) => siteProducts.includes(i.product))
}

/** Metrics by the size of their change (null as 0), largest first, or by label. */
export function orderMetrics(metrics: Metric[], order: 'change' | 'name'): Metric[] {
  const out = [...metrics]
  if (order === 'change') out.sort((a, b) => Math.abs(b.change ?? 0) - Math.abs(a.change ?? 0))
  else out.sort((a, b) => a.label.localeCompare(b.label))
  return out
}

function categoryIcon(category: string): string {
  return category === 'warning' ? 'warning' : category === 'action' ? 'bolt' : 'bulb'
}

function Tile({ label, value, line, emphasis }: { label: string; value: number; line: string; emphasis?: { color: string; background?: string; border?: string } }) {
  return (
    <div
      className="min-w-0 rounded-2xl border bg-white p-4"
      style={{ borderColor: emphasis?.border ?? '#EFEFEF', background: emphasis?.background ?? '#fff' }}
      data-testid="tile"
      data-label={label}
    >
      <div className="break-words text-[11px] font-medium text-[#666]">{label}</div>
      <div className="font-display text-[24px] font-bold" style={{ color: emphasis?.color ?? '#1a1a1a' }} data-testid="tile-value">
        {value}
      </div>
      <div className="break-words text-[11px] text-[#6B6B6B]">{line}</div>
    </div>
  )
}

const NO_ACTIVITY: ActivityItem[] = []

export function ReportsPage() {
  const clients = ClientStore((s) => s.clients.data ?? NO_CLIENTS)
  const summary = ClientStore((s) => s.summary.data ?? null)
  const feed = ClientStore((s) => s.feed.data ?? NO_ACTIVITY)
  const isLoading = ClientStore(clientDataLoading)
  // The list, the summary or the activity feed: whichever read failed says why.
  const failure = ClientStore((s) => clientDataFailure(s) ?? (s.feed.status === 'failed' ? s.feed.error : null))
  const site = SiteStore((s) => s.activeSite)
  const catalog = useProductCatalog()
  const [filter, setFilter] = useState<string | null>(null)
  const [order, setOrder] = useState<'change' | 'name'>('change')
  const inDoubt = useSyncInDoubt()

  useEffect(() => {
    void ClientStore.getState().fetchClients()
  }, [])
  const insights = useActiveClientData().data ?? EMPTY_INSIGHTS

  const siteProducts = site?.products ?? []
  const d = useMemo(() => {
    const metrics = narrowToSite(summary?.metrics ?? [], siteProducts)
    const alerts = narrowToSite(summary?.alerts ?? [], siteProducts)
    const siteInsights = narrowToSite(insights, siteProducts)
    const activity = narrowToSite(feed, siteProducts)
    const chips: string[] = []
    for (const p of [...metrics.map((m) => m.product), ...insights.map((i) => i.product), ...alerts.map((a) => a.product)])
      if (!chips.includes(p)) chips.push(p)
    const of = <T extends { product: string }>(list: T[]) => (filter === null ? list : list.filter((x) => x.product === filter))
    return {
      metrics,
      alerts,
      siteInsights,
      chips,
      shownMetrics: orderMetrics(of(metrics), order),
      shownAlerts: sortAlerts(of(alerts)),
      shownInsights: sortInsights(of(siteInsights)),
      shownActivity: of(activity),
      largest: Math.max(1, ...metrics.map((m) => Math.abs(m.change ?? 0))),
    }
    // siteProducts is a new list per draw only when the site changes
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [summary, insights, feed, site, filter, order])

  if (isLoading && !summary)
    return (
      <div className="flex h-full items-center justify-center" data-testid="reports-loading">
        <Spinner size={28} />
      </div>
    )

  const client = summary?.client ?? clients[0] ?? null
  const critical = d.alerts.filter((a) => a.severity === 'critical').length
  const warnings = d.alerts.filter((a) => a.severity === 'warning').length
  const high = d.siteInsights.filter((i) => i.impact === 'high').length
  const now = Date.now()
  // "All clear" only of data that was read: with none, a sync that runs or failed is why.
  const nothingRead = (summary?.metrics ?? []).length === 0 && (summary?.alerts ?? []).length === 0
  // Nothing of the client read at all while the sync is in doubt: no figures (nothing read is
  // not zero), only why.
  const noData = inDoubt && nothingRead && insights.length === 0 && feed.length === 0 && !failure
  const allClear = (
    <div className="flex items-center gap-2 py-4 text-[13px] text-[#15803d]">
      <BIcon name="checkCircle" size={16} />
      All clear — no active alerts
    </div>
  )

  return (
    <div className="h-full overflow-y-auto" data-testid="reports-page">
      <div className="flex flex-col gap-5 px-5 py-8 sm:px-10">
        <header className="flex flex-wrap items-start justify-between gap-3">
          <div className="min-w-0">
            <h1 className="font-display text-[24px] font-bold text-[#1a1a1a]">Reports</h1>
            <p className="mt-1 text-[13px] text-[#666]">
              {site ? `Reports for ${site.domain}` : 'Full business overview'} — metrics, alerts, insights, and activity.
            </p>
          </div>
          {client && (
            <div className="flex items-center gap-2 text-[12px] text-[#666]">
              <span className="h-2 w-2 rounded-full" style={{ background: CLIENT_DOT[client.status] ?? '#DC2626' }} />
              {site?.domain ?? client.domain}
            </div>
          )}
        </header>
        <StaleDataNote shown={summary !== null} />

        {failure && (
          <LoadError
            message={failure}
            onRetry={() => {
              const s = ClientStore.getState()
              if (s.feed.status === 'failed' && clientDataFailure(s) === null && s.activeClientId) void s.fetchActivityFeed(s.activeClientId)
              else retryClientData()
            }}
          />
        )}

        {noData ? (
          <SyncOrEmpty />
        ) : (
          <>
            {d.chips.length > 0 && (
              <div className="flex flex-wrap gap-2" data-testid="product-chips">
                <button
                  type="button"
                  onClick={() => setFilter(null)}
                  className="rounded-full border px-3 py-1 text-[12px]"
                  style={filter === null ? { borderColor: '#D4A843', color: '#7A5C12', background: '#FFF9EE' } : { borderColor: '#E8E8E8', color: '#666', background: '#fff' }}
                >
                  All Products
                </button>
                {d.chips.map((p) => {
                  const color = safeColor(catalog.getColor(p))
                  const on = filter === p
                  return (
                    <button
                      key={p}
                      type="button"
                      onClick={() => setFilter(on ? null : p)}
                      className="flex items-center gap-1.5 rounded-full border bg-white px-3 py-1 text-[12px]"
                      style={on ? { borderColor: color, color: readableOn(color) } : { borderColor: '#E8E8E8', color: '#666' }}
                      aria-pressed={on}
                    >
                      <span className="h-2 w-2 rounded-full" style={{ background: color }} />
                      {catalog.getLabel(p)}
                    </button>
                  )
                })}
              </div>
            )}

            <div className="grid grid-cols-1 gap-3 min-[400px]:grid-cols-2 md:grid-cols-3 xl:grid-cols-5">
              <Tile label="Total Metrics" value={d.metrics.length} line={`across ${d.chips.length} products`} />
              <Tile
                label="Critical Alerts"
                value={critical}
                line={`of ${d.alerts.length} total alerts`}
                emphasis={critical > 0 ? { color: '#B91C1C', background: '#FEF2F2', border: '#FECACA' } : undefined}
              />
              <Tile label="Warnings" value={warnings} line="needs attention" emphasis={warnings > 0 ? { color: '#B45309', background: '#FFFBEB', border: '#FDE68A' } : undefined} />
              <Tile label="High-Impact Insights" value={high} line={`of ${insights.length} total`} emphasis={high > 0 ? { color: '#7A5C12' } : undefined} />
              <Tile label="Recent Activity" value={feed.length} line="events tracked" />
            </div>

            <Card className="p-5" testId="metrics-card">
              <div className="mb-3 flex items-center justify-between">
                <h2 className="text-[15px] font-bold">All Metrics</h2>
                <div className="flex gap-1">
                  {(
                    [
                      ['change', 'By Change'],
                      ['name', 'A-Z'],
                    ] as const
                  ).map(([o, label]) => (
                    <button
                      key={o}
                      type="button"
                      onClick={() => setOrder(o)}
                      className="rounded-lg px-2.5 py-1 text-[12px]"
                      style={order === o ? { background: '#F0EBE0', color: '#1a1a1a' } : { color: '#666' }}
                    >
                      {label}
                    </button>
                  ))}
                </div>
              </div>
              {d.shownMetrics.length === 0 ? (
                <SyncOrEmpty withFailure={false}>
                  <div className="py-6 text-center text-[13px] text-[#6B6B6B]">No metrics available. Sync data to populate.</div>
                </SyncOrEmpty>
              ) : (
                <div className="overflow-x-auto" tabIndex={0}>
                  <table className="w-full min-w-[560px] text-left text-[12px]">
                    <thead>
                      <tr className="text-[11px] text-[#6B6B6B]">
                        <th className="py-2 font-medium">Metric</th>
                        <th className="py-2 font-medium">Product</th>
                        <th className="py-2 font-medium">Value</th>
                        <th className="py-2 font-medium">Change</th>
                        <th className="py-2" />
                        <th className="py-2 font-medium">Period</th>
                      </tr>
                    </thead>
                    <tbody>
                      {d.shownMetrics.map((m, i) => {
                        const c = signedChange(m.change)
                        const up = (m.change ?? 0) >= 0
                        return (
                          <tr key={i} className="border-t border-[#F5F5F5]" data-testid="metric-row">
                            <td className="py-2.5 pr-3 text-[#1a1a1a]">{m.label}</td>
                            <td className="py-2.5 pr-3">
                              <ProductPill label={catalog.getLabel(m.product)} color={safeColor(catalog.getColor(m.product))} />
                            </td>
                            <td className="py-2.5 pr-3 font-semibold text-[#1a1a1a]" data-testid="metric-value">
                              {m.value}
                            </td>
                            <td className="py-2.5 pr-3 font-semibold" style={{ color: c.color }} data-testid="metric-change">
                              {c.text}
                            </td>
                            <td className="py-2.5 pr-3">
                              <div className="h-[6px] w-[60px] overflow-hidden rounded-full bg-[#F0F0F0]">
                                <div
                                  className="h-full rounded-full"
                                  style={{ width: `${changeBarWidth(m.change, d.largest)}%`, background: up ? '#16A34A' : '#DC2626' }}
                                  data-testid="change-bar"
                                />
                              </div>
                            </td>
                            <td className="py-2.5 text-[#666]">{m.period}</td>
                          </tr>
                        )
                      })}
                    </tbody>
                  </table>
                </div>
              )}
            </Card>

            <div className="grid grid-cols-1 gap-4 lg:grid-cols-2">
              <Card className="p-5" testId="alerts-card">
                <div className="mb-3 flex items-center gap-2">
                  <h2 className="text-[15px] font-bold">Alerts</h2>
                  <span
                    className="rounded-full px-2 py-0.5 text-[11px] font-semibold"
                    style={d.shownAlerts.length > 0 ? { color: '#B91C1C', background: '#FEF2F2' } : { color: '#15803d', background: '#F0FDF4' }}
                  >
                    {d.shownAlerts.length}
                  </span>
                </div>
                {d.shownAlerts.length === 0 ? (
                  nothingRead ? (
                    <SyncOrEmpty>{allClear}</SyncOrEmpty>
                  ) : (
                    allClear
                  )
                ) : (
                  <div className="flex max-h-[400px] flex-col gap-2 overflow-y-auto" tabIndex={0} role="group" aria-label="Alerts">
                    {d.shownAlerts.map((a, i) => (
                      <div key={i} className="rounded-xl border border-[#F5F5F5] p-3" data-testid="alert-row">
                        <div className="flex items-start gap-2">
                          <SeverityTag severity={a.severity} />
                          <span className="min-w-0 break-words text-[12px] text-[#1a1a1a]">{a.message}</span>
                        </div>
                        <div className="mt-1 flex gap-2 text-[11px]">
                          <span style={{ color: readableOn(safeColor(catalog.getColor(a.product))) }}>{catalog.getLabel(a.product)}</span>
                          {a.timestamp && <span className="text-[#6B6B6B]">{shortDate(a.timestamp)}</span>}
                        </div>
                      </div>
                    ))}
                  </div>
                )}
              </Card>

              <Card className="p-5" testId="insights-card">
                <div className="mb-3 flex items-center gap-2">
                  <h2 className="text-[15px] font-bold">AI Insights</h2>
                  <span className="rounded-full bg-[#FFF9EE] px-2 py-0.5 text-[11px] font-semibold text-[#7A5C12]">{d.shownInsights.length}</span>
                </div>
                {d.shownInsights.length === 0 ? (
                  <SyncOrEmpty withFailure={false}>
                    <div className="py-4 text-[13px] text-[#6B6B6B]">No insights yet</div>
                  </SyncOrEmpty>
                ) : (
                  <div className="flex max-h-[400px] flex-col gap-2 overflow-y-auto" tabIndex={0} role="group" aria-label="AI Insights">
                    {d.shownInsights.map((ins, i) => {
                      const look = impactLook(ins.impact)
                      return (
                        <div key={i} className="flex gap-2.5 rounded-xl border border-[#F5F5F5] p-3" data-testid="insight-row">
                          <BIcon name={categoryIcon(ins.category)} size={16} style={{ color: look.color }} className="mt-0.5 shrink-0" />
                          <div className="min-w-0">
                            <div className="flex flex-wrap items-center gap-1.5">
                              <span className="break-words text-[13px] font-semibold text-[#1a1a1a]">{ins.title}</span>
                              <span className="rounded px-1.5 py-0.5 text-[9px] font-bold uppercase" style={{ color: look.color, background: look.background }}>
                                {ins.impact}
                              </span>
                            </div>
                            <div className="mt-0.5 break-words text-[12px] text-[#666]">{ins.description}</div>
                            <div className="mt-1 flex flex-wrap gap-2 text-[11px]">
                              <span style={{ color: readableOn(safeColor(catalog.getColor(ins.product))) }}>{catalog.getLabel(ins.product)}</span>
                              {ins.suggested_action && <span className="text-[#7A5C12]">{ins.suggested_action}</span>}
                            </div>
                          </div>
                        </div>
                      )
                    })}
                  </div>
                )}
              </Card>
            </div>

            <Card className="p-5" testId="activity-card">
              <div className="mb-3 flex items-center gap-2">
                <h2 className="text-[15px] font-bold">Activity Timeline</h2>
                <span className="text-[12px] text-[#6B6B6B]">{d.shownActivity.length} events</span>
              </div>
              {d.shownActivity.length === 0 ? (
                <SyncOrEmpty withFailure={false}>
                  <div className="py-4 text-[13px] text-[#6B6B6B]">No activity recorded yet</div>
                </SyncOrEmpty>
              ) : (
                <div className="flex max-h-[500px] flex-col overflow-y-auto" tabIndex={0} role="group" aria-label="Activity Timeline">
                  {d.shownActivity.map((a, i) => (
                    <div key={`${a.id}-${i}`} className="flex items-start gap-3 border-t border-[#F7F7F7] py-2.5 first:border-t-0" data-testid="activity-row">
                      <span className="mt-1.5 h-2 w-2 shrink-0 rounded-full" style={{ background: safeColor(catalog.getColor(a.product)) }} />
                      <div className="min-w-0 flex-1">
                        <div className="break-words text-[12px] text-[#1a1a1a]">{a.summary}</div>
                        <div className="text-[11px]">
                          <span style={{ color: readableOn(safeColor(catalog.getColor(a.product))) }}>{catalog.getLabel(a.product)}</span>
                          <span className="text-[#6B6B6B]"> · {a.event_type}</span>
                        </div>
                      </div>
                      <span className="shrink-0 text-[11px] text-[#6B6B6B]">{timeSince(a.occurred_at, now, { dateFrom30: true })}</span>
                    </div>
                  ))}
                </div>
              )}
            </Card>
          </>
        )}
      </div>
    </div>
  )
}
