// The sync after sign-in through the real program, against a web-service fake that fails or
// takes seconds to answer: with nothing read, every data page says so and shows no figure; the
// failure is said in our words with the service's behind Details; a slow first sync shows its
// progress from its start, says "Reading your data" where the pages' data will be, and each
// part's figures show as they arrive; at 320 px the figures and names wrap rather than being
// cut, and at 320×200 the voice banner's buttons are in sight and uncovered.
import assert from 'node:assert/strict'
import { mkdirSync, readFileSync, rmSync, writeFileSync } from 'node:fs'
import { join } from 'node:path'
import { after, before, describe, it } from 'node:test'
import { businessAccount, businessRoutes } from './fakes-business.mjs'
import { assertAccessible, screenshot, skipReason } from './harness.mjs'
import { APP_DIR, signedInSession } from './session.mjs'

const skip = skipReason()

const DATA_PAGES = [
  ['dashboard', '/dashboard', 'dashboard'],
  ['clients', '/clients', 'clients-page'],
  ['leads', '/leads', 'leads-page'],
  ['reports', '/reports', 'reports-page'],
  ['intelligence', '/intelligence', 'intelligence-page'],
]

// Texts that would show a figure or an empty account where nothing was read.
const FIGURES = ['Total Leads', 'Pipeline Value', 'Total Metrics', 'No metrics available', 'No insights yet', 'No leads yet', 'No active products yet', 'No clients yet']

// In-page navigation: a reload would lose the launch token.
async function go(page, path) {
  await page.evaluate((p) => {
    window.history.pushState(null, '', p)
    window.dispatchEvent(new PopStateEvent('popstate'))
  }, path)
}

/** The texts in the page's content that their box cuts (an ellipsis, or clipped sideways). */
function cutTexts() {
  const main = document.querySelector('main')
  const cut = []
  for (const el of main.querySelectorAll('*')) {
    if (![...el.childNodes].some((n) => n.nodeType === Node.TEXT_NODE && n.textContent.trim() !== '')) continue
    const style = getComputedStyle(el)
    const clips = style.textOverflow === 'ellipsis' || style.overflowX === 'hidden' || style.overflowX === 'clip'
    if (clips && el.scrollWidth > el.clientWidth + 1) cut.push(el.textContent.trim().slice(0, 40))
  }
  return cut
}

/** The voice banner's buttons that are out of sight or that something lies over, at their middle. */
function hiddenBannerButtons() {
  const banner = document.querySelector('[data-testid="voice-error"]')
  if (!banner) return ['no voice banner']
  return [...banner.querySelectorAll('button')]
    .filter((b) => {
      const r = b.getBoundingClientRect()
      const x = r.left + r.width / 2
      const y = r.top + r.height / 2
      if (r.width === 0 || x < 0 || y < 0 || x > innerWidth || y > innerHeight) return true
      return !b.contains(document.elementFromPoint(x, y))
    })
    .map((b) => b.textContent)
}

/**
 * Signs in, for the suite it is called in, to a web service serving `account`; the first sync
 * starts with the sign-in. Answers the session's and the page's getters.
 */
function signedInFor(account) {
  let session
  before(async () => {
    session = await signedInSession({ routes: businessRoutes(account) })
  })
  after(async () => {
    await session?.close()
  })
  return { session: () => session, page: () => session.page }
}

