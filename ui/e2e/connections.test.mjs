// Connections, tool servers, skill packs and help through the real program: a custom tool
// server that needs a credential (its secret only in the credential store, gone with the
// server), a streamable HTTP server whose header is such a credential, skill packs imported through the file dialogs after review and exported byte for
// byte, and feedback reaching the web-service fake.
import assert from 'node:assert/strict'
import { spawn } from 'node:child_process'
import { cpSync, mkdirSync, mkdtempSync, readFileSync, rmSync, writeFileSync } from 'node:fs'
import { tmpdir } from 'node:os'
import { join } from 'node:path'
import { after, before, describe, it } from 'node:test'
import { assertAccessible, screenshot, skipReason } from './harness.mjs'
import { APP_DIR, ipc, savedSettings, signedInSession } from './session.mjs'

const skip = skipReason()
const FIXTURE = new URL('./fixtures/credential_server.mjs', import.meta.url).pathname
const HTTP_FIXTURE = new URL('../../tests/mcp/fixtures/http_server.mjs', import.meta.url).pathname
const SECRET = 'fixture-credential-value-0042'
const SIZES = [
  [1280, 800],
  [900, 600],
]

let session
let page
let scratch
const feedback = []
let refuseFeedback = false

// Both window sizes; `focus` is scrolled into view first.
const shots = async (name, focus = null) => {
  for (const [w, h] of SIZES) {
    await page.setViewportSize({ width: w, height: h })
    if (focus) await focus.evaluate((el) => el.scrollIntoView({ block: 'end' }))
    await screenshot(page, `${name}-${w}x${h}`)
    await assertAccessible(page, `${name} at ${w}×${h}`)
  }
  await page.setViewportSize({ width: 1280, height: 800 })
}
const call = (command, args) => ipc(page, session.backEnd.token, command, args)
// In a browser the page has no native picker for the back end's computer: it asks for the path.
const typePath = async (value) => {
  const field = page.getByLabel(/^(File|Folder) path$/)
  await field.fill(value)
  await page.getByRole('dialog').getByRole('button', { name: /^(Use File|Use Folder|Save Here)$/ }).click()
}
const settingsFile = () => readFileSync(join(session.dataHome, APP_DIR, 'settings.json'), 'utf8')
const nav = (label) => page.getByRole('button', { name: label, exact: true }).first().click()
const card = (name) => page.getByTestId('server-card').filter({ hasText: name })

/** One signed-in program and window for the tests of the calling suite. */
function withSession() {
  before(async () => {
    scratch = mkdtempSync(join(tmpdir(), 'orlo-e2e-connections-'))
    session = await signedInSession({
      overrides: (service) => ({ service_origin: service.origin }),
      routes: (req, res, send) => {
        if (req.path !== '/api/orlo/feedback/') return false
        if (refuseFeedback) {
          res.socket.destroy()
          return true
        }
        feedback.push(req.body)
        send(res, 201, { ok: true })
        return true
      },
    })
    page = session.page
  })
  after(async () => {
    await session?.close()
    if (scratch) rmSync(scratch, { recursive: true, force: true })
  })
}

