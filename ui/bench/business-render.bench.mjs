// Benchmark (not a timed test): the Clients page with 10,000 clients and the Leads page with
// 20,000 leads, filled by a real full sync from the web-service fake into the real cache. For
// each page it opens the page (the cache read and the first drawing) and takes a step (Clients:
// drawing the next rows when the list is scrolled to its end; Leads: a status filter and a
// search), several times, and prints the median and worst of each and the page's heap.
//
//   ORLO_TESTHOST=../build/orlo-desktop-testhost node bench/business-render.bench.mjs
import assert from 'node:assert/strict'
import { skipReason } from '../e2e/harness.mjs'
import { signedInSession } from '../e2e/session.mjs'

const CLIENTS = Number(process.env.ORLO_BENCH_CLIENTS ?? 10_000)
const LEADS = Number(process.env.ORLO_BENCH_LEADS ?? 20_000)
const RUNS = Number(process.env.ORLO_BENCH_RUNS ?? 7)

const skip = skipReason()
if (skip) {
  console.log(`skipped: ${skip}`)
  process.exit(0)
}

// Only the first client has products (so the sync asks one report per product and one lead
// list); the others have a client record and nothing else to fetch.
const pad = (i) => String(i).padStart(5, '0')
const clients = Array.from({ length: CLIENTS }, (_, i) => ({
  client: {
    id: `c${pad(i)}`,
    name: `Client ${pad(i)}`,
    domain: `c${pad(i)}.example`,
    plan: i % 3 ? 'Pro' : 'Starter',
    products: i === 0 ? ['pipewise'] : [],
    status: ['healthy', 'warning', 'critical'][i % 3],
  },
}))
const STATUSES = ['new', 'contacted', 'qualified', 'proposal', 'won', 'lost']
const leads = Array.from({ length: LEADS }, (_, i) => ({
  id: `lead-${i}`,
  name: `Lead ${i}`,
  email: `lead${i}@example.com`,
  company: `Company ${i % 997}`,
  status: STATUSES[i % STATUSES.length],
  score: i % 100,
  value: (i % 50) * 100,
  created_at: `2025-0${1 + (i % 9)}-1${i % 10}T10:00:00+00:00`,
}))

const routes = (req, res, send) => {
  const url = new URL(req.path, 'http://x')
  if (req.method !== 'GET') return false
  if (url.pathname === '/api/orlo/clients/') return send(res, 200, clients), true
  if (url.pathname === '/api/orlo/clients/c00000/summary/') return send(res, 200, { ...clients[0], metrics: [], alerts: [] }), true
  if (url.pathname === '/api/orlo/leads/') return send(res, 200, { leads: url.searchParams.get('client_id') === 'c00000' ? leads : [] }), true
  if (url.pathname === '/api/orlo/sync/') return send(res, 200, { activity: [] }), true
  if (url.pathname === '/api/orlo/insights/') return send(res, 200, []), true
  return false
}

const session = await signedInSession({ routes })
const stats = (xs) => {
  const s = [...xs].sort((a, b) => a - b)
  return { median_ms: +s[Math.floor(s.length / 2)].toFixed(1), worst_ms: +s.at(-1).toFixed(1) }
}

try {
  const page = session.page
  await page.setViewportSize({ width: 1280, height: 800 })
  const t0 = Date.now()
  await page.getByRole('button', { name: 'Sync now' }).click()
  await page.getByText('Data synced successfully').waitFor({ timeout: 600_000 })
  const syncMs = Date.now() - t0

  // Runs `action` in the page and resolves with the milliseconds until `done()` holds, measured
  // after the next frame has been drawn.
  const timed = (action, done, arg) =>
    page.evaluate(
      async ([action, done, arg]) => {
        const act = new Function('arg', action)
        const ok = new Function('arg', done)
        const frame = () => new Promise((r) => requestAnimationFrame(() => r()))
        const start = performance.now()
        act(arg)
        while (!ok(arg)) await new Promise((r) => setTimeout(r, 0))
        await frame()
        return performance.now() - start
      },
      [action, done, arg],
    )
  const go = `history.pushState(null, '', arg); dispatchEvent(new PopStateEvent('popstate'))`
  const away = async () => {
    await page.evaluate(() => {
      history.pushState(null, '', '/help')
      dispatchEvent(new PopStateEvent('popstate'))
    })
    await page.getByTestId('clients-page').waitFor({ state: 'detached' }).catch(() => {})
    await page.getByTestId('leads-page').waitFor({ state: 'detached' }).catch(() => {})
  }

  const clientsOpen = []
  const clientsMore = []
  for (let run = 0; run < RUNS; run++) {
    await away()
    clientsOpen.push(
      await timed(go, `return document.querySelectorAll('[data-testid="client-card"]').length > 0 && !document.querySelector('[data-testid="placeholder"]')`, '/clients'),
    )
    const before = await page.getByTestId('client-card').count()
    clientsMore.push(
      await timed(
        `document.querySelector('[data-testid="more-marker"]').scrollIntoView()`,
        `return document.querySelectorAll('[data-testid="client-card"]').length > ${before}`,
        null,
      ),
    )
  }
  assert.equal(await page.getByTestId('client-card').first().getByTestId('client-name').textContent(), 'Client 00000')

  const leadsOpen = []
  const leadsFilter = []
  const leadsSearch = []
  const chip = (label) => `[...document.querySelectorAll('button[aria-pressed]')].find((b) => b.textContent === ${JSON.stringify(label)}).click()`
  const rows = `document.querySelectorAll('[data-testid="lead-row"]')`
  for (let run = 0; run < RUNS; run++) {
    await away()
    await page.evaluate(() => {})
    leadsOpen.push(await timed(go, `return ${rows}.length > 0`, '/leads'))
    leadsFilter.push(
      await timed(chip('Qualified'), `const r = ${rows}; return r.length > 0 && [...r].every((x) => x.querySelector('[data-testid="status-pill"]').textContent === 'Qualified')`, null),
    )
    await timed(chip('All'), `return [...${rows}].some((x) => x.querySelector('[data-testid="status-pill"]').textContent !== 'Qualified')`, null)
    const box = await page.getByLabel('Search leads')
    const search = `const box = document.querySelector('input[aria-label="Search leads"]'); const set = Object.getOwnPropertyDescriptor(HTMLInputElement.prototype, 'value').set; set.call(box, arg); box.dispatchEvent(new Event('input', { bubbles: true }))`
    leadsSearch.push(await timed(search, `return ${rows}.length === 11`, 'company 99'))
    await box.fill('')
  }
  const total = await page.locator('[data-testid="tile-value"][data-label="Total Leads"]').textContent()
  assert.equal(total, LEADS.toLocaleString('en-US'))

  const cdp = await session.browser.context.newCDPSession(page)
  await cdp.send('Performance.enable')
  await cdp.send('HeapProfiler.collectGarbage')
  const { metrics } = await cdp.send('Performance.getMetrics')
  const metric = (name) => metrics.find((m) => m.name === name)?.value ?? 0
  console.log(
    JSON.stringify(
      {
        clients: CLIENTS,
        leads: LEADS,
        runs: RUNS,
        full_sync_ms: syncMs,
        clients_open: stats(clientsOpen),
        clients_next_rows: stats(clientsMore),
        leads_open: stats(leadsOpen),
        leads_status_filter: stats(leadsFilter),
        leads_search: stats(leadsSearch),
        js_heap_used_mib: +(metric('JSHeapUsedSize') / 1048576).toFixed(1),
        dom_nodes: metric('Nodes'),
      },
      null,
      2,
    ),
  )
} finally {
  await session.close()
}
