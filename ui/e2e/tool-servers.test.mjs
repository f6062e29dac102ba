// Command servers through the real program: the back end's judgement of every command form of
// the shared table (tests/mcp/command_forms.json), the Connections dialog refusing a blocked
// command before anything is added, and two servers offering one tool in a cloud turn, where a
// card's rejection marks that card's own call.
import assert from 'node:assert/strict'
import { chmodSync, copyFileSync, existsSync, mkdirSync, mkdtempSync, readFileSync, rmSync, symlinkSync, realpathSync, writeFileSync } from 'node:fs'
import { tmpdir } from 'node:os'
import { join } from 'node:path'
import { after, before, describe, it } from 'node:test'
import { anthropicText, fakeAnthropic, PNG_BASE64 } from './fakes.mjs'
import { skipReason } from './harness.mjs'
import { ipc, savedSettings, signedInSession } from './session.mjs'

const skip = skipReason()
const TABLE = JSON.parse(readFileSync(new URL('../../tests/mcp/command_forms.json', import.meta.url), 'utf8'))
const NOTES = new URL('./fixtures/note_server.mjs', import.meta.url).pathname
const SHELLS = ['bash', 'sh', 'zsh', 'fish', 'csh', 'ksh', 'dash']

// The program of that name on PATH, its links followed.
function onPath(name) {
  for (const dir of (process.env.PATH ?? '/bin:/usr/bin').split(':')) {
    const p = join(dir || '.', name)
    if (existsSync(p)) return realpathSync(p)
  }
  throw new Error(`${name} is not on PATH`)
}

function makeFiles(files, dir) {
  for (const [name, what] of Object.entries(files)) {
    const p = join(dir, name)
    if (what.link) symlinkSync(onPath(what.link), p)
    else if (what.copy) copyFileSync(onPath(what.copy), p)
    else {
      writeFileSync(p, what.script)
      chmodSync(p, 0o700)
    }
  }
}

describe('the command block', { skip: skip ?? false }, () => {
  let session
  let page
  const scratch = mkdtempSync(join(tmpdir(), 'orlo-e2e-forms-'))
  before(async () => {
    session = await signedInSession()
    page = session.page
  })
  after(async () => {
    await session?.close()
    rmSync(scratch, { recursive: true, force: true })
  })

  it('judges every form of the shared table as the back end starts it', async () => {
    const wrong = []
    for (const [i, row] of TABLE.forms.entries()) {
      const dir = join(scratch, String(i))
      const placed = (t) => t.replaceAll('{dir}', dir)
      if (row.files) {
        mkdirSync(dir)
        makeFiles(row.files, dir)
      }
      const args = { command: placed(row.command), args: row.args.map(placed) }
      if (row.env) args.env = Object.fromEntries(Object.entries(row.env).map(([k, v]) => [k, placed(v)]))
      const got = await ipc(page, session.backEnd.token, 'mcp_check_command', args)
      const ok = row.too_involved
        ? got !== null && !('program' in got) && !('argument' in got) && /too involved to be checked/.test(got.error)
        : row.blocked
          ? got?.program === row.blocked || (row.blocked === 'a shell' && SHELLS.includes(got?.program))
          : row.argument
            ? got?.argument === row.argument
            : got === null
      if (ok && got && !/blocked for security|shell injection pattern/.test(got.error)) wrong.push([row, got])
      if (!ok) wrong.push([row, got])
    }
    assert.deepEqual(wrong, [])
  })

  it('the Connections dialog refuses a blocked command at once, and adds nothing', async () => {
    await page.getByRole('button', { name: 'Connections', exact: true }).first().click()
    await page.getByRole('button', { name: 'Add Server' }).click()
    const dialog = page.getByRole('dialog', { name: 'Add External MCP Server' })
    await dialog.getByLabel('Name *').fill('Interpreter')
    await dialog.getByLabel('Command *').fill('python3.11')
    await dialog.getByLabel('Arguments (space-separated)').fill('-m server')
    await dialog.getByRole('button', { name: 'Add Server' }).click()
    await page.getByText('Command "python3" is blocked for security. Use npm/npx/node/deno/bun.').waitFor()
    // Nothing was added: the dialog is still open, and no "Added" toast came first.
    assert.equal(await dialog.isVisible(), true)
    assert.equal(await page.getByText(/^Added Interpreter/).count(), 0)
    const doc = JSON.parse(await ipc(page, session.backEnd.token, 'load_orlo_settings'))
    assert.equal((doc.mcpServers ?? []).some((s) => s.name === 'Interpreter'), false)
    assert.deepEqual(session.pageErrors, [])
  })
})

