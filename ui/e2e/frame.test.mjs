// The window's frame through the real program: what is fixed over the pages covers no control
// (the voice pill stays in the sidebar's logo row while the sidebar scrolls), every modal dialog
// closes on Escape and keeps the focus inside, the Webhooks tab shows no count before its list
// is read, Help says where messages go, the account's menu and the tabs work from the keyboard,
// the listening mode is a switch, the sidebar folds away at 200 % and 400 % zoom with every page
// keeping the width, the voice error has a band of its own, and an installed update asks before
// a restart. axe checks every page of the sidebar and each view drawn here.
import assert from 'node:assert/strict'
import { after, before, describe, it } from 'node:test'
import { USER } from './fakes.mjs'
import { assertAccessible, screenshot, skipReason, walkTabsByKeyboard } from './harness.mjs'
import { signedInSession } from './session.mjs'

const skip = skipReason()
const SIZES = [
  [1280, 800],
  [900, 600],
]
const PAGES = ['Chat', 'Dashboard', 'Leads', 'Clients', 'Intelligence', 'Automations', 'Reports', 'Connections', 'Help', 'Settings']

/**
 * In the page: every control that something fixed (no modal dialog, which covers on purpose)
 * or the voice pill lies over, or that lies over them, probed on a grid over their boxes.
 */
function coveredControls() {
  const CONTROL = 'button, a[href], input, select, textarea, [role="button"], [role="tab"]'
  const named = (el) => `${el.tagName.toLowerCase()}${el.dataset.testid ? `[${el.dataset.testid}]` : ''} "${(el.textContent ?? '').trim().slice(0, 30)}"`
  const over = [...document.querySelectorAll('body *')].filter((el) => {
    const style = getComputedStyle(el)
    if (style.position !== 'fixed' || style.display === 'none' || style.visibility === 'hidden') return false
    if (el.closest('[aria-modal="true"]') || el.querySelector('[aria-modal="true"]')) return false
    // A fixed element inside another is probed with it.
    for (let up = el.parentElement; up; up = up.parentElement) if (getComputedStyle(up).position === 'fixed') return false
    return true
  })
  const pill = document.querySelector('[data-testid="voice-button"]')
  if (pill) over.push(pill)
  const found = new Set()
  for (const el of over) {
    const box = el.getBoundingClientRect()
    for (let x = box.left + 1; x < box.right; x += 4)
      for (let y = box.top + 1; y < box.bottom; y += 4) {
        const stack = document.elementsFromPoint(x, y)
        const at = stack.findIndex((e) => el.contains(e))
        // Above it: something covers the fixed element; below it: it covers something.
        for (const e of at < 0 ? [] : stack) {
          const control = e.closest(CONTROL)
          if (control && !el.contains(control) && !control.contains(el)) found.add(`${named(el)} and ${named(control)}`)
        }
      }
  }
  return [...found]
}

/**
 * In the page: what a narrow window cuts. The main area must have the window's whole width,
 * no heading may be cut, and nothing may run past the window's right edge unless it is inside
 * a box that scrolls sideways (a table).
 */
function reflowProblems() {
  const found = []
  const width = window.innerWidth
  const main = document.querySelector('main').getBoundingClientRect()
  if (main.width < width - 1) found.push(`the page has ${Math.round(main.width)} of ${width} px`)
  const named = (el) => `${el.tagName.toLowerCase()} "${(el.textContent ?? '').trim().slice(0, 30)}"`
  for (const h of document.querySelectorAll('main h1, main h2'))
    if (h.scrollWidth > h.clientWidth + 1 || h.getBoundingClientRect().right > width + 1) found.push(`${named(h)} is cut`)
  const scrollsSideways = (el) => {
    for (let up = el.parentElement; up; up = up.parentElement) {
      const x = getComputedStyle(up).overflowX
      if ((x === 'auto' || x === 'scroll') && up.scrollWidth > up.clientWidth) return true
    }
    return false
  }
  for (const el of document.querySelectorAll('main *')) {
    const box = el.getBoundingClientRect()
    if (box.width > 0 && box.right > width + 1 && !scrollsSideways(el)) found.push(`${named(el)} ends at ${Math.round(box.right)} px`)
  }
  return found.slice(0, 8)
}