describe('connections and help', { skip: skip ?? false }, () => {
  withSession()

  it('adds a custom server that needs a credential, runs it, and removes it with its secret', async () => {
    await nav('Connections')
    await page.getByRole('heading', { name: 'Connections' }).waitFor()
    await shots('connections-servers')

    await page.getByRole('button', { name: 'Add Server' }).click()
    const dialog = page.getByRole('dialog', { name: 'Add External MCP Server' })
    await dialog.getByLabel('Name *').fill('Fixture Tools')
    await dialog.getByLabel('Command *').fill('node')
    await dialog.getByLabel('Arguments (space-separated)').fill(FIXTURE)
    await dialog.getByRole('button', { name: '+ Add' }).click()
    await dialog.getByLabel('Variable 1 name').fill('FIXTURE_API_TOKEN')
    await shots('connections-add-server')
    await dialog.getByRole('button', { name: 'Add Server' }).click()
    await card('Fixture Tools').waitFor()

    await card('Fixture Tools').getByRole('switch').click()
    const prompt = page.getByRole('dialog', { name: 'Fixture Tools requires credentials' })
    await prompt.waitFor()
    await shots('connections-credential-prompt')
    await prompt.getByLabel('FIXTURE API TOKEN').fill(`  ${SECRET}  `)
    await prompt.getByRole('button', { name: 'Connect' }).click()
    await card('Fixture Tools').getByText('Running (3 tools)').waitFor()
    await card('Fixture Tools').getByRole('button', { name: 'Expand Fixture Tools' }).click()
    await card('Fixture Tools').getByText('••••••••').waitFor()
    await shots('connections-server-running', card('Fixture Tools'))

    // The settings file keeps the key with an empty value; the value is in the credential store.
    const doc = await savedSettings(session.dataHome, (d) => d.mcpServers?.some((s) => s.name === 'Fixture Tools' && s.enabled && s.secureKeys?.length), 'the server enabled with its key')
    const record = doc.mcpServers.find((s) => s.name === 'Fixture Tools')
    assert.deepEqual(record.envVars, { FIXTURE_API_TOKEN: '' })
    assert.deepEqual(record.secureKeys, ['FIXTURE_API_TOKEN'])
    assert.equal(settingsFile().includes(SECRET), false)
    assert.deepEqual(await call('mcp_check_credentials', { serverId: record.id, keys: ['FIXTURE_API_TOKEN'] }), ['FIXTURE_API_TOKEN'])
    const length = await call('mcp_call_tool', { serverId: record.id, toolName: 'token_length', argumentsJson: '{}' })
    assert.equal(length.content[0].text, String(SECRET.length))

    // A server that cannot start shows its error.
    await page.getByRole('button', { name: 'Add Server' }).click()
    await dialog.getByLabel('Name *').fill('Broken Tools')
    await dialog.getByLabel('Command *').fill('node')
    await dialog.getByLabel('Arguments (space-separated)').fill(join(scratch, 'missing.mjs'))
    await dialog.getByRole('button', { name: 'Add Server' }).click()
    await card('Broken Tools').getByRole('switch').click()
    await card('Broken Tools').getByText('Error', { exact: true }).waitFor()
    await card('Broken Tools').getByRole('button', { name: 'Expand Broken Tools' }).click()
    await card('Broken Tools').getByText('Error', { exact: true }).last().waitFor()
    await shots('connections-server-error', card('Broken Tools'))
    // Its editor opens in the card.
    await card('Broken Tools').getByRole('button', { name: 'Edit Server' }).click()
    await card('Broken Tools').getByRole('button', { name: 'Save Changes' }).waitFor()
    await shots('connections-edit-server', card('Broken Tools'))
    await card('Broken Tools').getByRole('button', { name: 'Cancel' }).click()

    // Away and back, the cards say what runs: the page reads it, it does not assume it. The
    // shipped servers switched on by default cannot start in this build and are not counted.
    await nav('Help')
    await page.getByText('How can we help?').waitFor()
    await nav('Connections')
    await card('Fixture Tools').getByText('Running (3 tools)').waitFor()
    await card('Broken Tools').getByText('Error', { exact: true }).waitFor()
    await page.getByText('1 active', { exact: true }).waitFor()
    assert.equal(await page.getByText('Enabled', { exact: true }).count(), 0)
    // They say so, with the reason, and are not shown switched on; none reads as an error.
    for (const [name, script] of [['Web Search', 'web-search.mjs'], ['System Automation', 'system-automation.mjs']]) {
      await card(name).getByText('Not available in this build', { exact: true }).waitFor()
      await card(name).getByTestId('unavailable-reason').filter({ hasText: `its script '${script}' is not installed` }).waitFor()
      assert.equal(await card(name).getByRole('switch').getAttribute('aria-checked'), 'false')
      assert.equal(await card(name).getByText('Error', { exact: true }).count(), 0)
    }
    await shots('connections-after-return')

    // A server that dies later shows it, and is no longer counted.
    const pidOf = async () => Number((await call('mcp_call_tool', { serverId: record.id, toolName: 'pid', argumentsJson: '{}' })).content[0].text)
    process.kill(await pidOf(), 'SIGKILL')
    await card('Fixture Tools').getByText('Stopped', { exact: true }).waitFor()
    await card('Fixture Tools').getByTestId('stopped-reason').filter({ hasText: 'Switch it off and on again to start it.' }).waitFor()
    await page.getByText('0 active', { exact: true }).waitFor()
    await shots('connections-server-ended', card('Fixture Tools'))
    await card('Fixture Tools').getByRole('switch').click()
    await card('Fixture Tools').getByTestId('status-badge').waitFor({ state: 'detached' })
    await card('Fixture Tools').getByRole('switch').click()
    await card('Fixture Tools').getByText('Running (3 tools)').waitFor()
    const pid = await pidOf()

    await card('Broken Tools').getByRole('button', { name: 'Expand Broken Tools' }).click()
    await card('Broken Tools').getByRole('button', { name: 'Remove Server' }).click()
    await card('Broken Tools').waitFor({ state: 'detached' })
    await card('Fixture Tools').getByRole('button', { name: 'Expand Fixture Tools' }).click()
    await card('Fixture Tools').getByRole('button', { name: 'Remove Server' }).click()
    await card('Fixture Tools').waitFor({ state: 'detached' })
    // Removed means stopped: its process ends (reaped, not left a zombie) and it runs no more.
    await until(() => !alive(pid), 'the removed server\'s process to end')
    assert.equal((await call('mcp_get_status')).some((s) => s.server_id === record.id), false)
    assert.deepEqual(await call('mcp_check_credentials', { serverId: record.id, keys: ['FIXTURE_API_TOKEN'] }), [])
    const stored = JSON.parse(await call('load_orlo_settings'))
    assert.equal(stored.mcpServers.some((s) => s.id === record.id), false)

    // A long description reads whole in the card.
    await card('Adobe Creative Cloud').getByRole('button', { name: 'Expand Adobe Creative Cloud' }).click()
    await card('Adobe Creative Cloud').getByTestId('server-description').waitFor()
    await shots('connections-description', card('Adobe Creative Cloud'))
    await card('Adobe Creative Cloud').getByRole('button', { name: 'Collapse Adobe Creative Cloud' }).click()

    await page.getByLabel('Search servers').fill('nothing matches this')
    await page.getByText('Installed (0)').waitFor()
    await shots('connections-servers-empty')
    await page.getByLabel('Search servers').fill('')

    await page.getByRole('button', { name: 'Marketplace' }).click()
    const market = page.getByRole('dialog', { name: 'MCP Marketplace' })
    await market.getByRole('button', { name: 'Featured' }).click()
    await shots('connections-marketplace')
    await market.getByLabel('Search marketplace').fill('no such server')
    await market.getByText('No servers found matching your search').waitFor()
    await shots('connections-marketplace-empty')
    await market.getByRole('button', { name: 'Close' }).click()

    for (const [tab, name] of [
      ['Integrations', 'connections-integrations'],
      ['Permissions', 'connections-permissions'],
      ['Local Apps', 'connections-apps'],
      ['Webhooks', 'connections-webhooks'],
    ]) {
      await page.getByRole('tab', { name: new RegExp(`^${tab}`) }).click()
      await shots(name)
    }
    assert.deepEqual(session.pageErrors, [])
  })

  it('adds a streamable HTTP server with a stored header, runs it and calls its tools', async () => {
    const peer = spawn('node', [HTTP_FIXTURE], { stdio: ['ignore', 'pipe', 'inherit'] })
    try {
      const port = await new Promise((resolve, reject) => {
        peer.stdout.once('data', (d) => resolve(String(d).trim()))
        peer.once('exit', () => reject(new Error('the HTTP fixture ended')))
      })
      await nav('Connections')
      await page.getByRole('tab', { name: /^MCP/ }).click()
      await page.getByRole('button', { name: 'Add Server' }).click()
      const dialog = page.getByRole('dialog', { name: 'Add External MCP Server' })
      await dialog.getByRole('button', { name: 'Remote (SSE/HTTP)' }).click()
      await dialog.getByLabel('Transport').selectOption('http')
      await dialog.getByLabel('Name *').fill('Remote Tools')
      await dialog.getByLabel('Server URL *').fill(`http://127.0.0.1:${port}/mcp`)
      await dialog.getByRole('button', { name: '+ Add' }).click()
      await dialog.getByLabel('Header 1 name').fill('X-Api-Key')
      await dialog.getByLabel('Header 1 value').fill(SECRET)
      await shots('connections-add-http-server')
      await dialog.getByRole('button', { name: 'Add Server' }).click()
      await card('Remote Tools').getByRole('switch').click()
      await card('Remote Tools').getByText('Running (7 tools)').waitFor()

      const doc = await savedSettings(session.dataHome, (d) => d.mcpServers?.some((s) => s.name === 'Remote Tools' && s.enabled), 'the enabled server')
      const record = doc.mcpServers.find((s) => s.name === 'Remote Tools')
      assert.equal(record.transport, 'http')
      assert.deepEqual(record.headers, { 'X-Api-Key': '' })
      assert.equal(settingsFile().includes(SECRET), false)
      const echoed = await call('mcp_call_tool', { serverId: record.id, toolName: 'echo', argumentsJson: '{"n":1}' })
      assert.deepEqual(JSON.parse(echoed.content[0].text).args, { n: 1 })
      const seen = await call('mcp_call_tool', { serverId: record.id, toolName: 'seen', argumentsJson: '{}' })
      assert.equal(JSON.parse(seen.content[0].text).at(-1).key, SECRET)

      // Another server, switched on, that ended on its own: an edit of this one leaves it stopped.
      const token = `run-${process.pid}-${Date.now()}`
      await page.getByRole('button', { name: 'Add Server' }).click()
      await dialog.getByLabel('Name *').fill('Ended Tools')
      await dialog.getByLabel('Command *').fill('node')
      await dialog.getByLabel('Arguments (space-separated)').fill(FIXTURE)
      await dialog.getByRole('button', { name: '+ Add' }).click()
      await dialog.getByLabel('Variable 1 name').fill('FIXTURE_API_TOKEN')
      await dialog.getByLabel('Variable 1 value').fill(token)
      await dialog.getByRole('button', { name: 'Add Server' }).click()
      await card('Ended Tools').getByRole('switch').click()
      await card('Ended Tools').getByText('Running (3 tools)').waitFor()
      const ended = JSON.parse(await call('load_orlo_settings')).mcpServers.find((s) => s.name === 'Ended Tools').id
      process.kill(Number((await call('mcp_call_tool', { serverId: ended, toolName: 'pid', argumentsJson: '{}' })).content[0].text), 'SIGKILL')
      await card('Ended Tools').getByText('Stopped', { exact: true }).waitFor()

      // The edit dialog of a remote server: its address and a new value of its stored header,
      // which is what runs after the save, as the server itself tells.
      const rotated = `rotated-${process.pid}-${Date.now()}`
      await card('Remote Tools').getByRole('button', { name: 'Expand Remote Tools' }).click()
      await card('Remote Tools').getByRole('button', { name: 'Edit Server' }).click()
      const form = card('Remote Tools').getByTestId('server-edit')
      assert.equal(await form.getByLabel('Server URL').inputValue(), `http://127.0.0.1:${port}/mcp`)
      assert.equal(await form.getByLabel('X-Api-Key value').inputValue(), '', 'a stored value is shown')
      await form.getByLabel('Server URL').fill(`http://127.0.0.1:${port}/rotated`)
      await form.getByLabel('X-Api-Key value').fill(rotated)
      await shots('connections-edit-http-server', form)
      await form.getByRole('button', { name: 'Save Changes' }).click()
      await form.waitFor({ state: 'detached' })
      const lastSeen = async () => {
        const answer = await call('mcp_call_tool', { serverId: record.id, toolName: 'seen', argumentsJson: '{}' }).catch(() => null)
        return answer ? JSON.parse(answer.content[0].text).at(-1) : null
      }
      let last = null
      await until(async () => (last = await lastSeen())?.key === rotated, 'the server to be reached with the new header')
      assert.equal(last.url, '/rotated')
      await card('Remote Tools').getByText('Running (7 tools)').waitFor()
      assert.equal(settingsFile().includes(rotated), false)
      assert.equal((await call('mcp_get_status')).find((s) => s.server_id === ended)?.status, 'stopped')
      await card('Ended Tools').getByText('Stopped', { exact: true }).waitFor()

      for (const name of ['Remote Tools', 'Ended Tools']) {
        if (name === 'Ended Tools') await card(name).getByRole('button', { name: `Expand ${name}` }).click()
        await card(name).getByRole('button', { name: 'Remove Server' }).click()
        await card(name).waitFor({ state: 'detached' })
      }
      assert.deepEqual(session.pageErrors, [])
    } finally {
      peer.kill()
    }
  })

  it('searches the help centre and sends feedback to the web service', async () => {
    await nav('Help')
    await page.getByText('How can we help?').waitFor()
    await shots('help-welcome')
    await page.getByLabel('Search help').fill('hotkeys')
    await page.getByText('1 result for').waitFor()
    await page.getByRole('button', { name: 'Keyboard Shortcuts Reference' }).click()
    await shots('help-search')
    await page.getByLabel('Search help').fill('qwertyuiop')
    await page.getByText('No articles found').waitFor()
    await shots('help-empty')
    await page.getByLabel('Search help').fill('')

    await page.getByRole('button', { name: 'Feature Request' }).click()
    await page.getByLabel('Feedback message').fill('  Please add dark mode  ')
    await page.getByRole('button', { name: 'Send Feedback' }).click()
    await page.getByText('Feedback sent — thank you!').waitFor()
    assert.equal(feedback.length, 1)
    assert.equal(feedback[0].category, 'feature')
    assert.equal(feedback[0].message, 'Please add dark mode')
    assert.equal(feedback[0].email, 'ada@vantel.ca')

    refuseFeedback = true
    await page.getByLabel('Feedback message').fill('This one fails')
    await page.getByRole('button', { name: 'Send Feedback' }).click()
    // The transport's own words are behind the toast's Details.
    const refused = page.getByTestId('toast').filter({ hasText: /^Failed to send feedback \(.+\) — please try again\./ })
    await refused.waitFor()
    assert.match(await refused.innerText(), /^Failed to send feedback \(the server closed the connection without answering\) — please try again\.\s*Details$/)
    assert.equal(await page.getByLabel('Feedback message').inputValue(), 'This one fails')
    await shots('help-feedback-failed')
    refuseFeedback = false
  })
})

