import { act, fireEvent, render, screen, within } from '@testing-library/react'
import { MemoryRouter, Route, Routes, useLocation } from 'react-router'
import { beforeEach, describe, expect, it, vi } from 'vitest'
import { resetAccountData } from '../account/accountReset'
import { AuthStore } from '../account/authStore'
import { SLOW_SYNC_MS, SyncStore } from '../account/syncStore'
import { ApprovalStore } from '../chat/approvalStore'
import { ChatStore } from '../chat/chatStore'
import { ToastStore } from '../frame/toasts'
import { fakeBackend, settle, type FakeBackend } from '../test/fakeBackend'
import { VoiceStore } from '../voice/voiceStore'
import { ClientStore } from './clientStore'
import { DashboardPage } from './DashboardPage'
import { ProductPage } from './ProductPage'
import { ClientsPage } from './ClientsPage'
import { ReportsPage } from './ReportsPage'
import { LeadsPage } from './LeadsPage'
import { IntelligencePage } from './IntelligencePage'
import { NO_CLIENTS_TEXT } from './StaleDataNote'
import { ReportView, sectionKind } from './ReportView'
import type { Client, ClientSummaryReply, ProductCatalogItem, ProductReport, ReportSection } from '../frame/businessRecords'

const item = (slug: string, subscribed = true): ProductCatalogItem => ({
  slug,
  name: slug,
  description: `About ${slug}`,
  color: '#3B82F6',
  pricing_url: '/pricing',
  subscribed,
  tier_level: 1,
  tier_name: 'Growth',
})
const clientWith = (id: string, catalog: ProductCatalogItem[]): Client => ({
  id,
  name: `Client ${id}`,
  domain: `${id}.example`,
  plan: 'Pro',
  products: catalog.map((c) => c.slug),
  status: 'healthy',
  sites_by_product: {},
  product_catalog: catalog,
})

let backend: FakeBackend
let where = ''
function Where() {
  where = useLocation().pathname
  return null
}
const draw = (path: string, element: React.ReactNode, route = path) =>
  render(
    <MemoryRouter initialEntries={[path]}>
      <Where />
      <Routes>
        <Route path={route} element={element} />
        <Route path="*" element={null} />
      </Routes>
    </MemoryRouter>,
  )

beforeEach(() => {
  backend = fakeBackend().on('set_sync_mode', null).on('set_active_client', null).on('get_activity_feed', []).on('get_insights', []).on('get_product_actions', [])
  resetAccountData()
  ToastStore.setState({ toasts: [] })
  vi.spyOn(console, 'error').mockImplementation(() => {})
})