describe('the window frame', { skip: skip ?? false }, () => {
  let session
  let page

  before(async () => {
    session = await signedInSession()
    page = session.page
  })
  after(async () => {
    await session?.close()
  })

  const nav = (label) => page.getByRole('navigation', { name: 'Main' }).getByText(label, { exact: true }).click()
  // Both window sizes, each checked by axe; `focus` is scrolled into view first.
  const shots = async (name, focus = null) => {
    for (const [width, height] of SIZES) {
      await page.setViewportSize({ width, height })
      if (focus) await focus.evaluate((el) => el.scrollIntoView({ block: 'center' }))
      await screenshot(page, `${name}-${width}x${height}`)
      await assertAccessible(page, `${name} at ${width}×${height}`)
    }
    await page.setViewportSize({ width: 1280, height: 800 })
  }

  it('shows no webhook count before the list is read, and the real one after "Try again"', async () => {
    await page.route('**/ipc/webhook_list', (route) =>
      route.fulfill({ status: 500, contentType: 'application/json', body: JSON.stringify({ error: 'Store error: database is locked' }) }),
    )
    await nav('Connections')
    await page.getByRole('tab', { name: /^Webhooks/ }).click()
    const view = page.getByTestId('webhooks-view')
    await view.getByText('Could not read the webhooks: Store error: database is locked').waitFor()
    assert.equal(await view.getByTestId('active-count').count(), 0, 'the panel shows a count it never read')
    assert.equal(await page.getByRole('tab', { name: /^Webhooks/ }).textContent(), 'Webhooks', 'the tab shows a count it never read')
    await shots('webhooks-read-failed')

    await page.unroute('**/ipc/webhook_list')
    await view.getByRole('button', { name: 'Try again' }).first().click()
    await view.getByTestId('active-count').filter({ hasText: /^0 active$/ }).waitFor()
    await page.getByRole('tab', { name: /^Webhooks/ }).filter({ hasText: /^Webhooks0$/ }).waitFor()
    await shots('webhooks-read-again')
  })

  it('says in Help where messages go', async () => {
    await nav('Help')
    await page.getByLabel('Search help').fill('routing')
    await page.getByRole('button', { name: 'AI Engines & Models' }).click()
    const routing = page.getByText(/go to a cloud provider that has a key/)
    await routing.waitFor()
    await page.getByText(/Without a key, text stays with the local model/).waitFor()
    await shots('help-routing', routing)
    await page.getByLabel('Search help').fill('')
  })

  it('covers no control with anything fixed on any page, the sidebar scrolled or not', async () => {
    // This machine has no microphone: the pill shows the voice loop's error in red.
    await page.getByTestId('voice-button').waitFor()
    // Chats in the list, whose titles pass under the sidebar's top row as it scrolls (no model
    // server answers here: each gets an error reply, and stays in the list).
    for (const title of ['First chat', 'Second chat', 'Third chat', 'Fourth chat']) {
      await page.getByRole('button', { name: '+ New Chat' }).click()
      await page.getByLabel('Message').fill(`@quick ${title}`)
      await page.getByLabel('Message').press('Enter')
      await page.locator('[data-testid="message"][data-role="assistant"]').last().waitFor()
    }
    const scroll = page.getByTestId('sidebar-scroll')
    for (const label of PAGES) {
      await nav(label)
      for (const [width, height] of SIZES) {
        await page.setViewportSize({ width, height })
        const range = await scroll.evaluate((el) => el.scrollHeight - el.clientHeight)
        for (let top = 0; ; top = Math.min(top + 8, range)) {
          await scroll.evaluate((el, top) => el.scrollTo(0, top), top)
          assert.deepEqual(await page.evaluate(coveredControls), [], `${label} at ${width}×${height}, the sidebar scrolled by ${top} px`)
          if (top >= range) break
        }
        // Contrast, names and roles: no serious or critical finding of axe on any page.
        await assertAccessible(page, `${label} at ${width}×${height}`)
      }
    }
    // At the smaller size the sidebar scrolls, under a logo row that stays.
    await page.setViewportSize({ width: 900, height: 600 })
    const scrolled = await scroll.evaluate((el) => el.scrollHeight > el.clientHeight && el.scrollTop > 0)
    assert.equal(scrolled, true, 'the sidebar did not scroll at 900×600')
    await screenshot(page, 'frame-sidebar-scrolled-900x600')
    await scroll.evaluate((el) => el.scrollTo(0, 0))
    await page.setViewportSize({ width: 1280, height: 800 })
  })

  it('at 200 % zoom (640×400) shows the voice error whole in a band of its own, above the chat and apart from it', async () => {
    await nav('Chat')
    await page.setViewportSize({ width: 640, height: 400 })
    try {
      const banner = page.getByTestId('voice-error')
      await banner.waitFor()
      await screenshot(page, 'frame-voice-error-640x400')
      const shown = await banner.evaluate((el) => {
        const box = el.getBoundingClientRect()
        const pageBox = document.querySelector('[data-testid="page-box"]').getBoundingClientRect()
        return { whole: el.scrollHeight <= el.clientHeight + 1, height: box.height, gap: pageBox.top - box.bottom, text: el.textContent }
      })
      assert.equal(shown.whole, true, `the banner cuts its text: ${shown.text}`)
      // The page starts below the band's edge, so nothing of it scrolls under the band.
      assert.ok(shown.gap >= -0.5, `the page reaches ${-shown.gap} px under the banner`)
      assert.ok(shown.height <= 100, `the banner takes ${shown.height} of 400 px`)
      const input = await page.getByLabel('Message').boundingBox()
      assert.ok(input.y + input.height <= 400, `the message field ends at ${input.y + input.height} px`)
      await assertAccessible(page, 'the chat with the voice error at 640×400')
    } finally {
      await page.setViewportSize({ width: 1280, height: 800 })
    }
  })

  it('folds the sidebar away at 200 % and 400 % zoom; every page keeps the width and its headings whole', async () => {
    const opener = page.getByRole('button', { name: 'Open navigation' })
    const drawer = page.getByRole('dialog', { name: 'Navigation' })
    try {
      for (const [width, height] of [
        [640, 400],
        [320, 200],
      ]) {
        await page.setViewportSize({ width, height })
        assert.equal(await page.getByTestId('sidebar-scroll').count(), 0, `the sidebar stays at ${width}×${height}`)
        for (const label of PAGES) {
          await opener.click()
          await drawer.getByRole('navigation', { name: 'Main' }).getByText(label, { exact: true }).click()
          // Choosing a page closes the folded sidebar.
          await drawer.waitFor({ state: 'detached' })
          assert.deepEqual(await page.evaluate(reflowProblems), [], `${label} at ${width}×${height}`)
          if (label === 'Dashboard' || label === 'Settings') await screenshot(page, `frame-reflow-${label.toLowerCase()}-${width}x${height}`)
          await assertAccessible(page, `${label} at ${width}×${height}`)
        }
        // Escape closes it too, and the focus goes back to the button that opened it.
        await opener.click()
        await drawer.waitFor()
        assert.equal(await drawer.evaluate((el) => el.contains(document.activeElement)), true, 'the folded sidebar took no focus')
        await screenshot(page, `frame-navigation-${width}x${height}`)
        await assertAccessible(page, `the folded sidebar open at ${width}×${height}`)
        await page.keyboard.press('Escape')
        await drawer.waitFor({ state: 'detached' })
        assert.equal(await opener.evaluate((el) => el === document.activeElement), true, 'the focus did not go back to the menu button')
      }
    } finally {
      await page.setViewportSize({ width: 1280, height: 800 })
    }
    // Wide again: the sidebar is back and the bar that stood for it has gone.
    await page.getByTestId('sidebar-scroll').waitFor()
    assert.equal(await opener.count(), 0)
  })

  it('moves through the tabs of Settings and Connections with the arrow keys, Home and End', async () => {
    const cases = [
      ['Settings', ['General', 'My Profile', 'Apps', 'AI Engine', 'Cloud LLM', 'Integrations', 'MCP Servers', 'Data Privacy', 'Features']],
      ['Connections', ['MCP Servers', 'Local Apps', 'Integrations', 'Webhooks', 'Permissions']],
    ]
    for (const [label, names] of cases) {
      await nav(label)
      await walkTabsByKeyboard(page, label, names)
    }
    await shots('tabs-keyboard')
  })

  it('shows the listening mode as a switch with its state, and flips it', async () => {
    await nav('Dashboard')
    const toggle = page.getByRole('switch', { name: 'Listening mode' })
    const before = await toggle.getAttribute('aria-checked')
    await toggle.click()
    assert.equal(await toggle.getAttribute('aria-checked'), before === 'true' ? 'false' : 'true')
    await toggle.press('Space')
    assert.equal(await toggle.getAttribute('aria-checked'), before)
    await shots('dashboard-listening-switch')
  })

  it('closes every kind of modal dialog on Escape and keeps the focus inside while open', async () => {
    const inside = (dialog) => dialog.evaluate((el) => el.contains(document.activeElement))
    const keepsFocus = async (dialog, name) => {
      for (let i = 0; i < 40; i++) {
        await page.keyboard.press(i < 30 ? 'Tab' : 'Shift+Tab')
        assert.equal(await inside(dialog), true, `${name}: the focus left after ${i + 1} presses`)
      }
    }

    await nav('Connections')
    await page.getByRole('tab', { name: /^MCP Servers/ }).click()
    const opener = page.getByRole('button', { name: 'Marketplace' })
    await opener.click()
    const market = page.getByRole('dialog', { name: 'MCP Marketplace' })
    await market.waitFor()
    assert.equal(await inside(market), true, 'the Marketplace took no focus')
    await keepsFocus(market, 'Marketplace')
    await shots('dialog-marketplace-focus')
    await page.keyboard.press('Escape')
    await market.waitFor({ state: 'detached' })
    assert.equal(await opener.evaluate((el) => el === document.activeElement), true, 'the focus went back to the opener')
    // A press beside the panel closes it too.
    await opener.click()
    await market.waitFor()
    await page.mouse.click(4, 4)
    await market.waitFor({ state: 'detached' })

    await page.getByRole('button', { name: 'Add Server' }).click()
    const add = page.getByRole('dialog', { name: 'Add External MCP Server' })
    await add.waitFor()
    await keepsFocus(add, 'Add External MCP Server')
    await page.keyboard.press('Escape')
    await add.waitFor({ state: 'detached' })

    await page.getByRole('tab', { name: /^Integrations/ }).click()
    await page.getByRole('button', { name: 'Connect', exact: true }).first().click()
    const connect = page.getByRole('dialog').first()
    await connect.waitFor()
    await keepsFocus(connect, 'the integration dialog')
    await page.keyboard.press('Escape')
    await connect.waitFor({ state: 'detached' })

    await page.keyboard.press('Control+k')
    const palette = page.getByRole('dialog', { name: 'Command palette' })
    await palette.waitFor()
    await keepsFocus(palette, 'the command palette')
    await shots('dialog-palette')
    await page.keyboard.press('Escape')
    await palette.waitFor({ state: 'detached' })
    assert.deepEqual(session.pageErrors, [])
  })

  it("opens the account's menu above its button, in view at 900×600, and closes it on Escape or a press beside it", async () => {
    await page.setViewportSize({ width: 900, height: 600 })
    const scroll = page.getByTestId('sidebar-scroll')
    await scroll.evaluate((el) => el.scrollTo(0, el.scrollHeight))
    const account = page.getByRole('button', { name: new RegExp(USER.email) })
    await account.click()
    const logout = page.getByRole('menuitem', { name: 'Log out' })
    await logout.waitFor()
    assert.equal(await logout.evaluate((el) => el === document.activeElement), true, 'the focus stayed on the button')
    const box = await logout.boundingBox()
    assert.ok(box.y >= 0 && box.y + box.height <= 600, `"Log out" lies from ${box.y} to ${box.y + box.height} px of 600`)
    await shots('account-menu', account)
    await page.keyboard.press('Escape')
    await logout.waitFor({ state: 'detached' })
    assert.equal(await account.evaluate((el) => el === document.activeElement), true, 'the focus did not go back to the button')
    // From the keyboard; a press beside it closes it and does what it does there.
    await account.press('Enter')
    await logout.waitFor()
    await nav('Help')
    await logout.waitFor({ state: 'detached' })
    await page.getByRole('heading', { name: 'Help', exact: true }).waitFor()
    await page.setViewportSize({ width: 1280, height: 800 })
  })

  it('asks before restarting into an installed update, and "Later" puts the question away', async () => {
    // No update service answers here: the check and the install answer as for a release that was there.
    const answer = (body) => (route) => route.fulfill({ status: 200, contentType: 'application/json', body: JSON.stringify(body) })
    await page.route('**/ipc/plugin%3Aupdater%7Ccheck', answer({ rid: 1, version: '9.9.9', currentVersion: '1.0.2-beta' }))
    await page.route('**/ipc/plugin%3Aupdater%7Cdownload_and_install', answer(null))
    await page.reload()
    // The check runs 5 s after the window shows.
    const prompt = page.getByRole('dialog', { name: 'Update installed' })
    await prompt.waitFor({ timeout: 15_000 })
    await page.getByTestId('toast-view').waitFor({ state: 'detached', timeout: 15_000 })
    await shots('update-installed')
    await prompt.getByRole('button', { name: 'Later' }).click()
    await prompt.waitFor({ state: 'detached' })
    await page.unroute('**/ipc/plugin%3Aupdater%7Ccheck')
    await page.unroute('**/ipc/plugin%3Aupdater%7Cdownload_and_install')
  })
})
