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
  clients: Client[]
  activeClientId: string | null
  activeClientSummary: ClientSummaryReply | null
  activityFeed: ActivityItem[]
  isLoading: boolean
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
  clients: [],
  activeClientId: null,
  activeClientSummary: null,
  activityFeed: [],
  isLoading: false,

  fetchClients: async () => {
    set({ isLoading: true })
    try {
      const clients = await call('get_clients')
      set({ clients: clients ?? [], isLoading: false })
    } catch (e) {
      console.error('Failed to read clients from cache:', e)
      toast('Could not load client data', 'warning')
      set({ isLoading: false })
    }
  },

  setActiveClient: async (clientId) => {
    set({ activeClientId: clientId, isLoading: true })
    try {
      await call('set_active_client', { clientId })
      const summary = await call('get_client_summary', { clientId })
      const feed = await call('get_activity_feed', { clientId })
      // A client chosen after this one keeps the screen: its data must not be replaced.
      if (get().activeClientId !== clientId) return
      set({ activeClientSummary: summary, activityFeed: feed ?? [], isLoading: false })
    } catch (e) {
      console.error('Failed to load client data:', e)
      if (get().activeClientId !== clientId) return
      toast('Could not load client details', 'warning')
      set({ isLoading: false })
    }
  },

  fetchClientSummary: async (clientId) => {
    set({ isLoading: true })
    try {
      const summary = await call('get_client_summary', { clientId })
      if (stillActive(clientId)) set({ activeClientSummary: summary })
    } catch (e) {
      console.error('Failed to read client summary:', e)
    } finally {
      set({ isLoading: false })
    }
  },

  fetchActivityFeed: async (clientId) => {
    set({ isLoading: true })
    try {
      const feed = await call('get_activity_feed', { clientId })
      if (stillActive(clientId)) set({ activityFeed: feed ?? [] })
    } catch (e) {
      console.error('Failed to read activity feed:', e)
    } finally {
      set({ isLoading: false })
    }
  },
}))

export interface IntelligenceStoreState {
  /** Insights by the client they were read for; the empty id holds the insights of all clients. */
  insightsByClient: Record<string, Loadable<Insight[]>>
  activeReport: ProductReport | null
  isLoadingReport: boolean
  compareData: CompareRow[] | null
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
  activeReport: null,
  isLoadingReport: false,
  compareData: null,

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
    set({ activeReport: null, isLoadingReport: true })
    try {
      const report = await call('get_product_report', { clientId, product, domain: domain ?? null })
      if (ticket === reportTicket && stillActive(clientId)) set({ activeReport: report })
    } catch (e) {
      console.error('No cached report for product:', product, e)
    } finally {
      if (ticket === reportTicket) set({ isLoadingReport: false })
    }
  },

  compareClients: async (metric) => {
    try {
      const rows = await call('compare_clients', { metric })
      set({ compareData: Array.isArray(rows) ? rows : [] })
    } catch (e) {
      console.error('Compare clients failed:', e)
      set({ compareData: [] })
    }
  },

  clearReport: () => {
    ++reportTicket
    set({ activeReport: null, isLoadingReport: false })
  },
}))

export interface ProductActionStoreState {
  actions: ProductAction[]
  isLoading: boolean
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
  actions: [],
  isLoading: false,
  executingId: null,

  fetchActions: async () => {
    set({ isLoading: true })
    try {
      const actions = await call('get_product_actions')
      set({ actions: actions ?? [], isLoading: false })
    } catch {
      // Deliberately quiet: without the actions list the product page simply offers no actions.
      set({ isLoading: false })
    }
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

  getActionsForProduct: (product) => get().actions.filter((a) => a.product === product),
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
  const catalog = ClientStore((s) => s.activeClientSummary?.client?.product_catalog)
  const products = ClientStore((s) => s.activeClientSummary?.client?.products)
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
  const clients = ClientStore((s) => s.clients)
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
  ClientStore.setState({ clients: [], activeClientId: null, activeClientSummary: null, activityFeed: [], isLoading: false })
  IntelligenceStore.setState({ insightsByClient: {}, activeReport: null, isLoadingReport: false, compareData: null })
  ProductActionStore.setState({ actions: [], isLoading: false, executingId: null })
})