describe('dashboard', () => {
  function account(catalog: ProductCatalogItem[], alerts = 0, secondPeriod = '30d'): ClientSummaryReply {
    const c = clientWith('c1', catalog)
    backend.on('get_clients', [c, clientWith('c2', [])])
    const summary: ClientSummaryReply = {
      client: c,
      metrics: [
        { label: 'Visits', value: '1,200', change: -3.5, period: '30d', product: catalog[0]?.slug ?? '' },
        { label: 'Leads', value: '7', change: null, period: secondPeriod, product: catalog[0]?.slug ?? '' },
      ],
      alerts: Array.from({ length: alerts }, (_, i) => ({ severity: i ? 'warning' : 'critical', message: `alert ${i}`, product: 'seo', timestamp: '' })),
    }
    backend.on('get_client_summary', summary)
    return summary
  }

  it('greets without a first name, makes the first client active and counts alerts "9+"', async () => {
    AuthStore.setState({ session: { status: 'ready', data: { authenticated: true, base_url: '', user: { id: 'u', email: 'x@y.z', first_name: '', last_name: '', client_name: '', client_id: '' } } } })
    account([item('seo')], 12)
    draw('/dashboard', <DashboardPage />)
    await act(() => settle(10))
    expect(screen.getByText("Welcome back, there. Here's what's happening across your products.")).toBeTruthy()
    expect(backend.callsOf('set_sync_mode')).toEqual([{ mode: 'active' }])
    expect(backend.callsOf('set_active_client')).toEqual([{ clientId: 'c1' }])
    expect(backend.callsOf('get_insights')).toContainEqual({ clientId: 'c1' })
    expect(screen.getByTestId('alert-badge').textContent).toBe('9+')
    fireEvent.click(screen.getByRole('button', { name: 'Alerts 9+' }))
    expect(within(screen.getByTestId('alerts-list')).getByText('12 active')).toBeTruthy()
    expect(screen.getAllByTestId('alert-row')).toHaveLength(12)
    fireEvent.click(screen.getByTestId('alerts-backdrop'))
    expect(screen.queryByTestId('alerts-list')).toBeNull()
    expect(screen.getByTestId('initials').textContent).toBe('U')
  })

  it.each([
    [2, 2, '30d', 'Leads: 7 '],
    // a second figure of another period than the heading's says its own
    [4, 3, '7d', 'Leads (Last 7 days): 7 '],
  ])('%i subscribed products give %i product cards', async (n, cards, secondPeriod, secondText) => {
    account(['seo', 'pipewise', 'morphic', 'storefront'].slice(0, n).map((s) => item(s)), 0, secondPeriod)
    draw('/dashboard', <DashboardPage />)
    await act(() => settle(10))
    expect(screen.getAllByTestId('product-card')).toHaveLength(cards)
    const first = screen.getAllByTestId('product-card')[0]
    expect(within(first).getByTestId('metric-value').textContent).toBe('1,200')
    expect(within(first).getByTestId('metric-change').textContent).toBe('↓ 3.5%')
    expect(within(first).getByTestId('second-metric').textContent).toBe(secondText)
    // No figures to draw a curve from: nothing drawn as if it were data.
    expect(screen.queryByTestId('sparkline')).toBeNull()
    fireEvent.click(within(first).getByText('View details'))
    expect(where).toBe('/product/seo')
  })

  it('a product without metrics shows its name and "--"; queued actions list five of seven', async () => {
    account([item('seo'), item('morphic')])
    const now = Date.now()
    ApprovalStore.setState({
      pending: Array.from({ length: 7 }, (_, i) => ({
        id: `a${i}`,
        conversationId: 'c',
        callId: `k${i}`,
        toolName: 't',
        serverId: '',
        input: {},
        description: `action ${i}`,
        category: (i === 0 ? 'weird' : 'data') as never,
        status: 'pending' as const,
        createdAt: new Date(now - (i === 0 ? 90 : 3 * 24 * 60) * 60_000).toISOString(),
      })),
    })
    draw('/dashboard', <DashboardPage />)
    await act(() => settle(10))
    const morphic = screen.getAllByTestId('product-card')[1]
    expect(within(morphic).getAllByText('morphic').length).toBe(2)
    expect(within(morphic).getByTestId('metric-value').textContent).toBe('--')
    expect(screen.getByTestId('queued-count').textContent).toBe('7')
    const rows = screen.getAllByTestId('queued-action')
    expect(rows).toHaveLength(5)
    expect(rows[0].textContent).toContain('1h ago')
    expect(rows[1].textContent).toContain('3d ago')
  })

  it('a blank command sends nothing; a quick prompt goes to the chat; no listening switch without speech', async () => {
    account([])
    backend.on('get_clients', [])
    const send = vi.fn(async () => {})
    ChatStore.setState({ sendMessage: send })
    VoiceStore.setState({ platformAvailable: false })
    draw('/dashboard', <DashboardPage />)
    await act(() => settle(5))
    expect(screen.getByText('No active products yet')).toBeTruthy()
    fireEvent.change(screen.getByLabelText('Ask ORLO'), { target: { value: '   ' } })
    fireEvent.keyDown(screen.getByLabelText('Ask ORLO'), { key: 'Enter' })
    expect(send).not.toHaveBeenCalled()
    expect(where).toBe('/dashboard')
    expect(screen.queryByText('Listening mode')).toBeNull()
    expect(screen.getByLabelText('Voice')).toBeTruthy()
    fireEvent.click(screen.getByText('Check lead quality'))
    expect(send).toHaveBeenCalledWith('Check lead quality')
    expect(where).toBe('/')
  })

  it('reads the last sync as a relative time, and after a failed one the last that worked beside the failure', async () => {
    account([])
    SyncStore.setState({ lastSync: { status: 'ready', data: new Date(Date.now() - 90 * 60_000).toISOString() } })
    draw('/dashboard', <DashboardPage />)
    await act(() => settle(5))
    expect(screen.getByTestId('synced').textContent).toBe('Synced 1h ago')
    expect(screen.queryByTestId('sync-failed')).toBeNull()
    act(() => SyncStore.setState({ syncError: 'Client sync failed: down' }))
    expect(screen.getByTestId('synced').textContent).toBe('Last good sync 1h ago')
    expect(screen.getByTestId('sync-failed').textContent).toBe('Sync failed: Client sync failed: down')
    // A long failure is said whole, wrapped, never cut with an ellipsis.
    const long = 'Client sync failed: Request failed (500 Internal Server Error): the service is down for maintenance until 14:00'
    act(() => SyncStore.setState({ syncError: long }))
    expect(screen.getByTestId('sync-failed').textContent).toBe(`Sync failed: ${long}`)
    expect(screen.getByTestId('sync-failed').className).not.toMatch(/truncate|max-w/)
  })
})

