// The administration console through the real program built as an administration build (the
// test entry point's `admin_build` override), its calls going through the real back end to the
// admin API and intelligence fakes; and an ordinary build, whose sidebar has no console links
// while the console's addresses still open their pages.
import assert from 'node:assert/strict'
import { after, before, describe, it } from 'node:test'
import { adminApi, intelligenceService } from './fakes-admin.mjs'
import { assertAccessible, screenshot, skipReason, walkTabsByKeyboard } from './harness.mjs'
import { signedInSession } from './session.mjs'

const skip = skipReason()

const HOSTILE = '<img src=x onerror="window.__pwned=1">'

const REPORTS = {
  'intelligence.executive_dashboard': {
    mrr: 48200,
    active_clients: 31,
    client_trend: 2,
    open_tickets: 4,
    commits_7d: 57,
    churn_risk: { critical_count: 1, at_risk_mrr: 900, high_risk_count: 3 },
    overdue_invoices: { count: 2, total: 1800 },
    container_health: { healthy: 9, running: 10 },
    mrr_trend: [
      { month: 'Jan', mrr: 40000 },
      { month: 'Feb', mrr: 44000 },
      { month: 'Mar', mrr: 48200 },
    ],
    action_items: [`Call ${HOSTILE} about renewal`],
    top_at_risk: [{ name: 'Beta <i>Co</i>', mrr: 450 }],
  },
  'intelligence.revenue': {
    current_mrr: 12500,
    arr: 150000,
    arpu: 250,
    churn_rate_30d: 2.44,
    active_subscribers: 50,
    plan_breakdown: [
      { plan: 'Pro', mrr: 7500 },
      { plan: 'Starter', mrr: 5000 },
    ],
    monthly_trend: [{ month: 'Jan', new_subscriptions: 5, churned: 2, net: 3 }],
  },
  'intelligence.churn_risk': {
    subscribers: [
      { name: 'Acme', risk_level: 'critical', churn_risk: 90 },
      { name: 'Bolt', risk_level: 'high', churn_risk: 60 },
      { name: 'Cask', risk_level: 'high', churn_risk: 55 },
      { name: HOSTILE, risk_level: 'low', churn_risk: 10 },
    ],
    generated_at: '2026-05-01T10:30:00Z',
  },
  'intelligence.morning_briefing': {},
}

/** Polls `check` (5 s at most) and fails with `what` when it never holds. */
async function until(check, what) {
  for (let i = 0; i < 200 && !check(); i++) await new Promise((r) => setTimeout(r, 25))
  assert.ok(check(), what)
}

const SIZES = [
  [1280, 800],
  [900, 600],
]

async function shotsOf(page, name) {
  for (const [w, h] of SIZES) {
    await page.setViewportSize({ width: w, height: h })
    await screenshot(page, `${name}-${w}x${h}`)
    await assertAccessible(page, `${name} at ${w}×${h}`)
  }
  await page.setViewportSize({ width: 1280, height: 800 })
}

