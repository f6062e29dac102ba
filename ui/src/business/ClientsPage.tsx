// Every client as a card, the insights about all clients, and the clients compared by leads.
// Choosing a client makes it active everywhere and opens the dashboard.
import { memo, useEffect } from 'react'
import { useNavigate } from 'react-router'
import { ClientStore, IntelligenceStore, NO_CLIENTS, useClientInsights, useProductCatalog } from './clientStore'
import { LoadView } from '../frame/widgets/LoadView'
import { InsightCard } from './InsightCard'
import { compareBars, productCount } from './rules'
import type { Client, CompareRow, Metric } from '../frame/businessRecords'
import { BIcon, Pulse, useGrowingCount } from './ui'
import { SyncOrEmpty, useSyncInDoubt } from '../account/SyncFailure'
import { StaleDataNote } from './StaleDataNote'

const STATUS_DOT: Record<string, string> = { healthy: '#22c55e', warning: '#eab308', critical: '#ef4444' }

export const COMPARE_METRIC = 'leads'

function MetricChange({ change }: { change: number | null }) {
  if (change === null || change === undefined) return null
  const [arrow, color] = change > 0 ? ['↑', '#15803d'] : change < 0 ? ['↓', '#B91C1C'] : ['—', '#666']
  return (
    <span className="text-[11px] font-semibold" style={{ color }} data-testid="metric-change">
      {arrow}
      {Math.abs(change)}%
    </span>
  )
}

export const ClientCard = memo(function ClientCard({
  client,
  active,
  metrics,
  onChoose,
}: {
  client: Client
  active: boolean
  metrics: Metric[] | null
  onChoose: (id: string) => void
}) {
  const dot = STATUS_DOT[client.status]
  const products = Array.isArray(client.products) ? client.products.length : 0
  return (
    <button
      type="button"
      onClick={() => onChoose(client.id)}
      className="flex w-full min-w-0 flex-col rounded-2xl bg-white p-6 text-left"
      style={active ? { border: '1px solid #D4A843', boxShadow: '0 0 0 3px rgba(212,168,67,0.15)' } : { border: '1px solid #E8E8E8' }}
      data-testid="client-card"
      data-active={active ? 'true' : undefined}
    >
      <div className="flex w-full items-center gap-2">
        <span className="h-2.5 w-2.5 shrink-0 rounded-full" style={{ background: dot ?? 'transparent' }} />
        <span className="min-w-0 flex-1 break-words text-[15px] font-semibold text-[#1a1a1a]" data-testid="client-name">
          {client.name}
        </span>
        <span className="shrink-0 rounded-full bg-[#F5F5F5] px-2 py-0.5 text-[11px] text-[#666]">{client.plan}</span>
      </div>
      <div className="mt-1 break-words text-[12px] text-[#666]">{client.domain}</div>
      <div className="mt-3 flex items-center gap-1.5 text-[12px] text-[#666]">
        <BIcon name="box" size={14} />
        <span data-testid="product-count">{productCount(products)}</span>
      </div>
      {active && metrics && metrics.length > 0 && (
        <div className="mt-4 grid w-full grid-cols-3 gap-3 border-t border-[#F0F0F0] pt-3">
          {metrics.slice(0, 3).map((m, i) => (
            <div key={i} className="min-w-0">
              <div className="break-words text-[11px] text-[#666]">{m.label}</div>
              {/* A figure too wide for its third wraps under its label, whole. */}
              <div className="flex flex-wrap items-baseline gap-x-1.5">
                <span className="min-w-0 break-words text-[14px] font-semibold text-[#1a1a1a]">{m.value}</span>
                <MetricChange change={m.change} />
              </div>
            </div>
          ))}
        </div>
      )}
    </button>
  )
})

export function ComparisonChart({ rows, metric }: { rows: CompareRow[]; metric: string }) {
  if (rows.length === 0)
    return (
      <div className="rounded-2xl border border-[#E8E8E8] bg-white p-6 text-center text-[13px] text-[#6B6B6B]" data-testid="comparison">
        No comparison data available
      </div>
    )
  const bars = compareBars(rows, metric)
  return (
    <div className="rounded-2xl border border-[#E8E8E8] bg-white p-6" data-testid="comparison">
      <h3 className="mb-4 text-[14px] font-bold text-[#1a1a1a]">Comparison: {metric}</h3>
      <div className="flex flex-col gap-3">
        {bars.map((b) => (
          <div key={b.key} data-testid="compare-row">
            <div className="mb-1 flex justify-between gap-3 text-[12px]">
              <span className="min-w-0 break-words text-[#1a1a1a]" data-testid="compare-name">
                {b.name}
              </span>
              <span className="shrink-0 font-semibold text-[#666]" data-testid="compare-value">
                {b.display}
              </span>
            </div>
            <div className="h-[28px] overflow-hidden rounded-lg bg-[#F0F0F0]">
              <div
                className="h-full rounded-lg bg-[rgba(212,168,67,0.6)] hover:bg-[rgba(212,168,67,0.9)]"
                style={{ width: `${b.width}%` }}
                data-testid="compare-bar"
              />
            </div>
          </div>
        ))}
      </div>
    </div>
  )
}