describe('product page', () => {
  const subscribed = clientWith('c1', [item('seo'), item('storefront', false)])
  beforeEach(() => {
    ClientStore.setState({
      activeClientId: 'c1',
      summary: { status: 'ready', data: { client: subscribed, metrics: [{ label: 'Visits', value: '10', change: 0, period: 'today', product: 'seo' }], alerts: [] } },
    })
  })

  it('refreshes the product, fetches again on its product-updated event only, and runs an action', async () => {
    let n = 0
    backend
      .on('sync_product', null)
      .on('get_product_report', () => ({ product: 'seo', product_label: 'SEO', report_type: 'monthly', generated_at: '', sections: [{ title: 'Summary', content_type: 'text', data: `v${++n}`, tier_required: null, locked: false }], tier_level: 1, tier_name: '' }))
      .on('get_product_actions', [
        { id: 's:seo_audit', product: 'seo', label: 'Audit', description: 'Run an audit', server_id: 's', tool_name: 'seo_audit', requires_input: false, input_schema: null },
        { id: 's:seo_post', product: 'seo', label: 'Post', description: '', server_id: 's', tool_name: 'seo_post', requires_input: true, input_schema: { properties: { channel: { description: 'Where' } }, required: ['channel'] } },
        { id: 's:x', product: 'other', label: 'Elsewhere', description: '', server_id: 's', tool_name: 'x', requires_input: false, input_schema: null },
      ])
      .on('mcp_call_tool', () => new Promise((r) => setTimeout(() => r({ content: [], is_error: false }), 20)))
    const view = draw('/product/seo', <ProductPage />, '/product/:slug')
    await act(() => settle(10))
    expect(backend.callsOf('sync_product')).toEqual([{ clientId: 'c1', product: 'seo' }])
    expect(screen.getByText('v1')).toBeTruthy()
    expect(screen.getByTestId('metric-change').textContent).toBe('0%')
    await act(async () => {
      backend.emit('product-updated', { product: 'other', client_id: 'c1', timestamp: '' })
      backend.emit('product-updated', { product: 'seo', client_id: 'zzz', timestamp: '' })
      await settle(10)
    })
    expect(backend.callsOf('get_product_report')).toHaveLength(2)
    expect(screen.getByText('v2')).toBeTruthy()
    expect(screen.getAllByTestId('action-button').map((b) => b.textContent)).toEqual(['Audit', 'Post'])

    fireEvent.click(screen.getByText('Audit'))
    expect(screen.getByText('Running...')).toBeTruthy()
    fireEvent.click(screen.getByText('Running...'))
    expect(backend.callsOf('mcp_call_tool')).toHaveLength(1)
    await act(() => new Promise((r) => setTimeout(r, 40)))

    fireEvent.click(screen.getByText('Post'))
    const panel = screen.getByTestId('action-panel')
    expect(panel.textContent).toContain('Channel *')
    fireEvent.click(within(panel).getByText('Run'))
    expect(backend.callsOf('mcp_call_tool')[1]).toEqual({ serverId: 's', toolName: 'seo_post', argumentsJson: '{}' })
    await act(() => new Promise((r) => setTimeout(r, 40)))

    view.unmount()
    expect(backend.listening('product-updated')).toBe(0)
  })

  it('opened first, it reads the client itself and shows no plan text before it knows', async () => {
    resetAccountData()
    let answer: (s: ClientSummaryReply) => void = () => {}
    backend
      .on('get_clients', [subscribed])
      .on('get_client_summary', () => new Promise<ClientSummaryReply>((r) => (answer = r)))
      .on('sync_product', null)
      .on('get_product_report', () => new Promise(() => {}))
    draw('/product/seo', <ProductPage />, '/product/:slug')
    await act(() => settle(5))
    expect(screen.getByTestId('product-state').textContent).toBe('Loading product...')
    expect(screen.queryByText('This product is not included in your current plan.')).toBeNull()
    await act(async () => {
      answer({ client: subscribed, metrics: [], alerts: [] })
      await settle(5)
    })
    expect(screen.queryByTestId('product-state')).toBeNull()
    expect(screen.queryByTestId('not-subscribed')).toBeNull()
    expect(backend.callsOf('sync_product')).toEqual([{ clientId: 'c1', product: 'seo' }])
  })

  it('an unsubscribed product invites to its plans and calls nothing', async () => {
    draw('/product/storefront', <ProductPage />, '/product/:slug')
    await act(() => settle(5))
    expect(screen.getByTestId('not-subscribed').textContent).toContain('About storefront')
    expect(screen.getByText('Learn more about plans →').getAttribute('href')).toBe('https://vantel.ca/pricing')
    expect(backend.calls.filter((c) => c.cmd !== 'set_sync_mode')).toEqual([])
  })
})

