// The window's frame through the real program: what is fixed over the pages covers no control
// (the voice pill stays in the sidebar's logo row while the sidebar scrolls), every modal dialog
// closes on Escape and keeps the focus inside, the Webhooks tab shows no count before its list
// is read, Help says where messages go, the account's menu opens and closes, and an installed
// update asks before a restart. axe checks every page of the sidebar and each view drawn here.
import assert from 'node:assert/strict'
import { after, before, describe, it } from 'node:test'
import { USER } from './fakes.mjs'
import { assertAccessible, screenshot, skipReason } from './harness.mjs'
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

  it('at 200 % zoom (640×400) leaves at least two thirds of the chat to the chat, the voice error shown', async () => {
    await nav('Chat')
    await page.setViewportSize({ width: 640, height: 400 })
    try {
      const banner = page.getByTestId('voice-error')
      await banner.waitFor()
      await screenshot(page, 'frame-voice-error-640x400')
      const [box, input] = [await banner.boundingBox(), await page.getByLabel('Message').boundingBox()]
      // The page below the window's top down to the input: the banner's part of it.
      assert.ok(box.y + box.height < input.y / 3, `the banner reaches ${box.y + box.height} px of ${input.y}`)
      await assertAccessible(page, 'the chat with the voice error at 640×400')
    } finally {
      await page.setViewportSize({ width: 1280, height: 800 })
    }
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

  it("opens the account's menu at the foot of the sidebar, and closes it again", async () => {
    const account = page.getByRole('button', { name: new RegExp(USER.email) })
    await account.click()
    await page.getByRole('button', { name: 'Log out' }).waitFor()
    await shots('account-menu', account)
    await account.click()
    await page.getByRole('button', { name: 'Log out' }).waitFor({ state: 'detached' })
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
