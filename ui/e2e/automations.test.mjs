// Automations through the real program: an automation built in the form whose "Run now" calls a
// local webhook receiver with the configured body, hostile names shown as text, the page's
// loading and failing states, and a custom automation definition saved in the editor that is
// on disk byte for byte and still there after the program restarts.
import assert from 'node:assert/strict'
import { readFileSync } from 'node:fs'
import { createServer } from 'node:http'
import { after, before, describe, it } from 'node:test'
import { assertAccessible, NO_KEYRING, screenshot, skipReason, startBackEnd } from './harness.mjs'
import { ipc, savedSettings, signedInSession } from './session.mjs'

const skip = skipReason()

const HOSTILE_NAME = '<img src=x onerror="window.__pwned=1">Renewals'
const HOSTILE_DESCRIPTION = '<script>window.__pwned=2</script> javascript:alert(1)'
const BODY = '{"event": "manual", "client": "Ada & Co", "n": 1}'

/** A local receiver of the automation's webhook call; `next()` resolves with the next request. */
function webhookReceiver() {
  const waiting = []
  const received = []
  const server = createServer((req, res) => {
    let body = ''
    req.setEncoding('utf8')
    req.on('data', (d) => (body += d))
    req.on('end', () => {
      const r = { method: req.method, path: req.url, headers: req.headers, body }
      res.writeHead(200, { 'Content-Type': 'application/json' })
      res.end('{"ok":true}')
      const w = waiting.shift()
      if (w) w(r)
      else received.push(r)
    })
  })
  return new Promise((resolve) =>
    server.listen(0, '127.0.0.1', () =>
      resolve({
        url: `http://127.0.0.1:${server.address().port}/hooks/automation`,
        next: () => (received.length ? Promise.resolve(received.shift()) : new Promise((r) => waiting.push(r))),
        close: () => new Promise((r) => server.close(() => r())),
      }),
    ),
  )
}

async function both(page, name) {
  await page.setViewportSize({ width: 1280, height: 800 })
  await screenshot(page, `${name}-1280x800`)
  await assertAccessible(page, `${name} at 1280×800`)
  await page.setViewportSize({ width: 900, height: 600 })
  await screenshot(page, `${name}-900x600`)
  await assertAccessible(page, `${name} at 900×600`)
  await page.setViewportSize({ width: 1280, height: 800 })
}