describe('a read that fails', () => {
  const c = clientWith('c1', [item('seo')])
  const withClient = () => backend.on('get_clients', [c]).on('get_client_summary', { client: c, metrics: [], alerts: [] })
  it.each([
    ['the clients page', '/clients', <ClientsPage />, () => backend.on('get_clients', () => Promise.reject('disk full')).on('compare_clients', []), 'Could not load client data: disk full', 'No clients yet'],
    ['the clients comparison', '/clients', <ClientsPage />, () => withClient().on('compare_clients', () => Promise.reject('HTTP 500')), 'Could not compare the clients: HTTP 500', 'No comparison data available'],
    ['the dashboard', '/dashboard', <DashboardPage />, () => backend.on('get_clients', () => Promise.reject('disk full')), 'Could not load client data: disk full', 'No active products yet'],
    ['the leads page', '/leads', <LeadsPage />, () => withClient().on('get_leads', () => Promise.reject('locked')), 'Could not read the leads: locked', 'No leads yet'],
    ['the reports page', '/reports', <ReportsPage />, () => withClient().on('get_activity_feed', () => Promise.reject('locked')), 'Could not read the activity feed: locked', null],
    ['a product page', '/product/seo', <ProductPage />, () => withClient().on('get_product_report', () => Promise.reject("No report cached for product 'seo'")), "No report cached for product 'seo'", 'Loading report...'],
  ])('%s shows why, not an empty state or a spinner', async (_, path, element, setUp, error, absent) => {
    setUp()
    draw(path, element, path.startsWith('/product') ? '/product/:slug' : path)
    await act(() => settle(10))
    expect(screen.getAllByTestId('load-error').map((e) => e.firstChild?.textContent)).toContain(error)
    if (absent) expect(screen.queryByText(absent)).toBeNull()
  })

  it('a refused report says the service\'s words, its status and answer behind Details', async () => {
    const body = '{"detail":"Rate limit exceeded"}'
    withClient().on('get_product_report', () => Promise.reject(`The service refused the request: Rate limit exceeded (details: 429 Too Many Requests: ${body})`))
    draw('/product/seo', <ProductPage />, '/product/:slug')
    await act(() => settle(10))
    const shown = screen.getByTestId('load-error')
    expect(screen.getByText('The service refused the request: Rate limit exceeded')).toBeTruthy()
    expect(screen.getByTestId('error-details').hidden).toBe(true)
    fireEvent.click(within(shown).getByRole('button', { name: 'Details' }))
    expect(screen.getByTestId('error-details').textContent).toBe(`429 Too Many Requests: ${body}`)
    expect(within(shown).getByRole('button', { name: 'Try again' })).toBeTruthy()
  })
})

