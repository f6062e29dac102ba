// The web service's business routes for the end-to-end tests: a whole account (clients with
// their sites and catalogue, metrics, alerts, insights, leads, activity, reports and the
// client comparison) in the shapes the sync reads, switchable to an empty account or to
// answering 500. Run as `node fakes-business.mjs product-tools` it is instead a small MCP tool
// server on standard input/output with two product actions, one of which reports an error.
import { createInterface } from 'node:readline'
import { fileURLToPath } from 'node:url'

export const FAKES_BUSINESS_PATH = fileURLToPath(import.meta.url)

export const HOSTILE = '<img src=x onerror="window.__pwned=1">'

const CATALOG = [
  { slug: 'seo', name: 'Rank Reach', description: 'Search rankings', color: '#8B5CF6', pricing_url: '/pricing/seo', subscribed: true, tier_level: 2, tier_name: 'Growth' },
  { slug: 'pipewise', name: 'Pipewise', description: 'Leads', color: '#3B82F6', pricing_url: '/pricing/pipewise', subscribed: true, tier_level: 1, tier_name: 'Starter' },
  { slug: 'uptime-sentinel', name: 'Uptime Sentinel', description: 'Uptime', color: '#F59E0B', pricing_url: '/pricing/uptime', subscribed: true, tier_level: 1, tier_name: 'Starter' },
  // A hostile plan link: it must never become a link.
  { slug: 'storefront', name: 'Storefront', description: 'Shop analytics', color: '#EF4444', pricing_url: 'javascript:window.__pwned=1', subscribed: false, tier_level: 0, tier_name: '' },
  { slug: 'clickscape', name: 'Clickscape', description: 'Heatmaps', color: '#F97316', pricing_url: '//evil.example/plans', subscribed: false, tier_level: 0, tier_name: '' },
]

export const clientId = (i) => `c${i}`

/** The account's data; the tests read their expected figures from here. */
export function businessAccount(clients = 2) {
  const list = []
  for (let i = 0; i < clients; i++) {
    const id = clientId(i)
    const client = {
      id,
      // The first client's name is hostile markup; it must show as text.
      name: i === 0 ? `Acme ${HOSTILE}` : `Client ${i}`,
      domain: `${id}.example`,
      plan: 'Pro',
      products: ['seo', 'pipewise', 'uptime-sentinel'],
      status: i === 0 ? 'healthy' : 'warning',
      sites_by_product: {
        seo: [{ domain: `${id}.example`, name: `Site ${i}` }],
        pipewise: [{ domain: `${id}.example`, name: `Site ${i}` }],
        'uptime-sentinel': [{ domain: `${id}.example`, name: `Site ${i}` }],
      },
      product_catalog: CATALOG,
    }
    const metrics = [
      { label: 'Visits', value: `${1200 + i}`, change: 4.5, period: '30d', product: 'seo' },
      { label: 'Rank', value: '3', change: -2, period: '30d', product: 'seo' },
      { label: 'Leads', value: '7', change: null, period: '30d', product: 'pipewise' },
      { label: 'Uptime', value: '99.9%', change: 0, period: '30d', product: 'uptime-sentinel' },
    ]
    const alerts = [
      { severity: 'critical', message: `${id} is down ${HOSTILE}`, product: 'uptime-sentinel', timestamp: '2025-01-31T09:00:00+00:00' },
      { severity: 'warning', message: 'Rankings fell', product: 'seo', timestamp: '' },
      { severity: 'info', message: 'Report ready', product: 'seo', timestamp: '' },
    ]
    const insights = [
      { id: `ins-${id}`, category: 'opportunity', title: `Grow ${id} <script>window.__pwned=1</script>`, description: 'Why', product: 'seo', impact: 'high', suggested_action: 'Add pages' },
    ]
    const leads = Array.from({ length: 7 }, (_, l) => ({
      id: `${id}-lead-${l}`,
      name: `Lead ${l} of ${id}`,
      email: `lead${l}@example.com`,
      company: l === 0 ? HOSTILE : `Company ${l}`,
      status: l < 4 ? 'new' : l < 6 ? 'qualified' : 'won',
      score: 50 + l,
      value: 1000.5,
      created_at: `2025-01-0${l + 1}T10:00:00+00:00`,
    }))
    list.push({ client, metrics, alerts, insights, leads })
  }
  return {
    clients: list,
    globalInsights: [{ id: 'g1', category: 'warning', title: 'All clients slower', description: 'Across the board', product: 'seo', impact: 'medium', suggested_action: null }],
    activity: [0, 1, 2].map((a) => ({ id: `act-${a}`, product: 'seo', event_type: 'crawl', summary: `Crawled ${HOSTILE}`, occurred_at: `2026-01-0${a + 1}T00:00:00+00:00` })),
    compare: list.map((c, i) => ({ id: c.client.id, client_name: c.client.name, leads: (i + 1) * 10 })),
    reportVersion: 0,
    /** 'ok', 'empty', 'fail' (every business request answers 500) or 'limit' (429). */
    mode: 'ok',
    /** How long each business request waits before its answer (a slow service). */
    delayMs: 0,
  }
}

