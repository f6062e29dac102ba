// The business data several pages show: the cached clients and the active one, insights and
// product reports, and the actions of the maker's product tool server.
import { useEffect, useMemo } from 'react'
import { useListen } from '../frame/useListen'
import { onAccountReset } from '../account/accountReset'
import { errorText } from '../frame/bridge'
import { call } from '../frame/commands'
import { idle, load, type Loadable } from '../frame/loadable'
import { createStore } from '../frame/store'
import { ToastStore } from '../frame/toasts'
import { labelFromSlug } from './rules'
import type {
  ActivityItem,
  Client,
  ClientSummaryReply,
  CompareRow,
  Insight,
  ProductAction,
  ProductCatalogItem,
  ProductReport,
  ToolAnswer,
} from '../frame/businessRecords'

export type ClientRecord = Client

export interface ClientStoreState {
  clients: Loadable<Client[]>
  activeClientId: string | null
  /**
   * The active client's summary. While another client's is read, the previous one stays here:
   * a page that must not show it under the new client compares `summary.data.client.id`.
   */
  summary: Loadable<ClientSummaryReply>
  feed: Loadable<ActivityItem[]>
  fetchClients: () => Promise<void>
  setActiveClient: (clientId: string) => Promise<void>
  fetchClientSummary: (clientId: string) => Promise<void>
  fetchActivityFeed: (clientId: string) => Promise<void>
}

const toast = (message: string, type: 'success' | 'warning' | 'error') => ToastStore.getState().addToast({ message, type })

/** An answer for `clientId` still belongs on screen: no other client has been made active since. */
function stillActive(clientId: string): boolean {
  const active = ClientStore.getState().activeClientId
  return active === null || active === clientId
}

export const ClientStore = createStore<ClientStoreState>((set, get) => ({
  clients: idle(),
  activeClientId: null,
  summary: idle(),
  feed: idle(),

  fetchClients: async () => {
    const ok = await load(
      () => get().clients,
      (clients) => set({ clients }),
      async () => (await call('get_clients')) ?? [],
      { failure: 'Could not load client data' },
    )
    // Several pages and the sidebar lean on this list; the toast tells wherever the user is.
    if (!ok) toast('Could not load client data', 'warning')
  },

  setActiveClient: async (clientId) => {
    set({ activeClientId: clientId })
    // A client chosen after this one keeps the screen: its data must not be replaced.
    const isCurrent = () => get().activeClientId === clientId
    const ok = await load(
      () => get().summary,
      (summary) => set({ summary }),
      async () => {
        await call('set_active_client', { clientId })
        return call('get_client_summary', { clientId })
      },
      { isCurrent, failure: 'Could not load client details' },
    )
    if (ok) await get().fetchActivityFeed(clientId)
    else if (isCurrent()) toast('Could not load client details', 'warning')
  },

  fetchClientSummary: async (clientId) => {
    await load(
      () => get().summary,
      (summary) => set({ summary }),
      () => call('get_client_summary', { clientId }),
      { isCurrent: () => stillActive(clientId), failure: 'Could not load client details' },
    )
  },

  fetchActivityFeed: async (clientId) => {
    await load(
      () => get().feed,
      (feed) => set({ feed }),
      async () => (await call('get_activity_feed', { clientId })) ?? [],
      { isCurrent: () => stillActive(clientId), failure: 'Could not read the activity feed' },
    )
  },
}))

/** A read of the client list or of the active client's summary is running. */
export const clientDataLoading = (s: ClientStoreState) => s.clients.status === 'loading' || s.summary.status === 'loading'

/** Why the client list or the active client's summary could not be read, or null. */
export const clientDataFailure = (s: ClientStoreState): string | null =>
  s.clients.status === 'failed' ? s.clients.error : s.summary.status === 'failed' ? s.summary.error : null

/** Reads again whichever of the client list and the active client's summary failed. */
export function retryClientData(): void {
  const s = ClientStore.getState()
  if (s.clients.status === 'failed') void s.fetchClients()
  else if (s.activeClientId) void s.setActiveClient(s.activeClientId)
}

export interface IntelligenceStoreState {
  /** Insights by the client they were read for; the empty id holds the insights of all clients. */
  insightsByClient: Record<string, Loadable<Insight[]>>
  /** The shown product's report; each request starts without the previous product's. */
  report: Loadable<ProductReport>
  compareData: Loadable<CompareRow[]>
  fetchInsights: (clientId: string) => Promise<void>
  fetchProductReport: (clientId: string, product: string, domain?: string | null) => Promise<void>
  compareClients: (metric: string) => Promise<void>
  clearReport: () => void
}

