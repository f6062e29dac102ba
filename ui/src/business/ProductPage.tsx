// One of the maker's products for the active client: headline metrics, report, the actions of
// its tool server, alerts and insights; a product not subscribed shows an invitation instead.
import { useEffect, useState, type CSSProperties } from 'react'
import { Link, useParams } from 'react-router'
import { LoadError } from '../frame/widgets/LoadView'
import { SiteStore } from '../account/siteStore'
import { SyncStore } from '../account/syncStore'
import { listenUntilReleased } from '../frame/useListen'
import {
  ClientStore,
  clientDataFailure,
  clientDataLoading,
  IntelligenceStore,
  ProductActionStore,
  EMPTY_INSIGHTS,
  NO_CLIENTS,
  useClientInsights,
  useProductCatalog,
} from './clientStore'
import { ReportView } from './ReportView'
import { headLabel, impactLook, readableOn, severityLook } from './rules'
import type { ProductAction } from '../frame/businessRecords'
import { ArrowChange, OutsideLink, planLink, safeColor, tint } from './ui'
import { Spinner } from '../frame/widgets/Spinner'
import { SyncOrEmpty } from '../account/SyncFailure'
import { NO_CLIENTS_TEXT, StaleDataNote } from './StaleDataNote'

/** The fields of an action's input panel, in the schema's order. */
export function actionFields(action: ProductAction): { name: string; label: string; required: boolean; placeholder: string }[] {
  const schema = action.input_schema
  const props = schema && typeof schema.properties === 'object' && schema.properties ? schema.properties : {}
  const required = Array.isArray(schema?.required) ? schema.required : []
  return Object.entries(props).map(([name, p]) => ({
    name,
    label: headLabel(name),
    required: required.includes(name),
    placeholder: typeof p?.description === 'string' ? p.description : '',
  }))
}

export function ProductActionButton({ action }: { action: ProductAction }) {
  const executingId = ProductActionStore((s) => s.executingId)
  const [open, setOpen] = useState(false)
  const [values, setValues] = useState<Record<string, string>>({})
  const running = executingId === action.id
  const fields = actionFields(action)
  const press = () => {
    if (!action.requires_input) {
      // A failure has had its toast; it is left to the page's report of unhandled failures.
      void ProductActionStore.getState().executeAction(action)
      return
    }
    setOpen((o) => !o)
  }
  const run = () => {
    void ProductActionStore.getState().executeAction(action, values)
    setOpen(false)
    setValues({})
  }
  return (
    <div className="relative">
      <button
        type="button"
        title={action.description}
        disabled={running}
        onClick={press}
        className="flex items-center gap-1.5 rounded-lg border border-[#E8E8E8] bg-white px-3 py-2 text-[12px] font-medium text-[#1a1a1a] hover:border-[#D4A843] disabled:opacity-60"
        data-testid="action-button"
      >
        {running ? (
          <>
            <Spinner size={12} />
            Running...
          </>
        ) : (
          action.label
        )}
      </button>
      {open && fields.length > 0 && (
        <div className="absolute left-0 top-full z-50 mt-1 w-[280px] rounded-xl border border-[#EFEFEF] bg-white p-3 shadow-lg" data-testid="action-panel">
          {fields.map((f) => (
            <label key={f.name} className="mb-2 block text-[11px] font-medium text-[#666]">
              {f.label}
              {f.required && <span className="text-[#B91C1C]"> *</span>}
              <input
                value={values[f.name] ?? ''}
                placeholder={f.placeholder}
                onChange={(e) => setValues((v) => ({ ...v, [f.name]: e.target.value }))}
                className="mt-1 w-full rounded-lg border border-[#E8E8E8] px-2 py-1.5 text-[12px] outline-none focus:border-[#D4A843]"
              />
            </label>
          ))}
          <div className="flex gap-2">
            <button type="button" onClick={run} className="rounded-lg bg-[#D4A843] px-3 py-1.5 text-[12px] font-semibold text-[#1a1a1a]">
              Run
            </button>
            <button type="button" onClick={() => setOpen(false)} className="rounded-lg border border-[#E8E8E8] px-3 py-1.5 text-[12px] text-[#666]">
              Cancel
            </button>
          </div>
        </div>
      )}
    </div>
  )
}