export function ClientsPage() {
  // With nothing read yet, a sync that runs or failed is why: an empty answer says nothing more.
  const inDoubt = useSyncInDoubt()
  const navigate = useNavigate()
  const clientsState = ClientStore((s) => s.clients)
  const clients = clientsState.data ?? NO_CLIENTS
  const activeClientId = ClientStore((s) => s.activeClientId)
  const activeMetrics = ClientStore((s) => (s.summary.data && s.summary.data.client?.id === s.activeClientId ? s.summary.data.metrics : null))
  // The cross-client insights: those read for no one client.
  const insightsState = useClientInsights('')
  const compare = IntelligenceStore((s) => s.compareData)
  const catalog = useProductCatalog()
  const [shown, marker] = useGrowingCount(clients.length, 30, clients)
  // No client cached and the sync in doubt: the clients' section says why; the others stay quiet.
  const noData = inDoubt && clients.length === 0

  useEffect(() => {
    void ClientStore.getState().fetchClients()
    void IntelligenceStore.getState().compareClients(COMPARE_METRIC)
  }, [])

  const choose = (id: string) => {
    void ClientStore.getState().setActiveClient(id)
    navigate('/dashboard')
  }

  return (
    <div className="h-full overflow-y-auto" data-testid="clients-page" tabIndex={0}>
      <div className="mx-auto flex max-w-[64rem] flex-col gap-8 px-5 py-8 sm:px-10">
        <header>
          <h1 className="font-display text-[24px] font-bold text-[#1a1a1a]">Clients</h1>
          <p className="mt-1 text-[13px] text-[#666]">Manage your sites and client accounts</p>
        </header>
        <StaleDataNote shown={clients.length > 0} />

        <section>
          <h2 className="mb-3 text-[16px] font-bold text-[#1a1a1a]">All Clients</h2>
          <div className="flex flex-col gap-3">
            <LoadView
              // An empty list being read again shows the placeholders, not "No clients yet".
              state={clientsState.status === 'loading' && clientsState.data?.length === 0 ? { status: 'loading' } : clientsState}
              onRetry={() => void ClientStore.getState().fetchClients()}
              loading={
                <div className="grid grid-cols-1 gap-4 lg:grid-cols-2">
                  {[0, 1, 2].map((i) => (
                    <Pulse key={i} height={140} />
                  ))}
                </div>
              }
              isEmpty={(list) => list.length === 0}
              empty={
                <SyncOrEmpty>
                  <div className="rounded-2xl border border-[#E8E8E8] bg-white p-8 text-center">
                    <div className="text-[14px] font-semibold text-[#1a1a1a]">No clients yet</div>
                    <div className="mt-1 text-[12px] text-[#666]">Your Vantel account has no clients so far. Clients added there show here after the next sync.</div>
                  </div>
                </SyncOrEmpty>
              }
            >
              {(list) => (
                <>
                  <div className="grid grid-cols-1 gap-4 lg:grid-cols-2">
                    {list.slice(0, shown).map((c) => (
                      <ClientCard key={c.id} client={c} active={c.id === activeClientId} metrics={c.id === activeClientId ? activeMetrics : null} onChoose={choose} />
                    ))}
                  </div>
                  {shown < list.length && <div ref={marker} className="h-8" data-testid="more-marker" />}
                </>
              )}
            </LoadView>
          </div>
        </section>

        <section>
          <h2 className="mb-3 text-[16px] font-bold text-[#1a1a1a]">Cross-Client Insights</h2>
          <div className="flex flex-col gap-3">
            <LoadView
              state={insightsState}
              onRetry={() => void IntelligenceStore.getState().fetchInsights('')}
              loading={
                <div className="grid grid-cols-1 gap-4 lg:grid-cols-2">
                  <Pulse height={140} />
                  <Pulse height={140} />
                </div>
              }
              isEmpty={(insights) => insights.length === 0}
              empty={
                noData ? null : (
                  <div className="rounded-2xl border border-[#E8E8E8] bg-white p-8 text-center text-[13px] text-[#6B6B6B]">No cross-client insights available yet</div>
                )
              }
            >
              {(insights) => (
                <div className="grid grid-cols-1 gap-4 lg:grid-cols-2">
                  {insights.map((ins, i) => (
                    <InsightCard key={`${ins.id}-${i}`} insight={ins} catalog={catalog} />
                  ))}
                </div>
              )}
            </LoadView>
          </div>
        </section>

        <section>
          <h2 className="mb-3 text-[16px] font-bold text-[#1a1a1a]">Client Comparison</h2>
          <div className="flex flex-col gap-3">
            <LoadView
              state={compare}
              onRetry={() => void IntelligenceStore.getState().compareClients(COMPARE_METRIC)}
              loading={<Pulse height={140} />}
              isEmpty={(rows) => rows.length === 0}
              empty={noData ? null : <ComparisonChart rows={[]} metric={COMPARE_METRIC} />}
            >
              {(rows) => <ComparisonChart rows={rows} metric={COMPARE_METRIC} />}
            </LoadView>
          </div>
        </section>
      </div>
    </div>
  )
}