describe('a sync that failed with nothing in the cache', () => {
  const c = clientWith('c1', [])
  const summary = { client: c, metrics: [], alerts: [] }
  it.each([
    ['the clients page', '/clients', <ClientsPage />, () => backend.on('get_clients', []).on('compare_clients', []), ['No clients yet', 'No cross-client insights available yet', 'No comparison data available']],
    ['the dashboard', '/dashboard', <DashboardPage />, () => backend.on('get_clients', [c]).on('get_client_summary', summary), ['No active products yet']],
    ['the leads page', '/leads', <LeadsPage />, () => backend.on('get_clients', [c]).on('get_client_summary', summary).on('get_leads', { leads: [], stats: null }), ['No leads yet']],
    ['the reports page', '/reports', <ReportsPage />, () => backend.on('get_clients', [c]).on('get_client_summary', summary), ['All clear — no active alerts']],
  ])('%s says the sync failed, with a retry, and that the retry runs, not an empty account', async (_, path, element, setUp, empties) => {
    setUp()
    let fail!: (why: string) => void
    backend.on('sync_now', () => new Promise<null>((_, reject) => (fail = reject)))
    SyncStore.setState({ syncError: 'Client sync failed: 500 Internal Server Error' })
    draw(path, element)
    await act(() => settle(10))
    const shown = () => empties.filter((text) => screen.queryByText(text) !== null)
    const failure = screen.getByTestId('sync-failure')
    expect(failure.textContent).toContain('Sync failed: Client sync failed: 500 Internal Server Error')
    expect(shown()).toEqual([])
    await act(async () => {
      fireEvent.click(within(failure).getByRole('button', { name: 'Try again' }))
      await settle(5)
    })
    expect(backend.callsOf('sync_now')).toHaveLength(1)
    expect([screen.queryByTestId('sync-running') !== null, shown()]).toEqual([true, []])
    await act(async () => {
      fail('500 Internal Server Error')
      await settle(5)
    })
    expect([screen.queryByTestId('sync-failure') !== null, shown()]).toEqual([true, []])
    SyncStore.setState({ syncError: null })
  })
})