describe('administration console', { skip: skip ?? false }, () => {
  let session
  let page
  let intel
  let api

  const shots = (name) => shotsOf(page, name)
  const nav = (label) => page.getByRole('navigation', { name: 'Admin' }).getByRole('button', { name: label, exact: true })
  const tile = (label) =>
    page
      .getByTestId('stat-tile')
      .filter({ has: page.getByText(label, { exact: true }) })
      .locator('div')
      .nth(1)

  before(async () => {
    intel = await intelligenceService(REPORTS)
    api = adminApi({
      tools: [
        { name: 'reindex', description: `Rebuild the search INDEX ${HOSTILE}`, category: 'search', risk_level: 'local_write', requires_approval: true, parameters: { properties: { scope: { description: 'Which index' } } } },
        { name: 'explode', description: 'Always fails', category: 'ops', risk_level: 'destructive' },
      ],
      conversations: [
        { id: 'conv-1-abcdef', title: '<b>Quarterly</b> review', model: 'qwen3:8b', message_count: 2, summary: 'Talked about the quarter', updated_at: new Date(Date.now() - 3 * 3600_000).toISOString() },
        { id: 'conv-2-untitled', message_count: 0, created_at: new Date(Date.now() - 120_000).toISOString() },
      ],
      details: {
        'conv-1-abcdef': {
          id: 'conv-1-abcdef',
          messages: [
            { role: 'user', content: `Hello ${HOSTILE}`, timestamp: '2026-05-01T10:30:00Z' },
            { role: 'assistant', content: 'Line one\nLine two' },
          ],
        },
      },
    })
    session = await signedInSession({
      overrides: { admin_build: true, admin_intelligence_origin: intel.origin, admin_check_timeout: 500 },
      routes: api.routes,
    })
    page = session.page
    await nav('Analytics').waitFor()
  })

  after(async () => {
    await session?.close()
    await intel?.close()
  })

  it('analytics: each tab loads its report once, draws its figures, and shows failures', async () => {
    await nav('Analytics').click()
    await page.getByRole('heading', { name: 'Analytics' }).waitFor()
    await tile('MRR').filter({ hasText: '$48.2k' }).waitFor()
    assert.deepEqual(intel.requests, ['/orlo/tools/intelligence.executive_dashboard/execute'])
    assert.equal(await tile('Containers').textContent(), '9/10')
    await page.getByText('Beta <i>Co</i>').waitFor()
    await page.getByText(`Call ${HOSTILE} about renewal`).waitFor()
    await shots('admin-analytics-executive')

    await page.getByRole('tab', { name: 'Revenue' }).click()
    await tile('ARR').filter({ hasText: '$150.0k' }).waitFor()
    assert.equal(await tile('ARPU').textContent(), '$250')
    assert.equal(await tile('Churn (30d)').textContent(), '2.4%')
    await page.locator('.recharts-pie-label-text', { hasText: 'Pro 60%' }).waitFor()
    await page.locator('.recharts-pie-label-text', { hasText: 'Starter 40%' }).waitFor()
    await shots('admin-analytics-revenue')

    await page.getByRole('tab', { name: 'Churn Risk' }).click()
    await tile('High Risk').filter({ hasText: '2' }).waitFor()
    assert.deepEqual(
      await Promise.all(['Critical', 'Medium Risk', 'Low Risk'].map((l) => tile(l).textContent())),
      ['1', '0', '1'],
    )
    for (const label of ['Critical: 1', 'High: 2', 'Low: 1'])
      await page.locator('.recharts-pie-label-text', { hasText: label }).waitFor()
    // The generic table shows the hostile name as text.
    await page.getByTestId('table-card').getByText(HOSTILE).waitFor()
    await shots('admin-analytics-churn')

    // Back to a loaded tab: no new request. An empty report leaves the tab unloaded.
    await page.getByRole('tab', { name: 'Executive' }).click()
    await page.getByRole('tab', { name: 'Briefing' }).click()
    await page.getByText('Select a tab to load data').waitFor()
    await shots('admin-analytics-empty')
    assert.equal(intel.requests.length, 4)

    // A failed refresh shows its error over the last good figures, and claims no refresh.
    intel.failing.add('intelligence.churn_risk')
    await page.getByRole('tab', { name: 'Churn Risk' }).click()
    await page.getByRole('button', { name: 'Refresh', exact: true }).click()
    await page.getByTestId('load-error').filter({ hasText: 'The admin service refused the request' }).waitFor()
    assert.equal(await tile('High Risk').textContent(), '2')
    assert.equal(await page.getByText(/^Refreshed /).count(), 0)
    await shots('admin-analytics-failed')
    // The status line behind Details, not in the words.
    const failedRead = page.getByTestId('load-error').filter({ hasText: 'The admin service refused the request' })
    assert.doesNotMatch(await failedRead.innerText(), /\d{3} /)
    await failedRead.getByRole('button', { name: 'Details' }).click()
    assert.match(await failedRead.getByTestId('error-details').innerText(), /^\d{3} [A-Z]/)
    await shots('admin-analytics-failed-details')

    // The same on a tab without the generic layout: never zeros shown as figures.
    intel.failing.add('intelligence.executive_dashboard')
    await page.getByRole('tab', { name: 'Executive' }).click()
    await page.getByRole('button', { name: 'Refresh', exact: true }).click()
    await page.getByTestId('load-error').filter({ hasText: 'The admin service refused the request' }).waitFor()
    assert.equal(await tile('MRR').textContent(), '$48.2k')

    // A tab whose first read fails shows only its error.
    intel.failing.add('intelligence.growth_accounting')
    await page.getByRole('tab', { name: 'Growth' }).click()
    await page.getByTestId('load-error').filter({ hasText: 'The admin service refused the request' }).waitFor()
    assert.equal(await page.getByTestId('stat-tile').count(), 0)
    await shots('admin-analytics-first-read-failed')
    intel.failing.clear()
    await page.getByRole('button', { name: 'Try again' }).click()
    await tile('Current MRR').waitFor()
    assert.equal(await page.getByTestId('load-error').count(), 0)
    assert.equal(await page.evaluate(() => window.__pwned), undefined)
  })

  it('analytics: the report tabs work from the keyboard alone', async () => {
    await nav('Analytics').click()
    const names = await walkTabsByKeyboard(page, 'Reports')
    assert.deepEqual([names[0], names[1], names.at(-1)], ['Executive', 'Briefing', 'Benchmarks'])
    await page.getByRole('tabpanel', { name: 'Executive' }).getByTestId('analytics-content').waitFor()
    await shots('admin-analytics-keyboard')
  })

  it('tools: each visit reads the registry from the service, as does Refresh; runs show answers and errors', async () => {
    const toolLists = () => api.requests.filter((r) => r === 'GET /tools/').length
    await nav('Tools').click()
    const tools = page.getByTestId('tool')
    await tools.first().waitFor()
    assert.equal(toolLists(), 1)
    assert.equal(await page.getByTestId('admin-subtitle').textContent(), '2 tools registered across 2 categories')
    await page.getByText(`Rebuild the search INDEX ${HOSTILE}`).waitFor()

    await nav('Analytics').click()
    await page.getByRole('heading', { name: 'Analytics' }).waitFor()
    await nav('Tools').click()
    await tools.first().waitFor()
    await page.getByTestId('admin-subtitle').filter({ hasText: '2 tools registered' }).waitFor()
    assert.equal(toolLists(), 2, 'the second visit reads again')
    await page.getByRole('button', { name: 'Refresh' }).click()
    await until(() => toolLists() === 3, 'Refresh reads again')

    await page.getByPlaceholder('Search tools...').fill('index')
    assert.equal(await tools.count(), 1)
    await tools.getByRole('button', { name: /reindex/ }).click()
    await page.getByPlaceholder('Which index').fill('all')
    await page.getByRole('button', { name: 'Run' }).click()
    await page.getByTestId('tool-result').filter({ hasText: '"scope": "all"' }).waitFor()
    await shots('admin-tools')
    await page.getByPlaceholder('Search tools...').fill('')
    await tools.getByRole('button', { name: /explode/ }).click()
    await page.getByRole('button', { name: 'Run' }).click()
    await page.getByTestId('tool-result').filter({ hasText: 'The admin service refused the request' }).waitFor()
    await shots('admin-tools-failed')
  })

  it('memory: empty, added, searched, and a delete that waits for the service', async () => {
    await nav('Memory').click()
    await page.getByText('No memories found').waitFor()
    await shots('admin-memory-empty')

    for (const [text, category] of [
      ['Prefers short answers', 'Preference'],
      [`Office is in Lyon ${HOSTILE}`, 'Fact'],
    ]) {
      await page.getByRole('button', { name: '+ Add Memory' }).click()
      await page.getByPlaceholder('Memory content...').fill(text)
      await page.getByTestId('memory-form').getByRole('button', { name: category }).click()
      await page.getByTestId('memory-form').getByRole('button', { name: 'Save' }).click()
      await page.getByTestId('memory').filter({ hasText: text }).waitFor()
    }
    await page.getByPlaceholder('Search memories...').fill('lyon')
    await page.getByPlaceholder('Search memories...').press('Enter')
    await page.getByText('87% relevant').waitFor()
    assert.equal(await page.getByTestId('memory').count(), 1)
    await page.getByRole('button', { name: 'Clear' }).click()
    await page.getByTestId('memory').nth(1).waitFor()

    // Refused, then accepted: the card leaves only once the service says yes.
    const card = page.getByTestId('memory').filter({ hasText: 'Prefers short answers' })
    const id = api.memories.find((m) => m.content === 'Prefers short answers').id
    let answer = api.hold('DELETE', `/memory/${id}/`)
    await card.hover()
    await card.getByRole('button', { name: 'Delete memory' }).click()
    await card.getByRole('alertdialog').waitFor()
    await shots('admin-memory')
    await card.getByRole('button', { name: 'Delete', exact: true }).click()
    ;(await answer)(500)
    answer = api.hold('DELETE', `/memory/${id}/`)
    await card.getByRole('button', { name: 'Delete memory' }).click()
    await card.getByRole('button', { name: 'Delete', exact: true }).click()
    const release = await answer
    assert.equal(await card.count(), 1, 'still listed while the service has not answered')
    release(204)
    await card.waitFor({ state: 'detached' })
    assert.equal(await page.evaluate(() => window.__pwned), undefined)
  })

  it('conversations: titles, messages as text, and confirmed deletes', async () => {
    await nav('History').click()
    const rows = page.getByTestId('conversation')
    await rows.first().waitFor()
    await rows.getByText('<b>Quarterly</b> review').waitFor()
    await rows.getByText('Conversation conv-2-u').waitFor()
    assert.match(await rows.first().textContent(), /3h ago/)
    await rows.first().getByRole('button', { name: /Quarterly/ }).click()
    await page.getByTestId('conversation-message').filter({ hasText: `Hello ${HOSTILE}` }).waitFor()
    await shots('admin-conversations')
    await rows.nth(1).getByRole('button', { name: /Conversation conv-2-u/ }).click()
    await page.getByText('No messages').waitFor()

    for (const row of [rows.nth(1), rows.first()]) {
      await row.getByRole('button', { name: 'Delete conversation' }).click()
      await row.getByRole('button', { name: 'Delete', exact: true }).click()
      await page.getByTestId('admin-subtitle').filter({ hasText: /^[01] conversations$/ }).first().waitFor()
    }
    await page.getByText('No conversations found').waitFor()
    await shots('admin-conversations-empty')
    assert.deepEqual(
      api.requests.filter((r) => r.startsWith('DELETE /conversations/')),
      ['DELETE /conversations/conv-2-untitled/', 'DELETE /conversations/conv-1-abcdef/'],
    )
  })

  it('status: every service probed, panels shown or failing', async () => {
    await nav('Status').click()
    await page.getByTestId('admin-subtitle').filter({ hasText: '0 / 11 services online' }).waitFor()
    await page.locator('[data-testid="service"]', { hasText: 'offline' }).nth(10).waitFor()
    const panels = page.getByTestId('system-panel')
    await panels.filter({ hasText: 'Redis Info' }).getByTestId('load-error').filter({ hasText: 'The admin service refused the request' }).waitFor()
    await panels.filter({ hasText: 'Docker Containers' }).filter({ hasText: '"ran": "docker.list_containers"' }).waitFor()
    await shots('admin-status')
  })

  it('a service failing after a good read: each visit reads again, and the kept list is said to be the last one read', async () => {
    const pages = [
      ['Tools', 'Could not read the tool registry: Admin tools sync failed: The admin service refused the request', 'tools registered'],
      ['Memory', 'Could not read the memories: Admin memory sync failed: The admin service refused the request', 'memories stored'],
      ['History', 'Could not read the conversations: Admin conversations sync failed: The admin service refused the request', 'conversations'],
    ]
    for (const [label, , count] of pages) {
      await nav(label).click()
      await page.getByTestId('admin-subtitle').filter({ hasText: new RegExp(`^\\d+ ${count}`) }).waitFor()
    }
    api.refusing = 503
    try {
      for (const [label, error, count] of pages) {
        const before = api.requests.length
        await nav(label).click()
        await page.getByTestId('load-error').filter({ hasText: error }).waitFor()
        assert.ok(api.requests.length > before, `${label}: the visit asked the service`)
        assert.match(await page.getByTestId('admin-subtitle').textContent(), new RegExp(`^\\d+ ${count}.*, as last read: reading again failed$`))
        await shots(`admin-reread-failed-${label.toLowerCase()}`)
      }
      // Back on Tools, whose Refresh reads again: once the service answers, the failure goes.
      await nav('Tools').click()
      await page.getByTestId('load-error').waitFor()
      api.refusing = 0
      await page.getByRole('button', { name: 'Refresh' }).click()
      await page.getByTestId('admin-subtitle').filter({ hasText: /^2 tools registered across 2 categories$/ }).waitFor()
      assert.equal(await page.getByTestId('load-error').count(), 0)
    } finally {
      api.refusing = 0
    }
  })
})

