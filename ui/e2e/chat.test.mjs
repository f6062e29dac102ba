// The chat through the real program with the local model server faked: a streamed reply with
// a tool call, approvals, an interrupt the model reads while it holds its stream, skill
// phrases that write packs to disk, and model text with markup that must stay text.
import assert from 'node:assert/strict'
import { existsSync, readFileSync } from 'node:fs'
import { join } from 'node:path'
import { before, describe, it } from 'node:test'
import { chatSession, DONE, line, toolCall } from './chat-session.mjs'
import { screenshot, skipReason } from './harness.mjs'
import { APP_DIR, approveWriteRejectCommand, ipc } from './session.mjs'

const skip = skipReason()

describe('chat', { skip: skip ?? false }, () => {
  const chat = chatSession()
  const { script, requests: chatRequests, send, lastAssistant } = chat
  let session
  let page
  let dataHome
  before(() => {
    ;({ session, page } = chat)
    dataHome = session.dataHome
  })

  // "@quick " keeps a message on the local model whatever its words (the classifier's prefix).
  it('streams a local reply with a tool call', async () => {
    script.push(
      (write, end) => {
        write(toolCall('orlo_list_directory', { path: dataHome }))
        write(DONE)
        end()
      },
      (write, end) => {
        for (const piece of ['Your ', 'folder ', 'has ', 'files.']) write(line(piece))
        write(DONE)
        end()
      },
    )
    await send('@quick What is in my folder?')
    await lastAssistant().getByText('Your folder has files.').waitFor()
    await lastAssistant().getByRole('button', { name: /1 tool used/ }).click()
    await lastAssistant().getByText('orlo_list_directory').waitFor()
    assert.equal(await lastAssistant().getByTestId('tier').textContent(), 'local')
    // the second request carried the tool's answer back to the model
    assert.equal(chatRequests.at(-1).body.messages.at(-1).role, 'tool')
    await screenshot(page, '10-chat-tool-call')
  })

  it('asks before a changing tool runs: approve one, reject another', async () => {
    const target = join(dataHome, 'approved.txt')
    script.push(
      (write, end) => {
        write(toolCall('orlo_write_file', { path: target, content: 'hello' }))
        write(DONE)
        end()
      },
      (write, end) => {
        write(toolCall('orlo_run_command', { command: 'echo never' }))
        write(DONE)
        end()
      },
      (write, end) => {
        write(line('All handled.'))
        write(DONE)
        end()
      },
    )
    await send('@quick Write the file, then run a command')
    await approveWriteRejectCommand(page, '11-approval')
    await lastAssistant().getByText('All handled.').waitFor()
    assert.equal(await page.getByTestId('approval').count(), 0)
  })

  it('hands text typed during the reply to the model at its next request, and does not send it again', async () => {
    let release
    script.push(
      (write, end) => {
        write(line('Working on it'))
        release = () => {
          // a tool that runs without asking, so the turn asks the model again
          write(toolCall('get_weather', { city: 'Paris' }))
          write(DONE)
          end()
        }
      },
      (write, end) => {
        write(line('Totals included.'))
        write(DONE)
        end()
      },
    )
    await send('@quick Start a long answer')
    await page.getByTestId('streaming-bubble').getByText('Working on it').waitFor()
    await send('Also include the totals')
    await page.locator('[data-testid="message"][data-interjection="true"]', { hasText: 'Also include the totals' }).waitFor()
    const asked = chatRequests.length
    release()
    await lastAssistant().getByText('Totals included.').waitFor()
    const next = chatRequests[asked].body.messages.at(-1)
    assert.equal(next.role, 'user')
    assert.match(next.content, /^\[User interrupt[^\n]*\n\nAlso include the totals$/)
    // read by the model: not sent again as a message of its own
    assert.equal(chatRequests.length, asked + 1)
    assert.deepEqual(await page.locator('[data-testid="message"] [data-testid="content"]').allTextContents(), [
      '@quick Start a long answer',
      'Also include the totals',
      'Working on itTotals included.',
    ])
    await screenshot(page, '12-interjection-read')
  })

  it('creates and pins a skill pack by phrase, on disk', async () => {
    await send('Create a skill pack for Brand Voice')
    await lastAssistant().getByText('Created new skill pack: Brand Voice').waitFor()
    await send('pin brand voice pack')
    await lastAssistant().getByText('Pinned Brand Voice skill pack. It will always be active alongside auto-selected packs.').waitFor()
    const manifest = join(dataHome, APP_DIR, 'skill-packs', 'brand-voice', 'manifest.json')
    assert.ok(existsSync(manifest), manifest)
    assert.equal(JSON.parse(readFileSync(manifest, 'utf8')).name, 'Brand Voice')
    const pinned = await ipc(page, session.backEnd.token, 'skill_get_loaded_packs')
    assert.deepEqual(pinned, ['brand-voice'])
    // no model was asked
    assert.equal(chatRequests.filter((r) => JSON.stringify(r.body).includes('Brand Voice')).length, 0)
  })

  it('shows model text with markup as text and runs nothing', async () => {
    const hostile = '<img src=x onerror="window.__pwned=1"> [click](javascript:window.__pwned=2) <script>window.__pwned=3</script> **ok**'
    script.push((write, end) => {
      write(line(hostile))
      write(DONE)
      end()
    })
    await send('@quick Say something odd')
    const reply = lastAssistant().getByTestId('content')
    await reply.getByText('ok', { exact: true }).waitFor()
    assert.equal(await reply.locator('img, a, script').count(), 0)
    assert.match(await reply.textContent(), /<img src=x onerror="window.__pwned=1">/)
    assert.equal(await page.evaluate(() => window.__pwned), undefined)
    assert.deepEqual(session.pageErrors, [])
  })
})