describe('cached figures after a sync that failed, following one that worked', () => {
  const c = clientWith('c1', [item('seo')])
  const summary = { client: c, metrics: [{ label: 'Visits', value: '1,200', change: 2, period: '30d', product: 'seo' }], alerts: [] }
  const pages: [string, string, React.ReactNode, string?][] = [
    ['the clients page', '/clients', <ClientsPage />],
    ['the leads page', '/leads', <LeadsPage />],
    ['the reports page', '/reports', <ReportsPage />],
    ['the intelligence page', '/intelligence', <IntelligencePage />],
    ['the product page', '/product/seo', <ProductPage />, '/product/:slug'],
  ]
  beforeEach(() => {
    backend
      .on('get_clients', [c])
      .on('get_client_summary', summary)
      .on('compare_clients', [])
      .on('get_leads', { leads: [], stats: null })
      .on('get_product_report', { product: 'seo', product_label: 'SEO', report_type: 'monthly', generated_at: '', sections: [], tier_level: 1, tier_name: '' })
      .on('sync_product', null)
    ClientStore.setState({ activeClientId: 'c1' })
  })

  it.each(pages)('%s says where its figures stand that they are the last good sync’s, when that was, with a retry', async (_, path, element, route) => {
    const lastGood = new Date(Date.now() - 2 * 3600_000).toISOString()
    backend.on('sync_now', () => new Promise(() => {}))
    SyncStore.setState({ lastSync: { status: 'ready', data: lastGood }, syncError: '429 Too Many Requests' })
    draw(path, element, route)
    await act(() => settle(10))
    const note = screen.getByTestId('stale-note')
    expect(note.textContent).toMatch(/^These figures are from the last good sync \(2h ago, .+\)\. The latest sync failed: 429 Too Many Requests/)
    // Above the figures, not under them.
    const main = screen.getByRole('heading', { level: 1 })
    expect(main.compareDocumentPosition(note) & Node.DOCUMENT_POSITION_FOLLOWING).toBeTruthy()
    await act(async () => {
      fireEvent.click(within(note).getByRole('button', { name: 'Sync again' }))
      await settle(5)
    })
    expect(backend.callsOf('sync_now')).toHaveLength(1)
    // While the retry runs, the page no longer says the last sync failed.
    expect(screen.queryByTestId('stale-note')).toBeNull()
    SyncStore.setState({ isSyncing: false, syncError: null })
  })

  it.each(pages)('%s says nothing of the sync after one that worked', async (_, path, element, route) => {
    SyncStore.setState({ lastSync: { status: 'ready', data: new Date().toISOString() }, syncError: null })
    draw(path, element, route)
    await act(() => settle(10))
    expect(screen.queryByTestId('stale-note')).toBeNull()
  })

  it.each([
    ['the intelligence page', '/intelligence', <IntelligencePage />, undefined],
    ['the product page', '/product/seo', <ProductPage />, '/product/:slug'],
  ])('%s tells an account without clients that it has none, not to sync', async (_, path, element, route) => {
    backend.on('get_clients', [])
    ClientStore.setState({ activeClientId: null })
    draw(path, element, route)
    await act(() => settle(10))
    expect(screen.getByText(NO_CLIENTS_TEXT)).toBeTruthy()
    expect(screen.queryByText(/Try syncing/)).toBeNull()
  })
})

describe('a sync that takes a while', () => {
  it('says which part it is on once it has run a few seconds, and nothing more once it ended', async () => {
    vi.useFakeTimers()
    try {
      const c = clientWith('c1', [])
      backend.on('get_clients', [c]).on('get_client_summary', { client: c, metrics: [], alerts: [] }).on('get_leads', { leads: [], stats: null })
      let done!: () => void
      backend.on('sync_now', () => new Promise<null>((resolve) => (done = () => resolve(null))))
      const stop = SyncStore.getState().startListening(() => {})
      draw('/leads', <LeadsPage />)
      await act(() => vi.advanceTimersByTimeAsync(10))
      await act(async () => {
        void SyncStore.getState().syncNow()
        await vi.advanceTimersByTimeAsync(10)
        backend.emit('sync-progress', { step: 'reports', done: 7, total: 15 })
        await vi.advanceTimersByTimeAsync(SLOW_SYNC_MS - 100)
      })
      // A quick sync is only "Syncing…".
      expect(screen.queryByTestId('sync-progress')).toBeNull()
      await act(() => vi.advanceTimersByTimeAsync(200))
      expect(screen.getByTestId('sync-progress').textContent).toBe('Reading product reports (8 of 15)')
      await act(async () => {
        backend.emit('sync-progress', { step: 'leads', done: 14, total: 15 })
        await vi.advanceTimersByTimeAsync(10)
      })
      expect(screen.getByTestId('sync-progress').textContent).toBe('Reading leads (15 of 15)')
      await act(async () => {
        done()
        await vi.advanceTimersByTimeAsync(10)
      })
      expect([screen.queryByTestId('sync-progress'), SyncStore.getState().progress]).toEqual([null, null])
      stop()
    } finally {
      vi.useRealTimers()
    }
  })
})

