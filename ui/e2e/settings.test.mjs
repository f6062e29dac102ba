// The settings page, its integrations and the webhooks view through the real program: cloud keys
// that stay stored but never come back to the page, tool servers configured by an integration
// without their secrets in the settings file, an outgoing webhook reaching a local receiver and
// the incoming listener taking a signed request.
import assert from 'node:assert/strict'
import { mkdirSync, readFileSync, writeFileSync } from 'node:fs'
import { createServer } from 'node:http'
import { join } from 'node:path'
import { after, before, describe, it } from 'node:test'
import { anthropicText, fakeAnthropic, fakeOllama } from './fakes.mjs'
import { assertAccessible, screenshot, skipReason } from './harness.mjs'
import { APP_DIR, ipc, signedInSession } from './session.mjs'

const skip = skipReason()
const API_KEY = 'sk-ant-e2e-not-a-real-key'
const SIZES = [
  [1280, 800],
  [900, 600],
]

/** A local HTTP server that records every request and answers 200. */
function receiver() {
  const requests = []
  const waiters = []
  const server = createServer((req, res) => {
    let body = ''
    req.setEncoding('utf8')
    req.on('data', (d) => (body += d))
    req.on('end', () => {
      requests.push({ method: req.method, path: req.url, headers: req.headers, body })
      res.writeHead(200, { 'Content-Type': 'application/json' })
      res.end('{"ok":true}')
      for (const w of waiters.splice(0)) w()
    })
  })
  return new Promise((resolve) =>
    server.listen(0, '127.0.0.1', () =>
      resolve({
        origin: `http://127.0.0.1:${server.address().port}`,
        requests,
        next: () => new Promise((r) => waiters.push(r)),
        close: () => new Promise((r) => (server.closeAllConnections?.(), server.close(() => r()))),
      }),
    ),
  )
}

/** A port nothing listens on right now. */
function freePort() {
  return new Promise((resolve) => {
    const s = createServer()
    s.listen(0, '127.0.0.1', () => {
      const { port } = s.address()
      s.close(() => resolve(port))
    })
  })
}

async function until(check, what, ms = 10_000) {
  const end = Date.now() + ms
  for (;;) {
    const value = await check()
    if (value) return value
    if (Date.now() > end) throw new Error(`timed out waiting for ${what}`)
    await new Promise((r) => setTimeout(r, 50))
  }
}

