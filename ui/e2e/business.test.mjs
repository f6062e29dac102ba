// The business pages through the real program: the web-service fake serves a business account,
// a real full sync fills the real cache, and the pages read it back. One signed-in session walks
// the account through failing (500), empty and filled, with screenshots of every page in each
// state and while it loads, then checks figures, client choice, leads, the product page and
// its actions against a real product tool server, and hostile texts.
import assert from 'node:assert/strict'
import { after, before, describe, it } from 'node:test'
import { businessAccount, businessRoutes, clientId, FAKES_BUSINESS_PATH, HOSTILE } from './fakes-business.mjs'
import { assertAccessible, screenshot, skipReason, walkTabsByKeyboard } from './harness.mjs'
import { ipc, signedInSession } from './session.mjs'

const skip = skipReason()

const PAGES = [
  ['dashboard', '/dashboard'],
  ['clients', '/clients'],
  ['leads', '/leads'],
  ['reports', '/reports'],
  ['intelligence', '/intelligence'],
  ['product', '/product/seo'],
]

describe('business pages', { skip: skip ?? false }, () => {
  const account = businessAccount(3)
  account.mode = 'fail'
  let session
  let page
  const ipcCalls = []

  before(async () => {
    session = await signedInSession({ routes: businessRoutes(account) })
    page = session.page
    page.on('request', (r) => {
      const m = /\/ipc\/([a-z_]+)$/.exec(new URL(r.url()).pathname)
      if (m) ipcCalls.push({ cmd: m[1], args: r.postDataJSON?.() ?? null })
    })
  })

  after(async () => {
    await session?.close()
  })

  // In-page navigation: a reload would lose the launch token.
  async function go(path) {
    await page.evaluate((p) => {
      window.history.pushState(null, '', p)
      window.dispatchEvent(new PopStateEvent('popstate'))
    }, path)
  }

  async function shots(name) {
    await screenshot(page, `${name}-1280x800`)
    await assertAccessible(page, `${name} at 1280×800`)
    await page.setViewportSize({ width: 900, height: 600 })
    await screenshot(page, `${name}-900x600`)
    await assertAccessible(page, `${name} at 900×600`)
    await page.setViewportSize({ width: 1280, height: 800 })
  }

  async function syncAndWait() {
    await go('/dashboard')
    const before = ipcCalls.filter((c) => c.cmd === 'get_clients').length
    await page.getByRole('button', { name: 'Sync now' }).click()
    // The root reloads the clients once the sync has completed.
    await page.waitForFunction(() => !document.querySelector('button[aria-label="Sync now"]')?.disabled)
    await waitFor(() => ipcCalls.filter((c) => c.cmd === 'get_clients').length > before)
  }

  // Holds the page's calls of `cmd` until the returned function is called.
  async function hold(cmd) {
    let open
    const gate = new Promise((r) => (open = r))
    await page.route(`**/ipc/${cmd}`, async (route) => {
      await gate
      await route.continue().catch(() => {})
    })
    return open
  }

  async function waitFor(check, ms = 10_000) {
    const end = Date.now() + ms
    while (!check()) {
      if (Date.now() > end) throw new Error('condition not met in time')
      await new Promise((r) => setTimeout(r, 25))
    }
  }

  it('draws the pages while the client list loads', async () => {
    await page.setViewportSize({ width: 1280, height: 800 })
    const open = await hold('get_clients')
    await go('/clients')
    await page.getByTestId('placeholder').first().waitFor()
    await shots('business-clients-loading')
    await go('/reports')
    await page.getByTestId('reports-loading').waitFor()
    await shots('business-reports-loading')
    await go('/dashboard')
    await page.getByTestId('no-products').getByTestId('placeholder').first().waitFor()
    await shots('business-dashboard-loading')
    open()
    await page.unrouteAll({ behavior: 'wait' })
    // The sync after sign-in failed (the service answers 500): the dashboard says so, with a
    // retry, rather than showing an empty account.
    await page.getByTestId('sync-failure').getByRole('button', { name: 'Try again' }).waitFor()
    assert.equal(await page.getByText('No active products yet').count(), 0)
  })

  it('draws every page while the service answers 500, and says the sync failed', async () => {
    await page.getByRole('button', { name: 'Sync now' }).click()
    await page.getByText(/^Sync failed: /).first().waitFor()
    await shots('business-dashboard-failed')
    for (const [name, path] of PAGES.slice(1)) {
      await go(path)
      await page.getByTestId(`${name}-page`).waitFor()
      await shots(`business-${name}-failed`)
    }
    await go('/clients')
    await page.getByTestId('sync-failure').getByText(/^Your data could not be read from Vantel: /).waitFor()
    assert.equal(await page.getByText('No clients yet').count(), 0)
    await shots('business-clients-sync-failed')
  })

  it('draws every page with an empty account', async () => {
    account.mode = 'empty'
    await syncAndWait()
    await page.getByText('No active products yet').waitFor()
    await page.getByText('Browse products →').waitFor()
    await shots('business-dashboard-empty')
    for (const [name, path] of PAGES.slice(1)) {
      await go(path)
      await page.getByTestId(`${name}-page`).waitFor()
      await shots(`business-${name}-empty`)
    }

    // With no client to file it under, a lead is refused in words, and the form keeps it.
    await go('/leads')
    await page.getByRole('button', { name: '+ Add Lead' }).click()
    await page.getByLabel('Full Name *').fill('Nobody')
    await page.getByRole('button', { name: 'Add Lead', exact: true }).click()
    await page.getByText('Could not add the lead: No client to add the lead to: choose a client first').waitFor()
    assert.equal(await page.getByLabel('Full Name *').inputValue(), 'Nobody')
    assert.equal(await page.getByTestId('lead-row').count(), 0)
    await shots('business-leads-no-client')
    await page.getByRole('button', { name: 'Cancel' }).click()
  })

  it('shows the seeded figures on the dashboard, reports, leads and clients', async () => {
    account.mode = 'ok'
    await syncAndWait()
    const first = account.clients[0]
    const cards = page.getByTestId('product-card')
    await cards.first().waitFor()
    assert.equal(await cards.count(), 3)
    const seo = page.locator('[data-testid="product-card"][data-product="seo"]')
    assert.equal(await seo.getByTestId('metric-value').textContent(), first.metrics[0].value)
    assert.equal(await seo.getByTestId('metric-change').first().textContent(), '↑ 4.5%')
    assert.equal(await page.getByTestId('alert-badge').textContent(), String(first.alerts.length))
    await page.getByRole('button', { name: 'Alerts' }).click()
    await page.getByTestId('alerts-list').getByText(`${first.alerts.length} active`).waitFor()
    await shots('business-dashboard-alerts')
    await page.getByTestId('alerts-backdrop').click()
    await shots('business-dashboard-data')

    await go('/reports')
    await page.getByTestId('metric-row').first().waitFor()
    const tile = (label) => page.locator(`[data-testid="tile"][data-label="${label}"] [data-testid="tile-value"]`).textContent()
    assert.equal(await tile('Total Metrics'), String(first.metrics.length))
    assert.equal(await tile('Critical Alerts'), '1')
    assert.equal(await tile('Warnings'), '1')
    assert.equal(await tile('Recent Activity'), String(account.activity.length))
    assert.equal(await page.getByTestId('metric-row').count(), first.metrics.length)
    await shots('business-reports-data')

    await go('/leads')
    await page.getByTestId('lead-row').first().waitFor()
    const leadTile = (label) => page.locator(`[data-testid="tile-value"][data-label="${label}"]`).textContent()
    assert.equal(await leadTile('Total Leads'), String(first.leads.length))
    assert.equal(await leadTile('New'), '4')
    assert.equal(await leadTile('Qualified'), '2')
    assert.equal(await leadTile('Won'), '1')
    assert.equal(await leadTile('Pipeline Value'), '$7,003.5')
    assert.equal(await page.getByTestId('lead-row').count(), first.leads.length)
    await page.getByTestId('lead-filters').getByRole('button', { name: 'Qualified', exact: true }).click()
    assert.equal(await page.getByTestId('lead-row').count(), 2)
    await page.getByTestId('lead-filters').getByRole('button', { name: 'All', exact: true }).click()
    await shots('business-leads-data')
    // At 900×600 the table fits its card: no column runs past the edge.
    await page.setViewportSize({ width: 900, height: 600 })
    const fit = await page.getByTestId('leads-table').evaluate((card) => {
      const table = card.querySelector('table')
      const date = [...table.querySelectorAll('th')].at(-1).getBoundingClientRect()
      return { scrolls: table.parentElement.scrollWidth > table.parentElement.clientWidth, past: date.right - card.getBoundingClientRect().right }
    })
    await page.setViewportSize({ width: 1280, height: 800 })
    assert.deepEqual(fit.scrolls, false, `the table runs ${fit.past} px past its card at 900×600`)

    await go('/clients')
    await page.getByTestId('client-card').first().waitFor()
    assert.equal(await page.getByTestId('client-card').count(), account.clients.length)
    assert.equal(await page.getByTestId('product-count').first().textContent(), '3 products')
    await page.getByTestId('compare-row').first().waitFor()
    assert.deepEqual(await page.getByTestId('compare-value').allTextContents(), ['10', '20', '30'])
    const widths = await page.getByTestId('compare-bar').evaluateAll((els) => els.map((e) => e.style.width))
    assert.equal(widths[2], '100%')
    await shots('business-clients-data')

    await go('/intelligence')
    await page.getByTestId('report-view').waitFor()
    await shots('business-intelligence-data')
    await page.getByRole('tab', { name: 'Storefront' }).click()
    await page.getByTestId('feature-card').getByText('Revenue analytics').waitFor()
    // The hostile plan link of this product is not drawn as a link.
    assert.equal(await page.getByText('View Plans & Pricing').count(), 0)
    await shots('business-intelligence-locked')

    // The product tabs from the keyboard alone, locked ones among them; the first one's report back in its panel.
    const products = await walkTabsByKeyboard(page, 'Products')
    assert.ok(products.includes('Storefront'), `${products}`)
    await page.getByRole('tabpanel', { name: products[0] }).getByTestId('report-view').waitFor()
    await shots('business-intelligence-keyboard')
  })

  it('a sync that fails after the data loaded keeps the last good time beside its failure, the service\'s words behind Details', async () => {
    await go('/dashboard')
    await page.getByTestId('synced').filter({ hasText: /^Synced / }).waitFor()
    account.mode = 'fail'
    try {
      await page.getByRole('button', { name: 'Sync now' }).click()
      const failed = page.getByTestId('sync-failed')
      await failed.waitFor()
      // Our words; the service's status, its words and its answer only behind Details.
      assert.match(await failed.innerText(), /^Sync failed: the service refused the request\s*Details$/)
      assert.match(await page.getByTestId('synced').textContent(), /^Last good sync /)
      const detail = failed.getByTestId('error-details')
      assert.equal(await detail.isVisible(), false)
      await page.getByTestId('product-card').first().waitFor()
      await shots('business-dashboard-sync-failed-after-data')
      const toggle = failed.getByRole('button', { name: 'Details' })
      await toggle.focus()
      await page.keyboard.press('Enter')
      assert.equal(await toggle.getAttribute('aria-expanded'), 'true')
      assert.match(await detail.innerText(), /^Client sync failed: The service refused the request \(500 Internal Server Error\): Internal server error\n\{"detail": ?"Internal server error"\}$/)
      await shots('business-dashboard-sync-failed-details')
      await page.keyboard.press('Space')
      assert.equal(await detail.isVisible(), false)
    } finally {
      account.mode = 'ok'
    }
    await syncAndWait()
    await page.getByTestId('sync-failed').waitFor({ state: 'detached' })
    assert.match(await page.getByTestId('synced').textContent(), /^Synced /)
  })

  it('after a refused sync, each page with cached figures says where they stand that they are the last good sync\'s', async () => {
    account.mode = 'limit'
    try {
      await go('/dashboard')
      await page.getByRole('button', { name: 'Sync now' }).click()
      await page.getByTestId('sync-failed').waitFor()
      // One sync refused, one toast.
      await page.waitForFunction(() => !document.querySelector('button[aria-label="Sync now"]')?.disabled)
      assert.equal(await page.getByTestId('toast').filter({ hasText: /^Sync failed: the service refused the requestDetails.*429/ }).count(), 1)
      for (const [name, path] of [
        ['clients', '/clients'],
        ['leads', '/leads'],
        ['reports', '/reports'],
        ['intelligence', '/intelligence'],
        ['product', '/product/seo'],
      ]) {
        await go(path)
        const note = page.getByTestId('stale-note')
        await note.waitFor()
        assert.match(await note.textContent(), /^These figures are from the last good sync \(.+\)\. The latest sync failed: the service refused the requestDetails.*429 Too Many Requests.*Request was throttled\./)
        // Where the figures start: in the first screen, under the page's title.
        const box = await note.boundingBox()
        assert.ok(box && box.y + box.height < 800, `${name}: the note is in view`)
        await shots(`business-${name}-stale-after-failed-sync`)
      }
    } finally {
      account.mode = 'ok'
    }
    await page.getByTestId('stale-note').getByRole('button', { name: 'Sync again' }).click()
    await page.getByTestId('stale-note').waitFor({ state: 'detached' })
    await syncAndWait()
    assert.equal(await page.getByTestId('stale-note').count(), 0)
  })

  it('a slow sync says which part it is on', async () => {
    account.delayMs = 1000
    try {
      await go('/dashboard')
      await page.getByRole('button', { name: 'Sync now' }).click()
      const progress = page.getByTestId('sync-progress')
      await progress.waitFor({ timeout: 15_000 })
      assert.match(await progress.textContent(), /^Reading (client summaries|the activity feed|insights|product reports|leads) \(\d+ of \d+\)$/)
      await shots('business-dashboard-slow-sync')
    } finally {
      account.delayMs = 0
    }
    await page.waitForFunction(() => !document.querySelector('button[aria-label="Sync now"]')?.disabled, null, { timeout: 30_000 })
    assert.equal(await page.getByTestId('sync-progress').count(), 0)
  })

  it('draws the pages while their data loads', async () => {
    const release = [await hold('get_leads'), await hold('get_product_report')]
    await go('/leads')
    await page.getByTestId('leads-table').getByRole('status').waitFor()
    await shots('business-leads-loading')
    await go('/intelligence')
    await page.getByTestId('placeholder').first().waitFor()
    await shots('business-intelligence-loading')
    await go('/product/seo')
    await page.getByText('Loading report...').waitFor()
    await shots('business-product-loading')
    for (const open of release) open()
    await page.unrouteAll({ behavior: 'wait' })
    await page.getByTestId('report-view').waitFor()
  })

  it('choosing a client makes it active everywhere and opens the dashboard', async () => {
    const second = account.clients[2]
    await go('/clients')
    await page.getByTestId('client-card').nth(2).click()
    await page.waitForURL('**/dashboard')
    await page.getByTestId('alert-badge').waitFor()
    await page.getByRole('button', { name: 'Alerts' }).click()
    await page.getByTestId('alerts-list').getByText(`${second.client.id} is down`, { exact: false }).waitFor()
    await page.getByTestId('alerts-backdrop').click()
    assert.equal(
      await page.locator('[data-testid="product-card"][data-product="seo"] [data-testid="metric-value"]').textContent(),
      second.metrics[0].value,
    )
    await go('/clients')
    await page.locator('[data-testid="client-card"][data-active="true"]').getByText(second.client.name).waitFor()
    await go('/leads')
    await page.getByText(`Lead 0 of ${second.client.id}`).waitFor()
    assert.equal(await page.getByText(`of ${clientId(0)}`, { exact: false }).count(), 0)
    const setCalls = ipcCalls.filter((c) => c.cmd === 'set_active_client').map((c) => c.args?.clientId)
    assert.equal(setCalls.at(-1), second.client.id)
  })

  it('a lead added on the Leads page shows at once and is still under the active client after the next sync', async () => {
    const active = account.clients[2].client.id
    await go('/leads')
    await page.getByRole('button', { name: '+ Add Lead' }).click()
    await shots('business-leads-form')
    const add = page.getByRole('button', { name: 'Add Lead', exact: true })
    await page.getByLabel('Full Name *').fill('   ')
    assert.equal(await add.isDisabled(), true)
    await page.getByLabel('Full Name *').fill('Grace Hopper')
    await page.getByLabel('Company').fill('navy')
    await page.getByLabel('Estimated Value ($)').fill('12.5')
    await add.click()
    await page.getByText('Grace Hopper').waitFor()
    await page.getByLabel('Search leads').fill('NAVY')
    assert.equal(await page.getByTestId('lead-row').count(), 1)
    // The status menu offers all six statuses, the lead's own included.
    const row = page.getByTestId('lead-row').filter({ hasText: 'Grace Hopper' })
    const pill = row.getByTestId('status-pill')
    await pill.click()
    assert.deepEqual(await page.getByRole('menuitemradio').allTextContents(), ['New', 'Contacted', 'Qualified', 'Proposal', 'Won', 'Lost'])
    assert.equal(await page.getByRole('menuitemradio', { checked: true }).textContent(), 'New')
    await shots('business-leads-status-menu')
    // From the keyboard: the focus is in the menu, the arrows move it, Escape closes it back to the pill.
    const focused = () => page.evaluate(() => document.activeElement?.textContent)
    assert.equal(await focused(), 'New')
    await page.keyboard.press('ArrowDown')
    assert.equal(await focused(), 'Contacted')
    await page.keyboard.press('ArrowUp')
    await page.keyboard.press('ArrowUp')
    assert.equal(await focused(), 'Lost')
    await page.keyboard.press('Escape')
    await page.getByRole('menu').waitFor({ state: 'detached' })
    assert.equal(await pill.evaluate((el) => el === document.activeElement), true, 'the focus did not go back to the pill')
    // A press beside the menu closes it and still does what it does there.
    await pill.click()
    await page.getByLabel('Search leads').click()
    await page.getByRole('menu').waitFor({ state: 'detached' })
    assert.equal(await page.getByLabel('Search leads').evaluate((el) => el === document.activeElement), true, 'the press beside the menu was lost')
    await pill.focus()
    await page.keyboard.press('Enter')
    await page.keyboard.press('ArrowDown')
    await page.keyboard.press('Enter')
    await pill.getByText('Contacted').waitFor()
    await page.getByLabel('Search leads').fill('')

    await syncAndWait()
    const answer = await ipc(page, session.backEnd.token, 'get_leads', { clientId: active })
    const grace = answer.leads.find((l) => l.name === 'Grace Hopper')
    assert.equal(grace?.status, 'contacted', 'the lead stays with the active client, with its new status')
    assert.equal(grace?.value, 12.5)
    await go('/leads')
    await page.getByText('Grace Hopper').waitFor()
  })

  it('the product page fetches again after product-updated, and a failed action shows an error toast', async () => {
    // A real product tool server whose second action reports an error.
    const doc = JSON.parse(await ipc(page, session.backEnd.token, 'load_orlo_settings'))
    doc.mcpServers = [
      ...(doc.mcpServers ?? []).filter((s) => s.id !== 'e2e-products'),
      { id: 'e2e-products', name: 'Products', transport: 'stdio', command: process.execPath, args: [FAKES_BUSINESS_PATH, 'product-tools'], enabled: true },
    ]
    await ipc(page, session.backEnd.token, 'save_orlo_settings', { settingsJson: JSON.stringify(doc) })
    await ipc(page, session.backEnd.token, 'mcp_sync_enabled')

    const before = ipcCalls.filter((c) => c.cmd === 'get_product_report').length
    const version = account.reportVersion
    await go('/product/seo')
    // The first load and the one after the targeted refresh's product-updated event.
    await waitFor(() => ipcCalls.filter((c) => c.cmd === 'get_product_report').length >= before + 2)
    assert.ok(ipcCalls.some((c) => c.cmd === 'sync_product' && c.args?.product === 'seo'))
    await page.getByText(new RegExp(`Report version ${version + 3}\\b`)).waitFor()
    await page.getByTestId('action-button').first().waitFor()
    await shots('business-product-data')

    await page.getByRole('button', { name: 'Recrawl' }).click()
    await page.getByText('Recrawl failed: Crawler blocked by robots.txt').waitFor()
    await shots('business-product-action-error')
    await page.getByRole('button', { name: 'Audit' }).click()
    await page.getByText('Audit completed').waitFor()

    // A sync while the page is open (here one not started from the page): the Insights card
    // still holds the active client's insight only, not every client's.
    const insight = page.getByTestId('product-insight')
    await insight.first().waitFor()
    assert.equal(await insight.count(), 1)
    const reads = () => ipcCalls.filter((c) => c.cmd === 'get_insights').length
    const readsBefore = reads()
    await ipc(page, session.backEnd.token, 'sync_now')
    await waitFor(() => reads() >= readsBefore + 2)
    await page.waitForFunction(() => document.querySelectorAll('[data-testid="product-insight"]').length > 0)
    assert.equal(await insight.count(), 1)
    assert.match(await insight.first().textContent(), /^Grow c/)
    await shots('business-product-after-sync')

    await go('/product/storefront')
    await page.getByTestId('not-subscribed').waitFor()
    assert.equal(await page.getByText('Learn more about plans →').count(), 0)
    assert.equal(await page.getByText('Upgrade to Access').count(), 0)
    await shots('business-product-unsubscribed')
  })

  it('hostile texts from the service show as text and never run', async () => {
    await go('/clients')
    await page.getByTestId('client-name').first().waitFor()
    assert.equal(await page.getByTestId('client-name').first().textContent(), account.clients[0].client.name)
    await go('/reports')
    await page.getByTestId('activity-row').first().waitFor()
    await go('/intelligence')
    await page.getByTestId('report-view').waitFor()
    await go('/leads')
    await page.getByText(HOSTILE).first().waitFor()
    const found = await page.evaluate(() => ({
      pwned: window.__pwned ?? null,
      imgs: [...document.querySelectorAll('main img')].map((i) => i.getAttribute('src')),
      unsafeLinks: [...document.querySelectorAll('main a[href]')].map((a) => a.getAttribute('href')).filter((h) => !/^(\/|https:\/\/vantel\.ca\/)/.test(h)),
    }))
    assert.deepEqual(found, { pwned: null, imgs: [], unsafeLinks: [] })
    assert.deepEqual(session.pageErrors.map(String), [])
  })

  it('a product page opened directly reads what it needs and shows the product', async () => {
    await page.goto(`${session.backEnd.origin}/product/seo?token=${session.backEnd.token}`)
    await page.getByTestId('product-page').waitFor()
    await page.getByTestId('product-metric').first().waitFor()
    assert.equal(await page.getByTestId('not-subscribed').count(), 0)
    assert.equal(await page.getByText('This product is not included in your current plan.').count(), 0)
    await shots('business-product-direct')
  })
})