// Only the newest request of each kind may write its answer: an older one that arrives late
// belongs to a client or product no longer shown.
const insightsTickets = new Map<string, number>()
let insightsSerial = 0
let reportTicket = 0

export const IntelligenceStore = createStore<IntelligenceStoreState>((set, get) => ({
  insightsByClient: {},
  report: idle(),
  compareData: idle(),

  fetchInsights: async (clientId) => {
    const ticket = ++insightsSerial
    insightsTickets.set(clientId, ticket)
    await load(
      () => get().insightsByClient[clientId] ?? idle<Insight[]>(),
      (next) => set((s) => ({ insightsByClient: { ...s.insightsByClient, [clientId]: next } })),
      async () => (await call('get_insights', { clientId })) ?? [],
      {
        // A reply for a client no longer chosen is dropped.
        isCurrent: () => insightsTickets.get(clientId) === ticket && (clientId === '' || stillActive(clientId)),
        failure: 'Could not read insights',
      },
    )
  },

  fetchProductReport: async (clientId, product, domain) => {
    const ticket = ++reportTicket
    // The report of another product or client is not carried while this one loads, and an
    // answer that arrives once another client is active shows nothing rather than a wrong report.
    await load(
      () => idle<ProductReport>(),
      (report) => set({ report: stillActive(clientId) ? report : idle() }),
      () => call('get_product_report', { clientId, product, domain: domain ?? null }),
      { isCurrent: () => ticket === reportTicket },
    )
  },

  compareClients: async (metric) => {
    await load(
      () => get().compareData,
      (compareData) => set({ compareData }),
      async () => {
        const rows = await call('compare_clients', { metric })
        return Array.isArray(rows) ? rows : []
      },
      { failure: 'Could not compare the clients' },
    )
  },

  clearReport: () => {
    ++reportTicket
    set({ report: idle() })
  },
}))

export interface ProductActionStoreState {
  actions: Loadable<ProductAction[]>
  executingId: string | null
  fetchActions: () => Promise<void>
  executeAction: (action: ProductAction, input?: Record<string, string>) => Promise<ToolAnswer>
  getActionsForProduct: (product: string) => ProductAction[]
}

/** The text parts of a tool answer, joined. */
function answerText(answer: ToolAnswer | null | undefined): string {
  if (!answer || !Array.isArray(answer.content)) return ''
  return answer.content
    .map((c) => (typeof c?.text === 'string' ? c.text : ''))
    .filter((t) => t !== '')
    .join('\n')
}

export const ProductActionStore = createStore<ProductActionStoreState>((set, get) => ({
  actions: idle(),
  executingId: null,

  fetchActions: async () => {
    await load(
      () => get().actions,
      (actions) => set({ actions }),
      async () => (await call('get_product_actions')) ?? [],
      { failure: "Could not read the products' actions" },
    )
  },

  executeAction: async (action, input = {}) => {
    set({ executingId: action.id })
    try {
      const answer = await call('mcp_call_tool', {
        serverId: action.server_id,
        toolName: action.tool_name,
        argumentsJson: JSON.stringify(input),
      })
      set({ executingId: null })
      // A tool that reports its own failure has not completed.
      if (answer?.is_error === true) {
        const text = answerText(answer)
        toast(text ? `${action.label} failed: ${text}` : `${action.label} failed`, 'error')
      } else {
        toast(`${action.label} completed`, 'success')
      }
      return answer
    } catch (e) {
      set({ executingId: null })
      toast(errorText(e, 'Action failed'), 'error')
      throw e
    }
  },

  getActionsForProduct: (product) => (get().actions.data ?? []).filter((a) => a.product === product),
}))

/** The fallback colour of each of the maker's products. */
export const productColors: Record<string, string> = {
  pipewise: '#3B82F6',
  'rank-reach-pro': '#8B5CF6',
  morphic: '#10B981',
  'uptime-sentinel': '#F59E0B',
  storefront: '#EF4444',
  clickscape: '#F97316',
  'link-ranger': '#06B6D4',
  'tallyworks-pro': '#6366F1',
  'saaswatch-pro': '#EC4899',
  taskvault: '#0EA5E9',
  'docuflow-engine': '#14B8A6',
  'chainsmith-studio': '#A855F7',
  'stemlink-integration': '#F43F5E',
}