describe('the first sync', { skip: skip ?? false }, () => {
  describe('that fails before any worked', () => {
    const account = businessAccount(3)
    account.mode = 'fail'
    const { session: getSession, page: getPage } = signedInFor(account)

    it('leaves every data page saying nothing could be read, with no figure, the service\'s words behind Details', async () => {
      const page = getPage()
      for (const [name, path, testId] of DATA_PAGES) {
        await page.setViewportSize({ width: 1280, height: 800 })
        await go(page, path)
        await page.getByTestId(testId).waitFor()
        const failure = page.getByTestId('sync-failure')
        await failure.waitFor()
        const words = await failure.evaluate((el) => el.querySelector('span').firstChild.textContent)
        assert.equal(words, 'Your data could not be read from Vantel: the service refused the request.', name)
        for (const text of FIGURES) assert.equal(await page.getByText(text).count(), 0, `${name} shows "${text}"`)
        assert.equal(await page.getByTestId('tile').count(), 0, `${name} shows figure cards`)
        const detail = failure.getByTestId('error-details')
        assert.equal(await detail.isVisible(), false)
        await failure.getByRole('button', { name: 'Details' }).click()
        assert.match(await detail.innerText(), /500 Internal Server Error.*Internal server error/s)
        await screenshot(page, `first-sync-failed-${name}-1280x800`)
        await assertAccessible(page, `${name} after a failed first sync at 1280×800`)
        await page.setViewportSize({ width: 320, height: 640 })
        await screenshot(page, `first-sync-failed-${name}-320x640`)
        await assertAccessible(page, `${name} after a failed first sync at 320×640`)
      }
      await page.setViewportSize({ width: 1280, height: 800 })
    })

    it('says a pressed sync that fails in a toast in our words, the service\'s behind Details', async () => {
      const page = getPage()
      await go(page, '/dashboard')
      await page.getByRole('button', { name: 'Sync now' }).click()
      const toast = page.getByTestId('toast').filter({ hasText: 'Sync failed' })
      await toast.waitFor()
      assert.match(await toast.innerText(), /^Sync failed: the service refused the request\s*Details$/)
      await toast.getByRole('button', { name: 'Details' }).click()
      assert.match(await toast.getByTestId('error-details').innerText(), /500 Internal Server Error/)
      await screenshot(page, 'first-sync-failed-toast-1280x800')
      const line = page.getByTestId('sync-failed')
      assert.match(await line.innerText(), /^Sync failed: the service refused the request\s*Details$/)
    })

    it('says a settings file it cannot write in our words, the system\'s behind Details', async () => {
      const page = getPage()
      // A folder where the settings file goes: the system refuses to write it.
      const file = join(getSession().dataHome, APP_DIR, 'settings.json')
      const kept = readFileSync(file)
      rmSync(file)
      mkdirSync(file)
      try {
        await go(page, '/settings')
        await page.getByRole('tab', { name: 'Features', exact: true }).click()
        await page.getByRole('switch', { name: 'Talk Mode' }).click()
        const toast = page.getByTestId('toast').filter({ hasText: /^(Settings kept, but not yet written to disk|Failed to save settings on this computer)/ })
        await toast.waitFor()
        assert.doesNotMatch(await toast.innerText(), /os error|settings\.json/)
        await toast.getByRole('button', { name: 'Details' }).click()
        assert.match(await toast.getByTestId('error-details').innerText(), /settings\.json: .*\(os error \d+\)/)
        await screenshot(page, 'first-sync-settings-unwritable-1280x800')
        await assertAccessible(page, 'a settings file that cannot be written')
      } finally {
        rmSync(file, { recursive: true, force: true })
        writeFileSync(file, kept)
      }
    })
  })

  describe('from a service that takes seconds to answer', () => {
    const account = businessAccount(3)
    account.delayMs = 1500
    const { page: getPage } = signedInFor(account)

    it('shows its progress from its start, "Reading your data" in place of an empty page, and each part as it arrives', async () => {
      const page = getPage()
      await page.setViewportSize({ width: 1280, height: 800 })
      const signedIn = Date.now()
      const sidebarSync = page.locator('aside button').filter({ hasText: /^(Syncing\.\.\.|Reading .*)$/ })
      await sidebarSync.waitFor({ timeout: 2000 })
      const reading = page.getByTestId('sync-running')
      await reading.filter({ hasText: 'Reading your data from Vantel…' }).waitFor({ timeout: 2000 })
      assert.ok(Date.now() - signedIn < 2500, `${Date.now() - signedIn} ms before the sync showed`)
      await screenshot(page, 'first-sync-slow-dashboard-reading-1280x800')
      await assertAccessible(page, 'the dashboard while the first sync reads')
      // After a few seconds, which part it is on, as a pressed sync says it.
      await page.locator('aside button').filter({ hasText: /^Reading / }).waitFor({ timeout: 6000 })

      // The client summaries arrive before the sync ends: their cards show while it still runs.
      await page.getByTestId('product-card').first().waitFor({ timeout: 30_000 })
      assert.equal(await page.getByRole('button', { name: 'Sync now' }).isDisabled(), true, 'the sync had ended before the first part showed')
      await screenshot(page, 'first-sync-slow-dashboard-part-1280x800')

      // Leads come last: until they do, the page says it reads them rather than "No leads yet".
      await go(page, '/leads')
      await page.getByTestId('leads-page').waitFor()
      // Each look is one snapshot of the page, so that leads arriving between two reads of it
      // are not taken for figures shown before them.
      const seen = new Set()
      for (;;) {
        const now = await page.evaluate(() => ({
          figures: document.querySelectorAll('[data-testid="tile"]').length > 0,
          reading: document.querySelector('[data-testid="sync-running"]') !== null,
          empty: document.body.innerText.includes('No leads yet'),
          values: [...document.querySelectorAll('[data-testid="tile-value"]')].map((t) => t.textContent),
        }))
        // The first figures shown are those of the leads read: 7, 4 new, 2 qualified, 1 won.
        if (now.figures) {
          assert.deepEqual(now.values, ['7', '4', '2', '1', '$7,003.5'])
          break
        }
        if (now.reading) seen.add('reading')
        if (now.empty) seen.add('No leads yet')
        await new Promise((r) => setTimeout(r, 100))
        assert.ok(Date.now() - signedIn < 60_000, 'the leads never showed')
      }
      assert.deepEqual([...seen], ['reading'])
      await page.getByRole('button', { name: 'Sync data' }).waitFor({ timeout: 30_000 })
      assert.equal(await page.getByText('No active products yet').count(), 0)
    })

    it('wraps the figures and names of every page with data at 320×640, and keeps them whole at 320×200', async () => {
      const page = getPage()
      account.delayMs = 0
      const pages = [...DATA_PAGES, ['product', '/product/seo', 'product-page'], ['connections', '/connections', 'connections-page']]
      try {
        for (const [width, height] of [
          [320, 640],
          [320, 200],
        ]) {
          await page.setViewportSize({ width, height })
          for (const [name, path] of pages) {
            await go(page, path)
            await page.locator('main h1').first().waitFor()
            if (name === 'leads') await page.getByTestId('tile').first().waitFor()
            if (name === 'connections') await page.getByTestId('server-card').first().waitFor()
            await screenshot(page, `first-sync-${name}-${width}x${height}`)
            assert.deepEqual(await page.evaluate(cutTexts), [], `${name} at ${width}×${height}`)
            // The dashboard says the voice error in its own panel, in place of the banner.
            if (name !== 'dashboard') assert.deepEqual(await page.evaluate(hiddenBannerButtons), [], `the voice banner on ${name} at ${width}×${height}`)
            await assertAccessible(page, `${name} with data at ${width}×${height}`)
          }
        }
      } finally {
        await page.setViewportSize({ width: 1280, height: 800 })
      }
    })
  })
})