describe('two servers offering one tool', { skip: skip ?? false }, () => {
  let session
  let anthropic
  let page
  let script = []
  const requests = []
  before(async () => {
    anthropic = await fakeAnthropic({
      reply: (req, sse) => {
        requests.push(req)
        const next = script.shift()
        if (next) return next(sse, req)
        anthropicText(sse, ['(no script)'])
      },
    })
    // A card unanswered for 1.5 s is given up on, as one is after five minutes.
    session = await signedInSession({
      overrides: { anthropic_messages_url: `${anthropic.origin}/v1/messages`, approval_timeout: 1500 },
    })
    page = session.page
    const call = (command, args) => ipc(page, session.backEnd.token, command, args)
    await call('save_cloud_provider', { providerId: 'anthropic', apiKey: 'sk-e2e-not-a-real-key', model: '', baseUrl: '' })
    const doc = JSON.parse(await call('load_orlo_settings'))
    const server = (who) => ({
      id: `notes-${who}`, name: `Notes ${who}`, description: '', transport: 'stdio', command: 'node', args: [NOTES, who],
      enabled: true, builtin: false, source: 'custom', category: '',
    })
    doc.mcpServers = [...(doc.mcpServers ?? []).map((s) => ({ ...s, enabled: false })), server('x'), server('y')]
    await call('save_orlo_settings', { settingsJson: JSON.stringify(doc) })
    await savedSettings(session.dataHome, (d) => d.mcpServers?.some((s) => s.id === 'notes-y'), 'the two servers saved')
    await call('mcp_sync_enabled', {})
    for (;;) {
      const rows = await call('mcp_get_status', {})
      if (['notes-x', 'notes-y'].every((id) => rows.some((r) => r.server_id === id && r.status === 'running'))) break
      await page.waitForTimeout(100)
    }
  })
  after(async () => {
    await session?.close()
    await anthropic?.close()
  })

  it("rejecting server y's card marks y's call, not x's call of the same tool", async () => {
    // One answer calls the tool on x, then on y, under the names each was offered as.
    script.push(
      (sse, req) => {
        const offered = (who) => req.body.tools.find((t) => t.name.includes(`notes-${who}`) && t.name.endsWith('post_note')).name
        sse.event({ type: 'message_start', message: { id: 'msg_1', type: 'message', role: 'assistant', content: [] } })
        for (const [index, who] of ['x', 'y'].entries()) {
          sse.event({ type: 'content_block_start', index, content_block: { type: 'tool_use', id: `toolu_${who}`, name: offered(who), input: {} } })
          sse.event({ type: 'content_block_delta', index, delta: { type: 'input_json_delta', partial_json: JSON.stringify({ text: `to ${who}` }) } })
          sse.event({ type: 'content_block_stop', index })
        }
        sse.event({ type: 'message_delta', delta: { stop_reason: 'tool_use' } })
        sse.event({ type: 'message_stop' })
        sse.end()
      },
      (sse) => anthropicText(sse, ['Nothing was posted.']),
    )
    await page.getByRole('button', { name: '+ New Chat' }).click()
    await page.getByTestId('file-picker').setInputFiles({ name: 'note.png', mimeType: 'image/png', buffer: Buffer.from(PNG_BASE64, 'base64') })
    await page.getByLabel('Message').fill('Post the note on both')
    await page.getByLabel('Message').press('Enter')

    // x's card goes unanswered until it is given up on; then y's card is rejected.
    const cards = page.getByTestId('approval')
    await cards.filter({ hasText: 'Runs on the tool server “Notes x”' }).waitFor()
    await cards.filter({ hasText: 'Runs on the tool server “Notes x”' }).waitFor({ state: 'detached' })
    await cards.filter({ hasText: 'Runs on the tool server “Notes y”' }).waitFor()
    await page.getByRole('button', { name: 'Reject post_note' }).click()

    const reply = page.locator('[data-testid="message"][data-role="assistant"]').last()
    await reply.getByText('Nothing was posted.').waitFor()
    await reply.getByRole('button', { name: /2 tools used/ }).click()
    const outcomes = await reply.getByTestId('tool-call').evaluateAll((rows) => rows.map((r) => r.getAttribute('data-outcome')))
    assert.deepEqual(outcomes, ['not-run', 'rejected'])
    assert.deepEqual(session.pageErrors, [])
  })
})