// A second program (about 10 s): an admin service that answers 500 to everything.
describe('an admin service that refuses', { skip: skip ?? false }, () => {
  let session
  let page
  let intel
  const api = adminApi({ tools: [{ name: 'reindex', category: 'search' }, { name: 'vacuum', category: 'db' }] })
  const nav = (label) => page.getByRole('navigation', { name: 'Admin' }).getByRole('button', { name: label, exact: true })
  before(async () => {
    intel = await intelligenceService()
    session = await signedInSession({
      overrides: { admin_build: true, admin_intelligence_origin: intel.origin, admin_check_timeout: 500 },
      routes: api.routes,
    })
    page = session.page
    api.refusing = 500
  })
  after(async () => {
    await session?.close()
    await intel?.close()
  })

  it('shows each page\'s read as failed with a retry, never as zeros, and the data once the service answers', async () => {
    const pages = [
      ['Tools', 'Could not read the tool registry: Admin tools sync failed'],
      ['Memory', 'Could not read the memories: Admin memory sync failed'],
      ['History', 'Could not read the conversations: Admin conversations sync failed'],
    ]
    for (const [label, error] of pages) {
      await nav(label).click()
      const failure = page.getByTestId('load-error').filter({ hasText: error })
      await failure.waitFor()
      assert.match(await failure.innerText(), /The admin service refused the request\s*Details/)
      assert.doesNotMatch(await failure.innerText(), /500 Internal Server Error/)
      await failure.getByRole('button', { name: 'Try again' }).waitFor()
      assert.equal(await page.getByTestId('admin-subtitle').textContent(), 'Not read')
      assert.equal(await page.getByText(/^No (memories|conversations) found$/).count(), 0)
      await shotsOf(page, `admin-refused-${label.toLowerCase()}`)
    }
    // Still on History: once the service answers, "Try again" reads the list.
    api.refusing = 0
    await page.getByRole('button', { name: 'Try again' }).click()
    await page.getByText('No conversations found').waitFor()
    assert.equal(await page.getByTestId('admin-subtitle').textContent(), '0 conversations')
    api.refusing = 500
    await nav('Status').click()
    const redis = page.getByTestId('system-panel').filter({ hasText: 'Redis Info' })
    await redis.getByTestId('load-error').filter({ hasText: 'Could not read this panel: The admin service refused the request' }).waitFor()
    await shotsOf(page, 'admin-refused-status')

    api.refusing = 0
    await page.getByTestId('system-panel').filter({ hasText: 'Git Status' }).getByRole('button', { name: 'Try again' }).click()
    await page.getByTestId('system-panel').filter({ hasText: '"ran": "git.status"' }).waitFor()
    // A new visit reads again, and this time the sync fills the list.
    await nav('Tools').click()
    await page.getByTestId('tool').first().waitFor()
    assert.equal(await page.getByTestId('admin-subtitle').textContent(), '2 tools registered across 2 categories')
    assert.deepEqual(session.pageErrors, [])
  })
})