export function ProductPage() {
  const { slug } = useParams()
  const catalog = useProductCatalog()
  const clients = ClientStore((s) => s.clients.data ?? NO_CLIENTS)
  const clientsLoading = ClientStore(clientDataLoading)
  const clientsFailure = ClientStore(clientDataFailure)
  const activeClientId = ClientStore((s) => s.activeClientId)
  const summary = ClientStore((s) => s.summary.data ?? null)
  // The page may be the first one opened (a reload, a direct address): it reads the client and
  // its catalogue itself, and says nothing about the plan until they are here.
  const summaryHere = !!activeClientId && summary?.client?.id === activeClientId
  const report = IntelligenceStore((s) => s.report)
  const actions = ProductActionStore((s) => s.actions)
  const domain = SiteStore((s) => s.activeSite?.domain ?? null)

  const item = slug ? catalog.getProduct(slug) : null
  const subscribed = summaryHere && item?.subscribed === true
  const insights = useClientInsights(subscribed ? activeClientId : null).data ?? EMPTY_INSIGHTS

  const [asked, setAsked] = useState(false)
  useEffect(() => {
    const s = ClientStore.getState()
    const held = !!s.activeClientId && s.summary.data?.client?.id === s.activeClientId
    if ((s.clients.data ?? []).length === 0 && !held) void s.fetchClients()
    setAsked(true)
  }, [])
  useEffect(() => {
    if (clients.length === 0) return
    const store = ClientStore.getState()
    if (!activeClientId) void store.setActiveClient(clients[0].id)
    else if (store.summary.data?.client?.id !== activeClientId) void store.fetchClientSummary(activeClientId)
  }, [clients, activeClientId])

  useEffect(() => {
    if (!slug || !activeClientId || !subscribed) return
    SyncStore.getState().syncProduct(activeClientId, slug)
    const intel = IntelligenceStore.getState()
    void intel.fetchProductReport(activeClientId, slug, domain)
    void ProductActionStore.getState().fetchActions()
    const release = listenUntilReleased('product-updated', (e) => {
      if (e.payload?.product === slug) void IntelligenceStore.getState().fetchProductReport(activeClientId, slug, domain)
    })
    return () => {
      release()
      IntelligenceStore.getState().clearReport()
    }
  }, [slug, activeClientId, subscribed, domain])

  if (!slug)
    return (
      <div className="flex h-full items-center justify-center text-[14px] text-[#666]" data-testid="product-page">
        Product not found
      </div>
    )

  const color = safeColor(catalog.getColor(slug))
  const label = catalog.getLabel(slug)
  const letter = Array.from(label)[0] ?? '?'
  const metrics = (summary?.metrics ?? []).filter((m) => m.product === slug)
  const alerts = (summary?.alerts ?? []).filter((a) => a.product === slug)
  const productInsights = insights.filter((i) => i.product === slug)
  const productActions = (actions.data ?? []).filter((a) => a.product === slug)
  const href = planLink(item?.pricing_url)
  const retry = () => {
    const store = ClientStore.getState()
    if ((store.clients.data ?? []).length === 0) void store.fetchClients()
    else if (store.activeClientId) void store.fetchClientSummary(store.activeClientId)
  }
  // Without the client's catalogue the page cannot tell whether the plan includes the product.
  const unknown = !summaryHere
    ? !asked || clientsLoading || (clients.length > 0 && !activeClientId)
      ? 'loading'
      : clients.length === 0
        ? 'no-clients'
        : 'failed'
    : null

  return (
    <div className="h-full overflow-y-auto bg-[#F8F8F8]" data-testid="product-page">
      <header className="bg-white px-5 pb-5 pt-6 sm:px-10" style={{ borderBottom: `3px solid ${color}` }}>
        <div className="mb-3 flex items-center gap-1.5 text-[12px] text-[#666]">
          <Link to="/dashboard" className="hover:text-[#7A5C12]">
            Dashboard
          </Link>
          <span>/</span>
          <span className="text-[#1a1a1a]">{label}</span>
        </div>
        <div className="flex items-center gap-3">
          <span className="flex h-9 w-9 shrink-0 items-center justify-center rounded-lg text-[16px] font-bold text-white" style={{ background: readableOn(color) }}>
            {letter}
          </span>
          <div className="min-w-0 flex-1">
            <h1 className="break-words font-display text-[22px] font-bold text-[#1a1a1a]">{label}</h1>
            {item?.tier_name && <div className="text-[11px] uppercase tracking-wide text-[#6B6B6B]">{item.tier_name}</div>}
          </div>
          {!subscribed && href && (
            <OutsideLink href={href} className="shrink-0 rounded-lg bg-[#D4A843] px-4 py-2 text-[13px] font-semibold text-[#1a1a1a]">
              Upgrade to Access
            </OutsideLink>
          )}
        </div>
        <StaleDataNote shown={summaryHere} className="mt-4" />
      </header>

      {unknown ? (
        <div className="flex justify-center px-10 py-10" data-testid="product-state">
          {unknown === 'loading' ? (
            <div className="flex items-center gap-3 text-[13px] text-[#666]">
              <Spinner color={color} />
              Loading product...
            </div>
          ) : unknown === 'no-clients' ? (
            <SyncOrEmpty>
              <div className="text-[13px] text-[#666]">{NO_CLIENTS_TEXT}</div>
            </SyncOrEmpty>
          ) : (
            <div className="w-full max-w-[480px]">
              <LoadError message={clientsFailure ?? "Could not read this client's products. Check the connection, then try again."} onRetry={retry} />
            </div>
          )}
        </div>
      ) : subscribed ? (
        <div className="flex flex-col gap-5 px-5 py-6 sm:px-10">
          {metrics.length > 0 && (
            <div
              className="grid grid-cols-1 gap-3 min-[400px]:grid-cols-2 md:grid-cols-[repeat(var(--metric-cols),minmax(0,1fr))]"
              style={{ '--metric-cols': Math.min(4, metrics.length) } as CSSProperties}
            >
              {metrics.slice(0, 4).map((m, i) => {
                return (
                  <div key={i} className="min-w-0 rounded-2xl border border-[#EFEFEF] bg-white p-4" data-testid="product-metric">
                    <div className="break-words text-[11px] text-[#666]">{m.label}</div>
                    <div className="flex items-baseline gap-2">
                      <span className="min-w-0 break-words font-display text-[22px] font-bold text-[#1a1a1a]">{m.value}</span>
                      <ArrowChange change={m.change} />
                    </div>
                    <div className="text-[11px] text-[#6B6B6B]">{m.period}</div>
                  </div>
                )
              })}
            </div>
          )}

          {report.status === 'loading' ? (
            <div className="flex items-center gap-3 rounded-2xl border border-[#EFEFEF] bg-white p-6 text-[13px] text-[#666]">
              <Spinner color={color} />
              Loading report...
            </div>
          ) : report.status === 'failed' ? (
            <LoadError message={report.error} onRetry={() => activeClientId && void IntelligenceStore.getState().fetchProductReport(activeClientId, slug, domain)} />
          ) : report.data ? (
            <ReportView report={report.data} pricingUrl={item?.pricing_url} />
          ) : (
            <div className="rounded-2xl border border-[#EFEFEF] bg-white p-6 text-center text-[13px] text-[#666]" data-testid="no-report">
              No report data available yet. Sync to fetch the latest data.
            </div>
          )}

          {actions.status === 'failed' && (
            <LoadError message={actions.error} onRetry={() => void ProductActionStore.getState().fetchActions()} />
          )}
          {productActions.length > 0 && (
            <div className="rounded-2xl border border-[#EFEFEF] bg-white p-5" data-testid="actions-card">
              <h2 className="mb-3 text-[15px] font-bold">Actions</h2>
              <div className="flex flex-wrap gap-2">
                {productActions.map((a) => (
                  <ProductActionButton key={a.id} action={a} />
                ))}
              </div>
            </div>
          )}

          {(alerts.length > 0 || productInsights.length > 0) && (
            <div className="grid grid-cols-1 gap-4 md:grid-cols-2">
              <div className="rounded-2xl border border-[#EFEFEF] bg-white p-5">
                <h2 className="mb-3 text-[15px] font-bold">Alerts</h2>
                {alerts.length === 0 ? (
                  <div className="text-[13px] text-[#6B6B6B]">No active alerts</div>
                ) : (
                  <div className="flex flex-col gap-2">
                    {alerts.map((a, i) => {
                      const look = severityLook(a.severity)
                      return (
                        <div key={i} className="rounded-lg p-2.5" style={{ background: look.background }} data-testid="product-alert">
                          <span className="text-[10px] font-bold" style={{ color: look.color }}>
                            {look.tag}
                          </span>
                          <div className="break-words text-[12px] text-[#1a1a1a]">{a.message}</div>
                        </div>
                      )
                    })}
                  </div>
                )}
              </div>
              <div className="rounded-2xl border border-[#EFEFEF] bg-white p-5">
                <h2 className="mb-3 text-[15px] font-bold">Insights</h2>
                {productInsights.length === 0 ? (
                  <div className="text-[13px] text-[#6B6B6B]">No insights yet</div>
                ) : (
                  <div className="flex flex-col gap-3">
                    {productInsights.slice(0, 5).map((ins, i) => {
                      const look = impactLook(ins.impact === 'high' || ins.impact === 'medium' ? ins.impact : 'low')
                      return (
                        <div key={i} data-testid="product-insight">
                          <div className="flex flex-wrap items-center gap-1.5">
                            <span className="break-words text-[13px] font-semibold text-[#1a1a1a]">{ins.title}</span>
                            <span
                              className="rounded px-1.5 py-0.5 text-[10px] font-bold uppercase"
                              style={{ color: readableOn(look.color, look.background), background: look.background }}
                              data-testid="impact-tag"
                            >
                              {ins.impact}
                            </span>
                          </div>
                          <div className="break-words text-[12px] text-[#666]">{ins.description}</div>
                        </div>
                      )
                    })}
                  </div>
                )}
              </div>
            </div>
          )}
        </div>
      ) : (
        <div className="flex justify-center px-10 py-10">
          <div className="flex w-full max-w-[480px] flex-col items-center rounded-2xl border border-[#EFEFEF] bg-white p-8 text-center" data-testid="not-subscribed">
            <span className="flex h-14 w-14 items-center justify-center rounded-full text-[22px] font-bold" style={{ background: tint(color), color }}>
              {letter}
            </span>
            <h2 className="mt-3 text-[18px] font-bold text-[#1a1a1a]">{label}</h2>
            <p className="mt-1 text-[13px] text-[#666]">{item?.description || 'This product is not included in your current plan.'}</p>
            {href && (
              <OutsideLink href={href} className="mt-4 text-[13px] font-semibold text-[#7A5C12]">
                Learn more about plans →
              </OutsideLink>
            )}
          </div>
        </div>
      )}
    </div>
  )
}