export interface ProductCatalog {
  catalog: ProductCatalogItem[]
  subscribedProducts: ProductCatalogItem[]
  unsubscribedProducts: ProductCatalogItem[]
  products: string[]
  getProduct: (slug: string) => ProductCatalogItem | null
  getColor: (slug: string) => string
  getLabel: (slug: string) => string
}

const EMPTY: never[] = []

/** The catalogue view of a client (or of none). */
export function makeCatalog(client: Pick<Client, 'product_catalog' | 'products'> | null | undefined): ProductCatalog {
  const catalog = Array.isArray(client?.product_catalog) ? client.product_catalog : EMPTY
  const products = Array.isArray(client?.products) ? client.products : EMPTY
  const bySlug = new Map<string, ProductCatalogItem>()
  for (const item of catalog) if (!bySlug.has(item.slug)) bySlug.set(item.slug, item)
  const getProduct = (slug: string) => bySlug.get(slug) ?? null
  return {
    catalog,
    subscribedProducts: catalog.filter((i) => i.subscribed === true),
    unsubscribedProducts: catalog.filter((i) => i.subscribed !== true),
    products,
    getProduct,
    getColor: (slug) => {
      const item = getProduct(slug)
      if (item && item.color) return item.color
      return productColors[slug] ?? '#888'
    },
    getLabel: (slug) => {
      const item = getProduct(slug)
      if (item && item.name) return item.name
      return labelFromSlug(slug)
    },
  }
}

/** The active client's catalogue view, made again only when its catalogue or products change. */
export function useProductCatalog(): ProductCatalog {
  const catalog = ClientStore((s) => s.summary.data?.client?.product_catalog)
  const products = ClientStore((s) => s.summary.data?.client?.products)
  return useMemo(
    () => makeCatalog(catalog || products ? { product_catalog: catalog ?? [], products: products ?? [] } : null),
    [catalog, products],
  )
}

/**
 * While a page shows the active client's data: makes the first client active when none is,
 * else fetches that client's summary and activity feed (and the product actions when the page
 * shows them), again whenever the list or the active client changes; answers the active
 * client's insights (useClientInsights).
 */
export function useActiveClientData({ withActions = false }: { withActions?: boolean } = {}): Loadable<Insight[]> {
  const clients = ClientStore((s) => s.clients.data ?? NO_CLIENTS)
  const activeClientId = ClientStore((s) => s.activeClientId)
  const insights = useClientInsights(activeClientId)
  useEffect(() => {
    if (clients.length === 0) return
    const store = ClientStore.getState()
    if (!activeClientId) {
      void store.setActiveClient(clients[0].id)
      return
    }
    void store.fetchClientSummary(activeClientId)
    void store.fetchActivityFeed(activeClientId)
    if (withActions) void ProductActionStore.getState().fetchActions()
  }, [clients, activeClientId, withActions])
  return insights
}

const NO_INSIGHTS: Loadable<Insight[]> = { status: 'idle' }
/** A stable empty client list for selectors. */
export const NO_CLIENTS: Client[] = []
/** A stable empty list for pages whose insights have not been read. */
export const EMPTY_INSIGHTS: Insight[] = []

/**
 * The insights of the client a page shows (the active one; '' for all clients): read when the
 * client changes and again after every finished sync, so a sync never leaves another client's
 * insights, or stale ones, on the page.
 */
export function useClientInsights(clientId: string | null): Loadable<Insight[]> {
  useEffect(() => {
    if (clientId !== null) void IntelligenceStore.getState().fetchInsights(clientId)
  }, [clientId])
  useListen('sync-complete', () => {
    if (clientId !== null) void IntelligenceStore.getState().fetchInsights(clientId)
  })
  return IntelligenceStore((s) => (clientId === null ? NO_INSIGHTS : (s.insightsByClient[clientId] ?? NO_INSIGHTS)))
}

onAccountReset(() => {
  insightsTickets.clear()
  ++reportTicket
  ClientStore.setState({ clients: idle(), activeClientId: null, summary: idle(), feed: idle() })
  IntelligenceStore.setState({ insightsByClient: {}, report: idle(), compareData: idle() })
  ProductActionStore.setState({ actions: idle(), executingId: null })
})
