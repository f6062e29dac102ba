// Benchmark (not a timed test): the Clients page with 10,000 clients and the Leads page with
// 20,000 leads, read from the real cache through the real commands. A real full sync from the
// web-service fake brings the first client and its 20,000 leads; the other 9,999 clients are
// written into the cache file with sqlite3 (a sync asks two requests per client, which takes
// minutes at this size and is benchmarked by `make bench` already). For
// each page it opens the page (the cache read and the first drawing) and takes a step (Clients:
// drawing the next rows when the list is scrolled to its end; Leads: a status filter and a
// search), several times, and prints the median and worst of each and the page's heap.
//
//   ORLO_TESTHOST=../build/orlo-desktop-testhost node bench/business-render.bench.mjs
import assert from 'node:assert/strict'
import { execFileSync } from 'node:child_process'
import { join } from 'node:path'
import { skipReason } from '../e2e/harness.mjs'
import { APP_DIR, signedInSession } from '../e2e/session.mjs'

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
  if (url.pathname === '/api/orlo/clients/') return send(res, 200, clients.slice(0, 1)), true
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
  const sql = (text) => (text.replaceAll("'", "''"))
  const values = clients
    .slice(1)
    .map(({ client: c }) => `('${sql(c.id)}','${sql(c.name)}','${sql(c.domain)}','${sql(c.plan)}','[]','${sql(c.status)}')`)
  execFileSync('sqlite3', [join(session.dataHome, APP_DIR, 'orlo_cache.db')], {
    input: `.timeout 10000\nBEGIN;\nINSERT INTO clients (id, name, domain, plan, products, status) VALUES ${values.join(',\n')};\nCOMMIT;\n`,
  })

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
        while (!ok(arg)) {
          if (performance.now() - start > 60_000) throw new Error(`not done within a minute: ${done}`)
          await new Promise((r) => setTimeout(r, 0))
        }
        await frame()
        window.__lastEnd = performance.now()
        return window.__lastEnd - start
      },
      [action, done, arg],
    )
  // Counts the answers of each command once the page has read them, so an opening is timed
  // until the fresh answer is drawn, not the list the store held before.
  await page.evaluate(() => {
    window.__answered = {}
    window.__answeredAt = {}
    const original = window.fetch
    window.fetch = async (...args) => {
      const response = await original(...args)
      const m = /\/ipc\/([a-z_]+)$/.exec(String(args[0]))
      if (m)
        response
          .clone()
          .text()
          .then(() => {
            window.__answeredAt[m[1]] = performance.now()
            setTimeout(() => (window.__answered[m[1]] = (window.__answered[m[1]] ?? 0) + 1), 0)
          })
      return response
    }
  })
  const go = `window.__before = { ...window.__answered }; history.pushState(null, '', arg); dispatchEvent(new PopStateEvent('popstate'))`
  const answered = (cmd) => `(window.__answered.${cmd} ?? 0) > (window.__before.${cmd} ?? 0)`
  const away = async () => {
    await page.evaluate(() => {
      history.pushState(null, '', '/help')
      dispatchEvent(new PopStateEvent('popstate'))
    })
    await page.getByTestId('clients-page').waitFor({ state: 'detached' }).catch(() => {})
    await page.getByTestId('leads-page').waitFor({ state: 'detached' }).catch(() => {})
  }

  // Of an opening, the part after the command's answer was in: parsing it and drawing.
  const sinceAnswer = (cmd) => page.evaluate((cmd) => window.__lastEnd - window.__answeredAt[cmd], cmd)
  const clientsDraw = []
  const leadsDraw = []
  const clientsOpen = []
  const clientsMore = []
  for (let run = 0; run < RUNS; run++) {
    await away()
    clientsOpen.push(
      await timed(go, `return ${answered('get_clients')} && document.querySelectorAll('[data-testid="client-card"]').length >= 30`, '/clients'),
    )
    clientsDraw.push(await sinceAnswer('get_clients'))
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
    leadsOpen.push(await timed(go, `return ${answered('get_leads')} && ${rows}.length > 0 && !document.querySelector('[data-testid="leads-table"] [role="status"]')`, '/leads'))
    leadsDraw.push(await sinceAnswer('get_leads'))
    leadsFilter.push(
      await timed(chip('Qualified'), `const r = ${rows}; return r.length > 0 && [...r].every((x) => x.querySelector('[data-testid="status-pill"]').textContent === 'Qualified')`, null),
    )
    await timed(chip('All'), `return [...${rows}].some((x) => x.querySelector('[data-testid="status-pill"]').textContent !== 'Qualified')`, null)
    const box = await page.getByLabel('Search leads')
    const search = `const box = document.querySelector('input[aria-label="Search leads"]'); const set = Object.getOwnPropertyDescriptor(HTMLInputElement.prototype, 'value').set; set.call(box, arg); box.dispatchEvent(new Event('input', { bubbles: true }))`
    leadsSearch.push(await timed(search, `return ${rows}.length === 1`, `lead${LEADS - 1}@`))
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
        clients_open_after_answer: stats(clientsDraw),
        clients_next_rows: stats(clientsMore),
        leads_open: stats(leadsOpen),
        leads_open_after_answer: stats(leadsDraw),
        leads_status_filter: stats(leadsFilter),
        leads_search: stats(leadsSearch),
        js_heap_used_mib: +(metric('JSHeapUsedSize') / 1048576).toFixed(1),
        dom_nodes: metric('Nodes'),
        load_average: (await import('node:os')).loadavg().map((x) => +x.toFixed(1)),
      },
      null,
      2,
    ),
  )
} finally {
  await session.close()
}