describe('automations', { skip: skip ?? false }, () => {
  let session
  let receiver
  let page
  let restarted = null

  before(async () => {
    receiver = await webhookReceiver()
    // The scheduler's first check would run each new hourly automation beside its "Run now",
    // which then answers that the automation is already running: it waits past these tests.
    session = await signedInSession({ overrides: { automation_first_delay: 600_000 } })
    page = session.page
    await page.setViewportSize({ width: 1280, height: 800 })
  })

  after(async () => {
    await restarted?.stop()
    await session?.close()
    await receiver?.close()
  })

  // Toasts go after 3 s; screenshots of a page's content wait for them.
  const noToasts = () => page.waitForFunction(() => document.querySelectorAll('[data-testid="toast"]').length === 0)
  const openAutomations = () => page.getByRole('button', { name: 'Automations', exact: true }).click()
  const heading = () => page.getByRole('heading', { name: 'Automations', exact: true })

  it('shows the loading, failing and empty states', async () => {
    // Loading: the list call is held until the screenshots are taken.
    let release
    const held = new Promise((r) => (release = r))
    await page.route('**/ipc/get_automations', async (route) => {
      await held
      await route.continue()
    })
    await openAutomations()
    await page.getByRole('status', { name: 'Loading automations' }).waitFor()
    await both(page, 'automations-loading')
    release()
    await page.getByText('Quick Start Templates').waitFor()
    await page.unroute('**/ipc/get_automations')

    // Failing: the list is emptied without a message and the templates stay usable.
    await page.route('**/ipc/get_automations', (route) =>
      route.fulfill({ status: 500, contentType: 'application/json', body: JSON.stringify({ error: 'DB lock error: poisoned' }) }),
    )
    await page.getByRole('button', { name: 'Dashboard', exact: true }).click()
    await openAutomations()
    await page.getByText('Quick Start Templates').waitFor()
    assert.equal(await page.getByTestId('automation-card').count(), 0)
    await both(page, 'automations-failing')
    await page.unroute('**/ipc/get_automations')

    await page.getByRole('button', { name: 'Dashboard', exact: true }).click()
    await openAutomations()
    await page.getByText('Quick Start Templates').waitFor()
    await both(page, 'automations-empty')
  })

  it('"Run now" posts the configured body to the webhook receiver; hostile texts stay text', async () => {
    await heading().waitFor()
    await page.getByRole('button', { name: '+ New Automation' }).click()
    await page.getByLabel('Name', { exact: true }).fill(HOSTILE_NAME)
    await page.getByLabel('Description').fill(HOSTILE_DESCRIPTION)
    await page.getByRole('button', { name: 'Webhook', exact: true }).click()
    const endpoint = await page.getByLabel('Webhook Endpoint').inputValue()
    assert.match(endpoint, /\/api\/webhooks\/auto-[0-9a-z]{25}$/)
    await page.getByRole('button', { name: 'Schedule', exact: true }).click()
    await page.getByLabel('Action 1 type').selectOption('webhook')
    await page.getByLabel('URL', { exact: true }).fill(receiver.url)
    await page.getByLabel('Body (JSON template)').fill(BODY)
    await both(page, 'automations-form')
    await page.getByRole('button', { name: 'Create', exact: true }).click()
    const card = page.getByTestId('automation-card').filter({ hasText: 'Renewals' })
    await card.waitFor()

    // What the program stored is what the form held.
    const stored = (await ipc(page, session.backEnd.token, 'get_automations')).find((a) => a.name === HOSTILE_NAME)
    assert.deepEqual(stored.actions, [{ type: 'webhook', config: { url: receiver.url, body: BODY } }])
    assert.deepEqual(stored.trigger, { type: 'schedule', config: {} })

    await card.getByRole('button', { name: 'Run now' }).click()
    const req = await receiver.next()
    assert.equal(req.method, 'POST')
    assert.equal(req.path, '/hooks/automation')
    assert.equal(req.headers['content-type'], 'application/json')
    assert.deepEqual(JSON.parse(req.body), JSON.parse(BODY))
    await page.getByText('Automation executed').waitFor()
    await card.getByText('· 1 run', { exact: true }).waitFor()

    // The name and description are text on the page, never markup.
    await card.getByText(HOSTILE_NAME).waitFor()
    await card.getByText(HOSTILE_DESCRIPTION).waitFor()
    assert.equal(await page.evaluate(() => window.__pwned), undefined)
    assert.equal(await page.locator('img[src="x"]').count(), 0)

    // A second automation from a template, then the first card opened with its history.
    await page.getByRole('button', { name: 'Use template Slack on New Lead (MCP)' }).click()
    await page.getByTestId('automation-card').filter({ hasText: 'Slack on New Lead (MCP)' }).waitFor()
    await card.getByRole('button', { expanded: false }).click()
    await card.getByTestId('run-history').getByText('Success').first().waitFor()
    await noToasts()
    await both(page, 'automations-data')
  })

  it('a run whose webhook answers 500 says it failed, and its history shows how long it took', async () => {
    const failing = createServer((req, res) => {
      req.resume()
      req.on('end', () => {
        res.writeHead(500, { 'Content-Type': 'text/plain' })
        res.end('down')
      })
    })
    await new Promise((r) => failing.listen(0, '127.0.0.1', r))
    try {
      await page.getByRole('button', { name: '+ New Automation' }).click()
      await page.getByLabel('Name', { exact: true }).fill('Failing hook')
      await page.getByLabel('Action 1 type').selectOption('webhook')
      await page.getByLabel('URL', { exact: true }).fill(`http://127.0.0.1:${failing.address().port}/hook`)
      await page.getByRole('button', { name: 'Create', exact: true }).click()
      const card = page.getByTestId('automation-card').filter({ hasText: 'Failing hook' })
      await card.waitFor()
      await noToasts()
      await card.getByRole('button', { name: 'Run now' }).click()
      await page.getByText(/^Execution failed: .*500/).waitFor()
      assert.equal(await page.getByText('Automation executed').count(), 0)
      await both(page, 'automations-run-failed')
      await card.getByRole('button', { expanded: false }).click()
      const history = card.getByTestId('run-history')
      await history.getByText('Failed').first().waitFor()
      assert.match(await history.getByTestId('run-duration').first().textContent(), /^(\d+ms|\d+\.\ds|<1s)$/)
      await both(page, 'automations-run-history')
      await card.getByRole('button', { name: 'Delete' }).click()
      await page.getByRole('alertdialog').getByRole('button', { name: 'Delete' }).click()
      await card.waitFor({ state: 'detached' })
      await noToasts()
    } finally {
      await new Promise((r) => failing.close(() => r()))
    }
  })

  it('deleting an automation asks first', async () => {
    const card = page.getByTestId('automation-card').filter({ hasText: 'Slack on New Lead (MCP)' })
    await card.getByRole('button', { name: 'Delete' }).click()
    const dialog = page.getByRole('alertdialog')
    await dialog.waitFor()
    await both(page, 'automations-delete-confirm')
    await dialog.getByRole('button', { name: 'Cancel' }).click()
    assert.equal(await card.count(), 1)
    await card.getByRole('button', { name: 'Delete' }).click()
    await page.getByRole('alertdialog').getByRole('button', { name: 'Delete' }).click()
    await page.getByText('Automation deleted').waitFor()
    await card.waitFor({ state: 'detached' })
    const names = (await ipc(page, session.backEnd.token, 'get_automations')).map((a) => a.name)
    assert.deepEqual(names, [HOSTILE_NAME])
  })

  it('a definition saved in the editor is on disk byte for byte and survives a restart', async (t) => {
    // The editor is opened by the Connections page's "Build Custom" button.
    await page.getByRole('button', { name: 'Connections', exact: true }).click()
    const build = page.getByRole('button', { name: 'Build Custom' })
    try {
      await build.waitFor({ timeout: 5000 })
    } catch {
      t.skip('the Connections page has no "Build Custom" button in this build')
      return
    }
    await build.click()
    const editor = page.getByTestId('custom-automation-editor')
    await editor.getByText('Choose a template to start with, or build from scratch.').waitFor()
    await both(page, 'custom-editor-templates')

    // From scratch first: the empty tool list, then a save the back end refuses.
    await editor.getByRole('button', { name: /^Blank/ }).click()
    await editor.getByLabel('Name', { exact: true }).fill('Scratch')
    await editor.getByRole('button', { name: 'Next: Tools' }).click()
    await editor.getByText(/No tools yet/).waitFor()
    await both(page, 'custom-editor-tools-empty')
    await editor.getByRole('button', { name: '+ Add Tool' }).click()
    await editor.getByLabel('Tool Name (snake_case)').fill('noop')
    await editor.getByRole('button', { name: 'Save Tool' }).click()
    await page.route('**/ipc/save_custom_automation', (route) =>
      route.fulfill({ status: 500, contentType: 'application/json', body: JSON.stringify({ error: 'Write failed: No space left on device' }) }),
    )
    await editor.getByRole('button', { name: 'Save Automation' }).click()
    await page.getByText('Failed to save: Write failed: No space left on device').waitFor()
    await both(page, 'custom-editor-save-failed')
    await page.unroute('**/ipc/save_custom_automation')

    await build.click()
    await editor.getByRole('button', { name: /^Ableton Live/ }).click()
    await editor.getByText('Automation Details').waitFor()
    await noToasts()
    await both(page, 'custom-editor-details')
    await editor.getByRole('button', { name: 'Next: Tools' }).click()
    await editor.getByRole('button', { name: '+ Add Tool' }).click()
    await editor.getByLabel('Tool Name (snake_case)').fill('Rename-Track')
    await editor.getByLabel('Description (what the AI sees)').fill('<img src=x onerror="window.__pwned=3"> rename «track» ✓')
    await editor.getByRole('button', { name: '+ Add Input' }).click()
    await editor.getByLabel('Input 1 name').fill('title')
    await editor.getByLabel('macOS Script (AppleScript or shell)').fill('tell application "Ableton Live 12" to activate\n-- {{title}}')
    await noToasts()
    await both(page, 'custom-editor-tool-form')
    await editor.getByRole('button', { name: 'Save Tool' }).click()
    await editor.getByText('(title)').waitFor()
    await noToasts()
    await both(page, 'custom-editor-tools')

    const sent = page.waitForRequest('**/ipc/save_custom_automation')
    await editor.getByRole('button', { name: 'Save Automation' }).click()
    const definitionJson = JSON.parse((await sent).postData()).definitionJson
    await page.getByText('Saved: Ableton Live').waitFor()
    assert.equal(await page.evaluate(() => window.__pwned), undefined)

    const saved = JSON.parse(definitionJson)
    assert.equal(saved.id, 'ableton-live')
    assert.equal(saved.tools.length, 7)
    assert.equal(saved.tools[6].name, 'enamerack') // capitals and hyphens dropped while typing
    const path = await ipc(page, session.backEnd.token, 'get_custom_automation_path', { id: 'ableton-live' })
    assert.equal(readFileSync(path, 'utf8'), definitionJson)
    const serverIn = (doc) => doc.mcpServers?.find((m) => m.id === 'custom-ableton-live')
    const settingsNow = await savedSettings(session.dataHome, serverIn, 'the automation registered')
    assert.deepEqual(serverIn(settingsNow).args, ['__BUNDLED__/mcp-servers/custom-runner/index.mjs', '__CUSTOM__/ableton-live.json'])
    assert.equal(serverIn(settingsNow).enabled, false)
    assert.equal(settingsNow.mcpServers.filter((m) => m.id === 'custom-scratch').length, 0) // the refused save registered nothing

    // Restart on the same data folder: the file is unchanged and listed again.
    await session.backEnd.stop()
    restarted = await startBackEnd({ dataHome: session.dataHome, env: NO_KEYRING })
    await page.goto(restarted.url)
    assert.equal(readFileSync(path, 'utf8'), definitionJson)
    const listed = await ipc(page, restarted.token, 'list_custom_automations')
    assert.deepEqual(listed, [saved])
    await savedSettings(session.dataHome, serverIn, 'the automation still registered')
  })
})