describe('reports and clients', () => {
  it('with no client the reports page shows its empty cards and asks only for the clients', async () => {
    backend.on('get_clients', [])
    draw('/reports', <ReportsPage />)
    await act(() => settle(5))
    expect(screen.getByText('No metrics available. Sync data to populate.')).toBeTruthy()
    expect(screen.getByText('All clear — no active alerts')).toBeTruthy()
    expect(screen.getByText('No activity recorded yet')).toBeTruthy()
    expect(backend.calls.map((c) => c.cmd)).toEqual(['get_clients'])
  })

  it('a product chip narrows the lists but not the tiles; a product with only insights gets a chip', async () => {
    const c = clientWith('c1', [item('seo'), item('pipewise')])
    backend.on('get_clients', [c]).on('get_client_summary', {
      client: c,
      metrics: [
        { label: 'Small', value: '1', change: 5, period: 'd', product: 'seo' },
        { label: 'Big', value: '2', change: -12, period: 'd', product: 'pipewise' },
      ],
      alerts: [{ severity: 'odd', message: 'odd one', product: 'seo', timestamp: '' }, { severity: 'info', message: 'info one', product: 'seo', timestamp: '' }],
    })
    backend.on('get_insights', [{ id: 'i', category: 'action', title: 'Only insight', description: '', product: 'morphic', impact: 'high', suggested_action: null }])
    ClientStore.setState({ activeClientId: 'c1' })
    draw('/reports', <ReportsPage />)
    await act(() => settle(10))
    expect(screen.getAllByTestId('metric-row').map((r) => r.firstChild?.textContent)).toEqual(['Big', 'Small'])
    expect(screen.getAllByTestId('change-bar').map((b) => (b as HTMLElement).style.width)).toEqual(['100%', `${(5 / 12) * 100}%`])
    expect(screen.getAllByTestId('alert-row').map((r) => r.textContent)).toEqual([expect.stringMatching(/^INFOinfo one/), expect.stringMatching(/^INFOodd one/)])
    const tiles = () => screen.getAllByTestId('tile-value').map((t) => t.textContent)
    const before = tiles()
    expect(within(screen.getByTestId('product-chips')).getByText('Morphic')).toBeTruthy()
    fireEvent.click(within(screen.getByTestId('product-chips')).getByText('pipewise'))
    expect(screen.getAllByTestId('metric-row')).toHaveLength(1)
    expect(screen.queryAllByTestId('alert-row')).toHaveLength(0)
    expect(tiles()).toEqual(before)
  })

  it('only the active client card shows metrics; a change of 0 reads "—0%", a null change nothing', async () => {
    const a = clientWith('a', [item('seo')])
    backend.on('get_clients', [a, { ...clientWith('b', []), products: ['seo'] }]).on('compare_clients', [])
    ClientStore.setState({
      activeClientId: 'a',
      summary: {
        status: 'ready',
        data: {
          client: a,
          metrics: [
            { label: 'Flat', value: '1', change: 0, period: '', product: 'seo' },
            { label: 'None', value: '2', change: null, period: '', product: 'seo' },
          ],
          alerts: [],
        },
      },
    })
    draw('/clients', <ClientsPage />)
    await act(() => settle(5))
    const cards = screen.getAllByTestId('client-card')
    expect(cards.map((c) => within(c).getByTestId('product-count').textContent)).toEqual(['1 product', '1 product'])
    expect(within(cards[0]).getAllByTestId('metric-change').map((m) => m.textContent)).toEqual(['—0%'])
    expect(within(cards[1]).queryByText('Flat')).toBeNull()
    expect(screen.getByText('No comparison data available')).toBeTruthy()
    fireEvent.click(cards[1])
    expect(where).toBe('/dashboard')
    expect(ClientStore.getState().activeClientId).toBe('b')
  })
})