// A second program (about 10 s): the same pages in an ordinary build.
describe('ordinary build', { skip: skip ?? false }, () => {
  let session
  const api = adminApi()
  before(async () => {
    session = await signedInSession({ routes: api.routes })
  })
  after(async () => {
    await session?.close()
  })

  it('has no console links, yet a direct address opens the page and shows why it has no data', async () => {
    const page = session.page
    await page.goto(`${session.backEnd.origin}/admin/analytics?token=${session.backEnd.token}`)
    await page.getByRole('heading', { name: 'Analytics' }).waitFor()
    assert.equal(new URL(page.url()).pathname, '/admin/analytics')
    assert.equal(await page.getByRole('navigation', { name: 'Admin' }).count(), 0)
    // Nothing answers at the intelligence service's address: the tab says so.
    await page.getByTestId('load-error').filter({ hasText: 'The admin service did not answer' }).waitFor()
    assert.equal(await page.getByTestId('stat-tile').count(), 0)
    for (const [w, h] of SIZES) {
      await page.setViewportSize({ width: w, height: h })
      await screenshot(page, `admin-analytics-ordinary-build-${w}x${h}`)
      await assertAccessible(page, `the analytics of an ordinary build at ${w}×${h}`)
    }
    assert.deepEqual(session.pageErrors, [])
  })
})