describe('settings, integrations and webhooks', { skip: skip ?? false }, () => {
  let session
  let anthropic
  let hooks
  let ollama
  let page
  const cloudKeys = []

  before(async () => {
    anthropic = await fakeAnthropic({
      reply: (req, sse) => {
        cloudKeys.push(req.headers['x-api-key'])
        anthropicText(sse, ['ok'])
      },
    })
    hooks = await receiver()
    ollama = await fakeOllama()
    session = await signedInSession({
      overrides: {
        anthropic_messages_url: `${anthropic.origin}/v1/messages`,
        ollama_origin: ollama.origin,
        // Made-up client registrations of the right shapes: this build can connect both services.
        google_client_id: '0000000000-fakefakefakefakefakefakefakefake.apps.googleusercontent.com',
        google_client_secret: 'GOCSPX-fakefakefakefakefakefakefake',
        microsoft_client_id: '00000000-0000-0000-0000-000000000000',
        microsoft_client_secret: 'fake~microsoft~secret~for~tests~00000000',
      },
    })
    page = session.page
  })

  after(async () => {
    await session?.close()
    await anthropic?.close()
    await hooks?.close()
    await ollama?.close()
  })

  const settingsFile = () => {
    const text = readFileSync(join(session.dataHome, APP_DIR, 'settings.json'), 'utf8')
    return JSON.parse(JSON.parse(text).orlo_settings)
  }
  const openSettings = async () => {
    await page.getByRole('navigation', { name: 'Main' }).getByText('Settings', { exact: true }).click()
    await page.getByRole('heading', { name: 'Settings', exact: true }).waitFor()
  }
  const tab = (name) => page.getByRole('tab', { name, exact: true }).click()
  // `focus`, when given, is scrolled into view at each size.
  const shots = async (name, focus = null) => {
    for (const [w, h] of SIZES) {
      await page.setViewportSize({ width: w, height: h })
      await focus?.scrollIntoViewIfNeeded()
      await screenshot(page, `${name}-${w}x${h}`)
      await assertAccessible(page, `${name} at ${w}×${h}`)
    }
    await page.setViewportSize({ width: 1280, height: 800 })
  }
  const call = (command, args) => ipc(page, session.backEnd.token, command, args)
  const chatCloud = () =>
    ipc(page, session.backEnd.token, 'chat_cloud', {
      message: 'hi',
      conversationId: 'c-settings',
      history: [],
      providerId: 'anthropic',
      siteDomain: '',
      siteProducts: [],
    })

  it('draws every tab, keeps the profile and the privacy choices, and tells the truth about them', async () => {
    await page.setViewportSize({ width: 1280, height: 800 })
    await openSettings()
    await page.getByText('Ada Lovelace').waitFor()
    await page.getByText('Version 1.0.2-beta').waitFor()
    await shots('settings-general')

    await tab('My Profile')
    await shots('settings-profile-empty')
    await page.getByLabel('Skill').fill('  Negotiation ')
    await page.getByLabel('Skill').press('Enter')
    await page.getByLabel('Skill').fill('SQL')
    await page.getByRole('button', { name: 'Add', exact: true }).click()
    await page.getByLabel('Location').fill('Halifax, NS, Canada')
    await until(() => settingsFile().userProfile?.location === 'Halifax, NS, Canada', 'the profile saved')
    assert.deepEqual(settingsFile().userProfile.skills, ['Negotiation', 'SQL'])
    await shots('settings-profile')

    await tab('Apps')
    await shots('settings-apps')

    await tab('AI Engine')
    await page.getByTestId('engine-model-card').getByText('Running', { exact: true }).waitFor()
    await shots('settings-engine-ollama', page.getByTestId('engine-model-card'))
    await page.getByRole('button', { name: /Claude CLI/ }).click()
    await page.getByRole('heading', { name: 'Claude CLI — Model' }).waitFor()
    await page.getByLabel('Custom model ID').fill('claude-custom-1')
    await until(() => settingsFile().engineModels?.claude === 'claude-custom-1', 'the model saved')
    assert.equal(settingsFile().activeEngine, 'claude')
    await shots('settings-engine-claude', page.getByTestId('engine-model-card'))
    await page.getByRole('button', { name: /Ollama \(Local\)/ }).click()
    // The local model server gone: the status read on opening says so and no model is offered.
    await ollama.close()
    ollama = null
    await page.getByRole('navigation', { name: 'Main' }).getByText('Chat', { exact: true }).click()
    await openSettings()
    await tab('AI Engine')
    await page.getByTestId('engine-model-card').getByText(/Not installed|Installed but not running/).waitFor()
    assert.equal(await page.getByTestId('engine-model-card').getByRole('button').count(), 0)
    await shots('settings-engine-failing', page.getByTestId('engine-model-card'))

    await tab('Data Privacy')
    const privacy = page.getByTestId('settings-privacy')
    assert.doesNotMatch(await privacy.textContent(), /automatically strips|redact matching patterns/)
    await page.getByTestId('privacy-warning').waitFor()
    await page.getByRole('switch', { name: 'Financial figures' }).click()
    await until(() => settingsFile().privacyRules?.find((r) => r.id === 'financial')?.enabled === true, 'the rule saved')
    await shots('settings-privacy', page.getByTestId('privacy-warning'))

    await tab('Features')
    await shots('settings-features-off')
    assert.equal(await page.getByTestId('auto-speak-row').count(), 0)
    await page.getByRole('switch', { name: 'Talk Mode' }).click()
    await page.getByTestId('auto-speak-row').waitFor()
    await page.getByRole('switch', { name: 'Code Mode' }).click()
    await page.getByRole('button', { name: 'Manage Code Workspaces & Rules' }).waitFor()
    await until(() => settingsFile().codeMode === true && settingsFile().talkMode === true, 'the switches saved')
    await shots('settings-features-on')
    await page.getByRole('switch', { name: 'Talk Mode' }).click()
    await page.getByTestId('auto-speak-row').waitFor({ state: 'detached' })
    assert.deepEqual(session.pageErrors, [])
  })

  it('stores a cloud key without ever showing it again, and a save with the key field empty removes it', async () => {
    await openSettings()
    await tab('Cloud LLM')
    const block = page.getByTestId('provider-anthropic')
    // Nothing typed: Save sends nothing.
    await block.getByRole('button', { name: 'Save' }).click()
    await chatCloud().catch((e) => assert.match(String(e), /No API key configured/))
    assert.deepEqual(cloudKeys, [])

    await block.getByLabel('Claude (Anthropic) API key').fill(API_KEY)
    await block.getByRole('button', { name: 'Save' }).click()
    await block.getByRole('button', { name: 'Saved!' }).waitFor()
    await shots('settings-cloud-saved')
    await chatCloud()
    assert.deepEqual(cloudKeys, [API_KEY])

    // A fresh load of the page: nothing of the form survives.
    await page.goto(session.backEnd.url)
    await openSettings()
    await tab('Cloud LLM')
    assert.equal(await block.getByLabel('Claude (Anthropic) API key').inputValue(), '')
    assert.equal(await block.getByLabel('Claude (Anthropic) model').inputValue(), 'claude-sonnet-4-20250514')
    // A save that carries the key again changes the model and keeps the key.
    await block.getByLabel('Claude (Anthropic) API key').fill(API_KEY)
    await block.getByLabel('Claude (Anthropic) model').fill('claude-opus-4-20250514')
    await block.getByRole('button', { name: 'Save' }).click()
    await block.getByRole('button', { name: 'Saved!' }).waitFor()
    await chatCloud()
    assert.deepEqual(cloudKeys, [API_KEY, API_KEY])
    await shots('settings-cloud')
    // The card says what the stored key serves, and so does the local engine's line.
    await page.getByText(/^The Anthropic key is used for messages sent with @cloud, .*background tasks, and the remote jobs Vantel sends to this device from your account\./).waitFor()
    await tab('AI Engine')
    await page.getByText('Complex messages and all images go to Anthropic, whose key is stored.', { exact: false }).waitFor()
    await tab('Cloud LLM')
    const privacyLine = async () => {
      await page.getByRole('navigation', { name: 'Main' }).getByText('Chat', { exact: true }).click()
      const text = await page.getByTestId('privacy-line').textContent()
      await openSettings()
      await tab('Cloud LLM')
      return text
    }
    assert.match(await privacyLine(), /may go to a cloud provider \(Anthropic\)/)
    // The block shows the stored key and the saved model once it has read them; a change of the
    // model alone keeps the key.
    await block.getByPlaceholder('Key stored — empty removes it').waitFor()
    assert.equal(await block.getByLabel('Claude (Anthropic) model').inputValue(), 'claude-opus-4-20250514')
    await block.getByLabel('Claude (Anthropic) model').fill('claude-sonnet-4-20250514')
    await block.getByRole('button', { name: 'Save', exact: true }).click()
    await block.getByRole('button', { name: 'Saved!' }).waitFor()
    await chatCloud()
    assert.deepEqual(cloudKeys, [API_KEY, API_KEY, API_KEY])
    // The key field emptied: the stored key is removed, and the chat says its messages stay here.
    await block.getByLabel('Claude (Anthropic) API key').fill('x')
    await block.getByLabel('Claude (Anthropic) API key').fill('')
    await block.getByRole('button', { name: 'Save and remove key' }).click()
    await block.getByRole('button', { name: 'Saved, key removed' }).waitFor()
    await chatCloud().catch((e) => assert.match(String(e), /No API key configured/))
    assert.deepEqual(cloudKeys, [API_KEY, API_KEY, API_KEY])
    assert.equal((await ipc(page, session.backEnd.token, 'get_cloud_providers')).find((p) => p.id === 'anthropic').configured, false)
    assert.equal(await privacyLine(), 'Local — messages stay on this machine; add a cloud key in Settings for images')
    await page.getByText(/^No key stored: chat stays on this computer\./).waitFor()

    // An endpoint over plain http to another machine, or with a password in it, is refused.
    const custom = page.getByTestId('provider-custom')
    for (const [url, problem] of [
      ['http://llm.example.com/v1/chat/completions', 'Use https:// (plain http is allowed only for this computer)'],
      ['https://me:pw@llm.example.com/v1', 'Remove the user name and password from the address'],
    ]) {
      await custom.getByLabel('Custom (OpenAI-compatible) API key').fill('k-custom')
      await custom.getByLabel('Custom (OpenAI-compatible) base URL').fill(url)
      await custom.getByRole('button', { name: 'Save' }).click()
      await custom.getByText(problem).waitFor()
    }
    await shots('settings-cloud-failing', custom.getByText('Remove the user name and password from the address'))
    const providers = await ipc(page, session.backEnd.token, 'get_cloud_providers')
    assert.equal(providers.find((p) => p.id === 'custom').configured, false)

    // Opened by its address while the list of keys cannot be read: the error shows; a change of
    // the model alone sends no key, so it keeps the stored one; a save with the key field emptied
    // is not sent, since it could remove a key that is stored.
    await page.route('**/ipc/get_cloud_providers', (route) =>
      route.fulfill({ status: 500, contentType: 'application/json', body: JSON.stringify({ error: 'Keyring locked' }) }),
    )
    await page.goto(session.backEnd.url)
    await openSettings()
    await tab('Cloud LLM')
    await page.getByTestId('load-error').getByText('Could not read the cloud providers: Keyring locked').waitFor()
    await block.getByLabel('Claude (Anthropic) model').fill('claude-opus-4-20250514')
    await block.getByRole('button', { name: 'Save' }).click()
    await block.getByRole('button', { name: 'Saved!' }).waitFor()
    await block.getByLabel('Claude (Anthropic) API key').fill('x')
    await block.getByLabel('Claude (Anthropic) API key').fill('')
    await block.getByRole('button', { name: /^Save/ }).first().click()
    await block.getByText('Enter the API key to save: whether one is stored could not be read').waitFor()
    await shots('settings-cloud-unread')
    await page.unroute('**/ipc/get_cloud_providers')
    await page.getByTestId('load-error').getByRole('button', { name: 'Try again' }).click()
    await page.getByTestId('load-error').waitFor({ state: 'detached' })
    assert.deepEqual(cloudKeys, [API_KEY, API_KEY, API_KEY])
    assert.deepEqual(session.pageErrors, [])
  })

  it('adds and removes a custom tool server and refuses a blocked command', async () => {
    await openSettings()
    await tab('MCP Servers')
    await shots('settings-mcp')
    await page.getByRole('button', { name: 'Add Custom MCP Server' }).click()
    await page.getByLabel('Server name').fill('Notes')
    await page.getByLabel('Command (e.g. npx, node, python)').fill('/usr/bin/Python3')
    await page.getByRole('button', { name: 'Add Server' }).click()
    await page.getByText('Command "python3" is blocked for security. Use npm/npx/node/deno/bun.').waitFor()
    await page.getByLabel('Command (e.g. npx, node, python)').fill('node')
    await page.getByLabel('Arguments (space-separated)').fill('-c $(whoami)')
    await page.getByRole('button', { name: 'Add Server' }).click()
    await page.getByText('Arguments contain shell injection patterns — blocked for security.').waitFor()
    await shots('settings-mcp-failing')
    await page.getByLabel('Arguments (space-separated)').fill('notes-server.mjs --port 8080')
    await page.getByRole('button', { name: 'Add Server' }).click()
    const row = page.locator('[data-testid^="server-custom-"]')
    await row.getByText('Custom').waitFor()
    await row.getByText('node notes-server.mjs --port 8080').waitFor()
    await until(() => settingsFile().mcpServers?.some((s) => s.name === 'Notes' && s.source === 'custom'), 'the server saved')
    await page.getByRole('button', { name: 'Remove Notes' }).click()
    await until(() => !settingsFile().mcpServers.some((s) => s.name === 'Notes'), 'the server removed')
  })

  // Another client (a second tab, say) saves through the page's own commands while the page is
  // open: the page shows what it saved, and the page's next save keeps it.
  it('shows a change saved elsewhere, and its own next save keeps it', async () => {
    const elsewhere = async (change) => {
      const doc = JSON.parse(await call('load_orlo_settings'))
      change(doc)
      await call('save_orlo_settings', { settingsJson: JSON.stringify(doc) })
      await call('mcp_sync_enabled')
    }
    const args = () => settingsFile().mcpServers.find((s) => s.id === 'custom-elsewhere')?.args
    await openSettings()
    await tab('MCP Servers')
    await elsewhere((doc) =>
      (doc.mcpServers ??= []).push({
        id: 'custom-elsewhere', name: 'Elsewhere', description: '', transport: 'stdio', command: 'node', args: ['old.mjs'],
        envVars: {}, secureKeys: [], enabled: false, builtin: false, source: 'custom', category: '',
      }),
    )
    const row = page.getByTestId('server-custom-elsewhere')
    await row.getByText('node old.mjs').waitFor()
    await elsewhere((doc) => (doc.mcpServers.find((s) => s.id === 'custom-elsewhere').args = ['new.mjs']))
    await row.getByText('node new.mjs').waitFor()

    const codeMode = settingsFile().codeMode
    await tab('Features')
    await page.getByRole('switch', { name: 'Code Mode' }).click()
    await until(() => settingsFile().codeMode === !codeMode, 'the page saved its own change')
    assert.deepEqual(args(), ['new.mjs'])
    await tab('MCP Servers')
    await page.getByRole('button', { name: 'Remove Elsewhere' }).click()
    await until(() => args() === undefined, 'the server removed')
    assert.deepEqual(session.pageErrors, [])
  })

  it('connects Google without its secrets in the settings file, disconnects it, and shows a failing connection', async () => {
    await openSettings()
    await tab('Integrations')
    await shots('settings-integrations')
    await page.getByTestId('integration-google').getByRole('button', { name: 'Connect' }).click()
    const dialog = page.getByRole('dialog')
    await dialog.getByText('What ORLO will access').waitFor()
    await shots('settings-integrations-dialog')
    await dialog.getByRole('button', { name: 'Connect with Google' }).click()
    await page.getByTestId('integration-google').getByText('Connected', { exact: true }).waitFor()
    await shots('settings-integrations-connected')

    const doc = await until(() => {
      const saved = settingsFile()
      return saved.integrations?.find((i) => i.id === 'google')?.connected && saved
    }, 'the integration saved')
    const drive = doc.mcpServers.find((s) => s.id === 'google-drive')
    assert.deepEqual(drive.envVars, { GOOGLE_CLIENT_ID: '', GOOGLE_CLIENT_SECRET: '' })
    assert.deepEqual(drive.secureKeys, ['GOOGLE_CLIENT_ID', 'GOOGLE_CLIENT_SECRET'])
    const gmail = doc.mcpServers.find((s) => s.id === 'google-gmail')
    assert.equal(gmail.envVars.GOOGLE_OAUTH_CREDENTIALS, join(session.dataHome, APP_DIR, 'google', 'credentials.json'))
    assert.equal(doc.integrations.find((i) => i.id === 'google').connected, true)
    const stored = await ipc(page, session.backEnd.token, 'mcp_check_credentials', { serverId: 'google-drive', keys: ['GOOGLE_CLIENT_ID', 'GOOGLE_CLIENT_SECRET'] })
    assert.deepEqual(stored, ['GOOGLE_CLIENT_ID', 'GOOGLE_CLIENT_SECRET'])

    await page.getByTestId('integration-google').getByRole('button', { name: 'Disconnect' }).click()
    await page.getByText('Google Workspace disconnected').waitFor()
    await until(() => settingsFile().mcpServers.filter((s) => s.id.startsWith('google-')).every((s) => !s.enabled), 'the servers off')

    // A file where the Microsoft folder should be: the error stays in the dialog.
    mkdirSync(join(session.dataHome, APP_DIR), { recursive: true })
    writeFileSync(join(session.dataHome, APP_DIR, 'microsoft'), 'in the way')
    await page.getByTestId('integration-microsoft').getByRole('button', { name: 'Connect' }).click()
    await dialog.getByRole('button', { name: 'Connect with Microsoft' }).click()
    await dialog.getByRole('alert').getByText('File exists (os error 17)').waitFor()
    await shots('settings-integrations-failing')
    await dialog.getByRole('button', { name: 'Cancel' }).click()
    assert.equal(settingsFile().integrations.find((i) => i.id === 'microsoft').connected, false)
  })

  it('fires an outgoing webhook at a local receiver and takes a signed incoming call through the listener', async () => {
    await page.getByRole('navigation', { name: 'Main' }).getByText('Connections', { exact: true }).click()
    await page.getByRole('button', { name: /^Webhooks/ }).or(page.getByRole('tab', { name: /^Webhooks/ })).first().click()
    const view = page.getByTestId('webhooks-view')
    // The tab's count follows the list the view shows.
    const counted = (n) => page.getByRole('tab', { name: /^Webhooks/ }).filter({ hasText: new RegExp(`^Webhooks${n}$`) }).waitFor()
    await view.getByText('No webhooks configured').waitFor()
    await counted(0)
    await shots('webhooks-empty')

    // Outgoing: created, tested, the receiver gets the secret that the row shows.
    await view.getByRole('button', { name: 'Add Webhook' }).click()
    const form = page.getByTestId('webhook-form')
    await form.getByPlaceholder('e.g. Zapier — New Lead').fill('Local receiver')
    await form.getByPlaceholder(/^https:\/\/hooks/).fill('http://user:pw@127.0.0.1:1/hook')
    await form.getByText('Remove the user name and password from the address').waitFor()
    assert.equal(await form.getByRole('button', { name: 'Create Webhook' }).isDisabled(), true)
    await form.getByPlaceholder(/^https:\/\/hooks/).fill('http://hooks.example.com/hook')
    await shots('webhooks-form-failing', form.getByText('Use https:// (plain http is allowed only for this computer)'))
    await form.getByPlaceholder(/^https:\/\/hooks/).fill(`${hooks.origin}/hook`)
    await form.getByRole('button', { name: 'New Lead' }).click()
    await form.getByLabel('Header name').fill('X-Team')
    await form.getByLabel('Header value').fill('sales')
    await form.getByRole('button', { name: 'Add', exact: true }).click()
    await shots('webhooks-form')
    await form.getByRole('button', { name: 'Create Webhook' }).click()
    const row = view.getByTestId('webhook-Local receiver')
    await row.waitFor()
    await counted(1)
    const arrived = hooks.next()
    await row.getByRole('button', { name: 'Test' }).click()
    await row.getByRole('button', { name: 'Sent!' }).waitFor()
    await arrived
    const [call] = hooks.requests
    assert.equal(call.path, '/hook')
    assert.equal(call.headers['x-team'], 'sales')
    assert.equal(JSON.parse(call.body).event, 'test')
    const secret = call.headers['x-orlo-secret']
    assert.match(secret, /^[0-9a-f]{32}$/)
    await row.getByRole('button', { name: 'Expand' }).click()
    assert.equal(await row.getByTestId('secret-preview').textContent(), secret.slice(0, 12) + '...')
    await row.getByTestId('deliveries').getByText('success').waitFor()
    await row.getByText('200').waitFor()
    await shots('webhooks-outgoing', row.getByTestId('deliveries'))

    // Incoming: the listener takes a call with the right secret and refuses a wrong one.
    await view.getByRole('button', { name: 'Add Webhook' }).click()
    await form.getByRole('button', { name: /Incoming/ }).click()
    await form.getByPlaceholder('e.g. Zapier — New Lead').fill('From CRM')
    await form.getByRole('button', { name: 'Create Webhook' }).click()
    const incoming = view.getByTestId('webhook-From CRM')
    await incoming.waitFor()
    await counted(2)
    const port = await freePort()
    await view.getByLabel('Listener port').fill(`${port}x`)
    assert.equal(await view.getByLabel('Listener port').inputValue(), String(port))
    await view.getByRole('button', { name: 'Start', exact: true }).click()
    await view.getByText(`Listening :${port}`).waitFor()
    await incoming.getByRole('button', { name: 'Expand' }).click()
    await incoming.getByText('No deliveries yet').waitFor()
    const list = await ipc(page, session.backEnd.token, 'webhook_list')
    const hook = list.find((w) => w.name === 'From CRM')
    const post = (secretHeader) =>
      fetch(`http://127.0.0.1:${port}/webhook/${hook.id}`, {
        method: 'POST',
        headers: { 'Content-Type': 'application/json', 'X-Webhook-Secret': secretHeader },
        body: JSON.stringify({ lead: 'Grace' }),
      })
    assert.equal((await post('wrong-secret')).status, 401)
    assert.equal((await post(hook.secret)).status, 200)
    await incoming.getByTestId('deliveries').getByText('success').waitFor()
    assert.equal(await incoming.getByTestId('listener-line').textContent(), `Listener is active on this computer: POST http://127.0.0.1:${port}/webhook/${hook.id}`)
    await shots('webhooks-incoming', incoming.getByTestId('deliveries'))

    await view.getByRole('button', { name: 'Stop Listener' }).click()
    await view.getByText('Listener Off').waitFor()
    await incoming.getByText('Start the listener above to receive incoming webhooks.').waitFor()
    await incoming.getByRole('button', { name: 'Delete Webhook' }).click()
    await incoming.waitFor({ state: 'detached' })
    await counted(1)
    assert.deepEqual(session.pageErrors, [])
  })
})