describe('report view', () => {
  const section = (content_type: string, data: unknown, over: Partial<ReportSection> = {}): ReportSection => ({
    title: content_type,
    content_type,
    data,
    tier_required: null,
    locked: false,
    ...over,
  })
  const report = (sections: ReportSection[], extra: Partial<ProductReport> = {}): ProductReport => ({
    product: 'seo',
    product_label: 'SEO',
    report_type: 'monthly',
    generated_at: '2025-01-31T09:00:00Z',
    sections,
    tier_level: 1,
    tier_name: '',
    ...extra,
  })

  it.each([
    [section('stat', { visitors: 120, bounce_rate: 0.4 }), 'tiles'],
    [section('kpi_grid', { kpis: [] }), 'figures'],
    [section('x', { stages: [] }), 'funnel'],
    [section('x', { chart_type: 'bar' }), 'bars'],
    [section('x', [1, 2]), 'jsonList'],
    [section('table', null), 'none'],
    [section('text', ''), 'none'],
    [section('text', 0), 'text'],
    [section('x', 0), 'plain'],
    [section('x', false), 'plain'],
  ])('%j is drawn as %s', (s, kind) => expect(sectionKind(s)).toBe(kind))

  it('draws tables, tiles, funnels, lists, 0 and false as values, and locked sections', () => {
    render(
      <ReportView
        pricingUrl="javascript:alert(1)"
        report={report([
          section('table', { headers: ['page_views', 'bounce_rate'], rows: [{ page_views: 10, bounce_rate: 0.5, other: 1 }, ['a', 'b']] }),
          section('stat', { visitors: 120, bounce_rate: 0.4 }),
          section('funnel', { stages: [{ stage: 'Visit', count: 10 }, { name: 'Buy', count: 5 }] }),
          section('list', { items: [{ severity: 'high', message: 'Slow page', page: '/home', change: '+20%' }, 'plain item'] }),
          section('x', 0, { title: 'Zero' }),
          section('x', false, { title: 'False' }),
          section('text', null, { title: 'Empty' }),
          section('text', { text: 'hidden' }, { title: 'Pro only', locked: true, tier_required: 'Pro' }),
        ])}
      />,
    )
    expect(screen.getByText('Page Views')).toBeTruthy()
    expect(screen.getByText('Bounce Rate')).toBeTruthy()
    expect(screen.getAllByTestId('report-table-row')[0].textContent).toBe('100.5')
    expect(screen.getAllByTestId('report-tile').map((t) => t.textContent)).toEqual(['visitors120', 'bounce rate0.4'])
    expect(screen.getAllByTestId('report-stage')[1].textContent).toContain('5 (50%)')
    const high = screen.getAllByTestId('report-list-item')[0]
    expect(high.textContent).toBe('highSlow page/home+20%')
    expect((high.firstChild as HTMLElement).style.background).toBe('rgb(194, 65, 12)')
    const titles = screen.getAllByTestId('report-section').map((s) => s.textContent)
    expect(titles).toContain('Zero0')
    expect(titles).toContain('Falsefalse')
    expect(titles).toContain('EmptyNo data available')
    expect(screen.getByTestId('locked-section').textContent).toContain('hidden')
    // A hostile plan link gives no link at all.
    expect(screen.queryByText('Upgrade')).toBeNull()
  })

  it('a report whose sections are all locked shows its head and the locked cards with an upgrade link', () => {
    render(<ReportView pricingUrl="/plans" report={report([section('text', 'x', { locked: true }), section('table', {}, { locked: true })])} />)
    expect(screen.queryAllByTestId('report-section')).toHaveLength(0)
    expect(screen.getAllByTestId('locked-section')).toHaveLength(2)
    expect(screen.getAllByText('Upgrade')[0].getAttribute('href')).toBe('https://vantel.ca/plans')
  })
})