function report(product, version) {
  return {
    product,
    product_label: product === 'seo' ? 'Rank Reach' : product,
    report_type: 'monthly',
    generated_at: '2025-01-31T09:00:00+00:00',
    tier_level: 2,
    tier_name: 'Growth',
    sections: [
      { title: 'Summary', content_type: 'text', data: `Report version ${version} <img src=x onerror="window.__pwned=1">`, locked: false },
      { title: 'Traffic', content_type: 'stat', data: { visitors: 120, bounce_rate: 0, returning: false }, locked: false },
      { title: 'Top pages', content_type: 'table', data: { headers: ['page_views', 'bounce_rate'], rows: [{ page_views: 10, bounce_rate: 0.5 }] }, locked: false },
      { title: 'Funnel', content_type: 'funnel', data: { stages: [{ stage: 'Visit', count: 10 }, { stage: 'Buy', count: 5 }] }, locked: false },
      { title: 'Competitors', content_type: 'list', data: { text: 'See who outranks you' }, tier_required: 'Pro', locked: true },
    ],
  }
}

/** The routes for `fakeWebService({ routes })`, answering from `account` as it is at each request. */
export function businessRoutes(account) {
  const answer = accountAnswer(account)
  return (req, res, send) => {
    const url = new URL(req.path, 'http://x')
    if (req.method !== 'GET' || !url.pathname.startsWith('/api/orlo/')) return false
    if (url.pathname.startsWith('/api/orlo/devices/')) return false
    if (account.delayMs > 0) {
      setTimeout(() => answer(url, res, send) || send(res, 404, { detail: 'Not found.' }), account.delayMs)
      return true
    }
    return answer(url, res, send)
  }
}

function accountAnswer(account) {
  return (url, res, send) => {
    if (account.mode === 'fail') return send(res, 500, { detail: 'Internal server error' }), true
    if (account.mode === 'limit') return send(res, 429, { detail: 'Request was throttled.' }), true
    const empty = account.mode === 'empty'
    const clients = empty ? [] : account.clients
    const p = url.pathname
    let m
    if (p === '/api/orlo/clients/') return send(res, 200, clients.map((c) => ({ client: c.client }))), true
    if (p === '/api/orlo/clients/compare/') return send(res, 200, empty ? [] : account.compare), true
    if ((m = /^\/api\/orlo\/clients\/([^/]+)\/summary\/$/.exec(p))) {
      const c = clients.find((x) => x.client.id === decodeURIComponent(m[1]))
      if (!c) return send(res, 404, { detail: 'Not found.' }), true
      return send(res, 200, { client: c.client, metrics: c.metrics, alerts: c.alerts }), true
    }
    if (p === '/api/orlo/sync/') return send(res, 200, { activity: empty ? [] : account.activity }), true
    if (p === '/api/orlo/insights/') {
      const id = url.searchParams.get('client_id')
      if (!id) return send(res, 200, empty ? [] : account.globalInsights), true
      return send(res, 200, clients.find((x) => x.client.id === id)?.insights ?? []), true
    }
    if (p === '/api/orlo/leads/') {
      const c = clients.find((x) => x.client.id === url.searchParams.get('client_id'))
      return send(res, 200, { leads: c?.leads ?? [] }), true
    }
    if ((m = /^\/api\/orlo\/query\/([^/]+)\/report\/$/.exec(p))) {
      account.reportVersion += 1
      return send(res, 200, report(decodeURIComponent(m[1]), account.reportVersion)), true
    }
    return false
  }
}

// --- A product tool server (MCP over standard input/output) ---

function productTools() {
  const send = (m) => process.stdout.write(JSON.stringify(m) + '\n')
  const tools = [
    { name: 'seo_audit', description: 'Audit the site', inputSchema: { type: 'object', properties: {} } },
    { name: 'seo_recrawl', description: 'Crawl the site again', inputSchema: { type: 'object', properties: {} } },
  ]
  createInterface({ input: process.stdin }).on('line', (line) => {
    const msg = JSON.parse(line)
    if (msg.id === undefined) return
    if (msg.method === 'initialize')
      return send({ jsonrpc: '2.0', id: msg.id, result: { protocolVersion: msg.params.protocolVersion, capabilities: { tools: {} }, serverInfo: { name: 'e2e-products', version: '1' } } })
    if (msg.method === 'tools/list') return send({ jsonrpc: '2.0', id: msg.id, result: { tools } })
    if (msg.method === 'tools/call') {
      const failed = msg.params.name === 'seo_recrawl'
      return send({ jsonrpc: '2.0', id: msg.id, result: { content: [{ type: 'text', text: failed ? 'Crawler blocked by robots.txt' : 'Audit done' }], isError: failed } })
    }
    send({ jsonrpc: '2.0', id: msg.id, error: { code: -32601, message: 'Method not found' } })
  })
}

if (process.argv[1] === FAKES_BUSINESS_PATH && process.argv[2] === 'product-tools') productTools()