// A program and window of its own: the page is loaded again with talk mode on, which is
// done before anything else has run in that window.
describe('skill packs screen', { skip: skip ?? false }, () => {
  withSession()

  it('imports skill packs after review, from a file and a folder, and exports the same bytes', async () => {
    // A pack file as the program writes it, and a folder holding two pack folders.
    await call('skill_create_pack', { name: 'Invoice Helper', description: 'Writes invoices', tags: ['business', 'finance'] })
    await call('skill_add_context', { packId: 'invoice-helper', filename: 'rates.md', content: 'Hourly rate: 120\n'.repeat(200) })
    const original = join(scratch, 'invoice-helper.orlopack')
    await call('skill_export_pack', { packId: 'invoice-helper', destPath: original })
    const source = join(scratch, 'packs')
    mkdirSync(source)
    for (const name of ['Alpha Pack', 'Beta Pack']) {
      const m = await call('skill_create_pack', { name, description: '', tags: [] })
      cpSync(join(session.dataHome, APP_DIR, 'skill-packs', m.id), join(source, m.id), { recursive: true })
    }
    for (const id of ['invoice-helper', 'alpha-pack', 'beta-pack']) await call('skill_delete_pack', { packId: id })
    writeFileSync(join(scratch, 'broken.orlopack'), '{"manifest": 5}')

    // The section sits in the settings page's Features tab while talk mode is on.
    const doc = JSON.parse(await call('load_orlo_settings'))
    await call('save_orlo_settings', { settingsJson: JSON.stringify({ ...doc, talkMode: true }) })
    await page.goto(session.backEnd.url, { waitUntil: 'commit' })
    // A reloaded page may ask to sign in again; the fake service lets it.
    const email = page.getByLabel('Email')
    await Promise.race([email.waitFor(), page.getByRole('button', { name: 'Settings', exact: true }).first().waitFor()])
    if (await email.isVisible()) {
      await email.fill('ada@vantel.ca')
      await page.getByLabel('Password').fill('pw')
      await page.getByRole('button', { name: 'Advanced options' }).click()
      await page.getByLabel('API Base URL (dev only)').fill(session.service.origin)
      await page.getByRole('button', { name: 'Sign In' }).click()
    }
    await nav('Settings')
    await page.getByRole('button', { name: 'Features', exact: true }).or(page.getByRole('tab', { name: 'Features' })).first().click()
    const section = page.getByTestId('skill-packs')
    await section.waitFor()
    await section.getByText('0 packs').waitFor()
    await shots('skills-empty')

    await section.getByRole('button', { name: 'Import', exact: true }).click()
    await page.getByRole('dialog', { name: 'Import Skill Pack' }).getByText(/open in a web browser, which cannot show a file picker/).waitFor()
    await shots('skills-path-prompt')
    await typePath(join(scratch, 'broken.orlopack'))
    await page.getByText(/^Invalid pack: /).waitFor()
    await shots('skills-invalid')

    await section.getByRole('button', { name: 'Import', exact: true }).click()
    await typePath(original)
    const review = page.getByRole('dialog', { name: 'Review Skill Pack' })
    await review.getByText('1 context file — will be injected into AI prompts').waitFor()
    await review.getByText('rates.md (3,400 chars)').click()
    await shots('skills-review-file')
    // The file changes after the review: what was reviewed is what gets installed.
    const reviewed = readFileSync(original)
    writeFileSync(original, reviewed.toString().replace('Writes invoices', 'Changed after review'))
    await review.getByRole('button', { name: 'Import Pack' }).click()
    await page.getByText('"Invoice Helper" imported').waitFor()
    await section.getByText('Writes invoices').waitFor()

    const exported = join(scratch, 'exported.orlopack')
    await section.getByRole('button', { name: 'Export Invoice Helper' }).click()
    await typePath(exported)
    await waitForFile(exported)
    assert.deepEqual(readFileSync(exported), reviewed)

    await section.getByRole('button', { name: 'Import Folder' }).click()
    await typePath(source)
    await review.getByRole('button', { name: 'Import 2 Packs' }).waitFor()
    await shots('skills-review-folder')
    await review.getByRole('button', { name: 'Import 2 Packs' }).click()
    await page.getByText('Imported 2 skill packs').waitFor()
    await section.getByText('3 packs').waitFor()
    await shots('skills-list')
    assert.deepEqual(session.pageErrors, [])
  })
})

// Whether the process runs; a zombie left unreaped counts as running.
function alive(pid) {
  try {
    process.kill(pid, 0)
    return true
  } catch (e) {
    return e.code !== 'ESRCH'
  }
}

async function until(done, what, ms = 10_000) {
  for (const end = Date.now() + ms; Date.now() < end; await new Promise((r) => setTimeout(r, 25))) if (await done()) return
  throw new Error(`waited in vain for ${what}`)
}

async function waitForFile(path) {
  for (let i = 0; i < 100; i++) {
    try {
      if (readFileSync(path).length > 0) return
    } catch {
      // not written yet
    }
    await new Promise((r) => setTimeout(r, 50))
  }
  throw new Error(`${path} was not written`)
}
