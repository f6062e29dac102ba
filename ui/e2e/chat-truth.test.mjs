// What the chat shows is what happens, through the real program with the local model server
// faked: approval cards name their target, a rejected tool reads as rejected, cards say which
// chat they belong to, Stop ends the model request, text typed during a reply is shown and
// never lost or leaked, a running turn survives a switch of chat, a cut-off reply offers a
// retry, the privacy line tells where messages go (locally until a cloud key is stored), and
// the keyboard does what it says.
import assert from 'node:assert/strict'
import { writeFileSync } from 'node:fs'
import { join } from 'node:path'
import { before, describe, it } from 'node:test'
import { chatSession, DONE, line, toolCall } from './chat-session.mjs'
import { PNG_BASE64 } from './fakes.mjs'
import { assertAccessible, screenshot, skipReason } from './harness.mjs'
import { ipc } from './session.mjs'

const skip = skipReason()

const INTERRUPT_LEAD = '[User interrupt'

/** Resolves true when `promise` settles within `ms`, false otherwise. */
const within = (promise, ms) => Promise.race([promise.then(() => true), new Promise((r) => setTimeout(() => r(false), ms))])

describe('chat tells the truth', { skip: skip ?? false }, () => {
  const chat = chatSession()
  const { script, requests: chatRequests, input, send, lastAssistant } = chat
  let session
  let page
  before(async () => {
    ;({ session, page } = chat)
    await page.setViewportSize({ width: 1280, height: 800 })
  })

  // axe at both window sizes on the chat as it stands, with a screenshot at each when `shot` names one.
  async function accessible(what, shot = null) {
    for (const [width, height] of [
      [1280, 800],
      [900, 600],
    ]) {
      await page.setViewportSize({ width, height })
      if (shot) await screenshot(page, `${shot}-${width}x${height}`)
      await assertAccessible(page, `${what} at ${width}×${height}`)
    }
    await page.setViewportSize({ width: 1280, height: 800 })
  }

  const contents = () => page.locator('[data-testid="message"] [data-testid="content"]').allTextContents()
  /** A reply that streams its first words and then waits for `release()`. */
  function held(first) {
    const turn = {}
    script.push((write, end, req) => {
      turn.request = req
      write(line(first))
      turn.release = (rest = ' — finished.') => {
        write(line(rest))
        write(DONE)
        end()
      }
    })
    return turn
  }

  it('shows what an approval will do, and a rejected tool as rejected', async () => {
    const target = join(session.dataHome, 'notes.txt')
    script.push(
      (write, end) => {
        write(toolCall('orlo_write_file', { path: target, content: 'line one\nline two\nline three\nline four\nline five' }))
        write(DONE)
        end()
      },
      (write, end) => {
        write(toolCall('orlo_run_command', { command: 'rm -rf ~/old-builds', cwd: '/tmp' }))
        write(DONE)
        end()
      },
      (write, end) => {
        write(line('Wrote it, skipped the command.'))
        write(DONE)
        end()
      },
    )
    await send('@quick Write my notes, then clean up')
    const write = page.getByTestId('approval').filter({ hasText: 'orlo_write_file' })
    await write.waitFor()
    try {
      await write.getByText(target).waitFor({ timeout: 3000 })
      await write.getByText('File write', { exact: true }).waitFor({ timeout: 1000 })
      assert.match(await write.getByTestId('approval-preview').textContent(), /line one\nline two\nline three/)
      await write.getByRole('button', { name: 'Show arguments' }).click()
      assert.match(await write.getByTestId('approval-args').textContent(), /"content": "line one\\nline two\\nline three\\nline four\\nline five"/)
    } finally {
      await screenshot(page, 'chat-approval-card')
      await page.setViewportSize({ width: 900, height: 600 })
      await screenshot(page, 'chat-approval-card-900')
      await page.setViewportSize({ width: 1280, height: 800 })
    }
    await accessible('an approval card')
    await page.getByRole('button', { name: 'Approve orlo_write_file' }).click()

    const command = page.getByTestId('approval').filter({ hasText: 'orlo_run_command' })
    await command.getByText('rm -rf ~/old-builds').waitFor({ timeout: 5000 })
    await command.getByText('Command', { exact: true }).waitFor({ timeout: 1000 })
    await page.getByRole('button', { name: 'Reject orlo_run_command' }).click()

    await lastAssistant().getByText('Wrote it, skipped the command.').waitFor()
    await lastAssistant().getByRole('button', { name: /2 tools used/ }).click()
    const calls = lastAssistant().getByTestId('tool-call')
    assert.deepEqual(await calls.evaluateAll((els) => els.map((e) => e.dataset.outcome)), ['ok', 'rejected'])
    await calls.nth(1).getByText('rejected').waitFor({ timeout: 1000 })
    await screenshot(page, 'chat-rejected-tool')
    await accessible('a rejected tool call')
  })

  it('shows an approved action as executing while its tool runs, with nothing left to press', async () => {
    // The command runs until the test lets it end: the card is seen while the tool is running.
    const gate = join(session.dataHome, 'let-the-command-end')
    script.push(
      (write, end) => {
        write(toolCall('orlo_run_command', { command: `while [ ! -e '${gate}' ]; do sleep 0.05; done; echo ended` }))
        write(DONE)
        end()
      },
      (write, end) => {
        write(line('The command ended.'))
        write(DONE)
        end()
      },
    )
    await send('@quick Run the slow command')
    const card = page.getByTestId('approval').filter({ hasText: 'let-the-command-end' })
    await page.getByRole('button', { name: 'Approve orlo_run_command' }).click()
    try {
      await card.getByText('Executing...').waitFor({ timeout: 3000 })
      assert.equal(await card.getByRole('button', { name: /^(Approve|Reject) / }).count(), 0)
    } finally {
      await screenshot(page, 'chat-approval-executing')
      await page.setViewportSize({ width: 900, height: 600 })
      await screenshot(page, 'chat-approval-executing-900')
      await page.setViewportSize({ width: 1280, height: 800 })
    }
    await accessible('an approval while its tool runs')
    writeFileSync(gate, '')
    await lastAssistant().getByText('The command ended.').waitFor()
    await card.waitFor({ state: 'detached', timeout: 5000 })
  })

  it('says which chat a waiting action belongs to', async () => {
    script.push(
      (write, end) => {
        write(toolCall('orlo_run_command', { command: 'echo hi' }))
        write(DONE)
        end()
      },
      (write, end) => {
        write(line('Done.'))
        write(DONE)
        end()
      },
    )
    await send('@quick Say hi in a shell')
    const card = page.getByTestId('approval').filter({ hasText: 'echo hi' })
    await card.waitFor()
    assert.equal(await card.getByTestId('approval-chat').count(), 0)
    await page.getByRole('button', { name: '+ New Chat' }).click()
    // Over the empty new chat the card names its own chat and leads back to it.
    await card.getByTestId('approval-chat').getByText('@quick Say hi in a shell').waitFor({ timeout: 3000 })
    await screenshot(page, 'chat-approval-other-chat')
    await card.getByRole('button', { name: 'Open chat' }).click()
    await page.locator('[data-testid="message"]', { hasText: 'Say hi in a shell' }).waitFor()
    await page.getByRole('button', { name: 'Reject orlo_run_command' }).click()
    await lastAssistant().getByText('Done.').waitFor()
  })

  it('stops the model request on Stop, and nothing of the stopped turn arrives later', async () => {
    const turn = held('Working on it')
    await send('@quick Start a long answer')
    await page.getByTestId('streaming-bubble').getByText('Working on it').waitFor()
    await page.getByRole('button', { name: 'Stop generating' }).click()
    await page.locator('[data-testid="content"]', { hasText: 'cancelled' }).waitFor()
    // The back end let go of the model's stream.
    const cancelled = await within(turn.request.closed, 5000)
    turn.release()
    // A next turn's reply comes after anything the stopped turn could still send.
    script.push((write, end) => {
      write(line('Next one.'))
      write(DONE)
      end()
    })
    await send('@quick Next')
    await lastAssistant().getByText('Next one.').waitFor()
    await screenshot(page, 'chat-stopped-turn')
    assert.ok(cancelled, 'the model request was not cancelled')
    assert.deepEqual(await contents(), ['@quick Start a long answer', 'Working on it\n\n— cancelled', '@quick Next', 'Next one.'])
  })

  it('shows text typed during a reply at once, sends it next when unread, and never leaks it', async () => {
    const turn = held('Drafting')
    await send('@quick Draft the report')
    await page.getByTestId('streaming-bubble').getByText('Drafting').waitFor()
    await send('Also include the totals')
    const typed = page.locator('[data-testid="message"][data-interjection="true"]', { hasText: 'Also include the totals' })
    try {
      await typed.waitFor({ timeout: 2000 })
      await typed.getByText('Sent during the reply').waitFor({ timeout: 1000 })
    } finally {
      await screenshot(page, 'chat-interjection')
    }
    const before = chatRequests.length
    turn.release(' done.')
    // The model never read it (no tool ran), so it goes as the next message.
    await lastAssistant().getByText('(no script)').waitFor({ timeout: 5000 })
    assert.equal(chatRequests.length, before + 1)
    const next = chatRequests.at(-1).body.messages
    assert.equal(next.at(-1).content, 'Also include the totals')
    assert.deepEqual(await contents(), [
      '@quick Draft the report',
      'Drafting done.',
      'Also include the totals',
      '(no script)',
    ])
    // A later turn that runs a tool is not handed the old text.
    script.push(
      (write, end) => {
        write(toolCall('orlo_get_plan', {}))
        write(DONE)
        end()
      },
      (write, end) => {
        write(line('No plan.'))
        write(DONE)
        end()
      },
    )
    await send('@quick Any plan?')
    await page.getByRole('button', { name: 'Approve orlo_get_plan' }).click()
    await lastAssistant().getByText('No plan.').waitFor()
    const all = chatRequests.slice(before + 1).map((r) => JSON.stringify(r.body.messages))
    assert.ok(all.every((m) => !m.includes(INTERRUPT_LEAD)), 'an old interjection leaked into a later turn')
    await screenshot(page, 'chat-interjection-sent-next')
  })

  it('keeps a running turn across a switch of chat', async () => {
    const turn = held('Still going')
    await send('@quick A long one')
    await page.getByTestId('streaming-bubble').getByText('Still going').waitFor()
    await page.getByRole('button', { name: '+ New Chat' }).click()
    await page.getByTestId('conversation-list').getByText('@quick A long one').click()
    await page.getByTestId('streaming-bubble').getByText('Still going').waitFor({ timeout: 2000 })
    await page.getByRole('button', { name: 'Stop generating' }).waitFor({ timeout: 1000 })
    assert.equal(await input().getAttribute('placeholder'), 'Send a message to ORLO while it works...')
    turn.release()
    await lastAssistant().getByText('Still going — finished.').waitFor()
    assert.equal(await page.getByTestId('streaming-bubble').count(), 0)
  })

  it('marks a reply the model server cut off as incomplete, with a Retry', async () => {
    script.push(
      (write, end) => {
        write(line('The first half'))
        end()
      },
      (write, end) => {
        write(line('The whole answer.'))
        write(DONE)
        end()
      },
    )
    await send('@quick Tell me everything')
    const cut = lastAssistant()
    await cut.getByTestId('incomplete').waitFor({ timeout: 5000 })
    await cut.getByText('The first half').waitFor()
    await screenshot(page, 'chat-incomplete')
    await accessible('an incomplete reply')
    await cut.getByRole('button', { name: 'Retry' }).click()
    await lastAssistant().getByText('The whole answer.').waitFor()
    assert.equal(chatRequests.at(-1).body.messages.at(-1).content, 'Tell me everything')
    assert.deepEqual(await contents(), ['@quick Tell me everything', 'The whole answer.'])
  })

  it('says a stopped local engine is gone and how to go on, and its status follows each turn and its return', async () => {
    const engine = page.getByTestId('engine-status')
    const inputLine = page.getByTestId('input-status')
    await engine.filter({ hasText: 'Running' }).waitFor()
    await chat.ollama.close()
    try {
      await send('@quick Are you there?')
      const failed = lastAssistant()
      // The turn's own end reads the status: it is Offline as soon as the turn failed.
      await failed.getByText('The local engine (Ollama) did not answer: it is not running or has stopped. Start Ollama, then press Retry.').waitFor({ timeout: 5000 })
      await engine.filter({ hasText: 'Offline' }).waitFor({ timeout: 5000 })
      await inputLine.filter({ hasText: 'Offline' }).waitFor({ timeout: 5000 })
      assert.doesNotMatch(await failed.innerText(), /stream request failed/)
      await accessible('a turn the local engine never answered', 'chat-local-engine-lost')
      // The transport's own words only behind Details.
      await failed.getByRole('button', { name: 'Details' }).click()
      assert.match(await failed.getByTestId('error-details').innerText(), /connect/i)
      await accessible('a failed turn with its details open', 'chat-local-engine-lost-details')
    } finally {
      await chat.ollama.reopen()
    }
    // Back without the user doing anything: while it is down, the page looks every few seconds.
    await engine.filter({ hasText: 'Running' }).waitFor({ timeout: 8000 })
    await inputLine.filter({ hasText: 'Offline' }).waitFor({ state: 'detached', timeout: 2000 })
    script.push((write, end) => {
      write(line('Back again.'))
      write(DONE)
      end()
    })
    await lastAssistant().getByRole('button', { name: 'Retry' }).click()
    await lastAssistant().getByText('Back again.').waitFor()
    await engine.filter({ hasText: 'Running' }).waitFor({ timeout: 5000 })
    assert.equal(await inputLine.filter({ hasText: 'Offline' }).count(), 0)
    assert.deepEqual(await contents(), ['@quick Are you there?', 'Back again.'])
  })

  it('sees an engine that stops between turns within seconds, as it sees one that comes back', async () => {
    const engine = page.getByTestId('engine-status')
    await engine.filter({ hasText: 'Running' }).waitFor()
    await chat.ollama.close()
    try {
      // No turn asks: only the status poll, which looks every 3 s whether the server runs or not.
      const stopped = Date.now()
      await engine.filter({ hasText: 'Offline' }).waitFor({ timeout: 6000 })
      assert.ok(Date.now() - stopped < 6000)
    } finally {
      await chat.ollama.reopen()
    }
    await engine.filter({ hasText: 'Running' }).waitFor({ timeout: 6000 })
  })

  it('says a reply cut off while the engine still runs as cut off, not as an engine that stopped', async () => {
    const engine = page.getByTestId('engine-status')
    await engine.filter({ hasText: 'Running' }).waitFor()
    script.push((write, _end, _req, cut) => {
      write(line('Half of it'))
      setTimeout(cut, 50)
    })
    await send('@quick Tell me a story')
    const cutOff = lastAssistant()
    const box = cutOff.getByTestId('incomplete')
    await box.waitFor({ timeout: 5000 })
    await cutOff.getByText('Half of it').waitFor()
    assert.match(await box.innerText(), /^The reply was cut off before it finished\.\s*Details\s*Retry$/)
    assert.doesNotMatch(await cutOff.innerText(), /not running or has stopped/)
    assert.equal(await engine.innerText(), 'Running')
    await accessible('a reply cut off while the engine runs', 'chat-local-reply-cut')

    // Cut before any of it arrived: said so in words, with a retry.
    script.push((_write, _end, _req, cut) => setTimeout(cut, 50))
    await send('@quick Another one')
    const none = lastAssistant()
    await none.getByText('The reply was cut off: the local engine (Ollama) stopped sending it. Press Retry to ask again.').waitFor({ timeout: 5000 })
    await none.getByRole('button', { name: 'Retry' }).waitFor()
    assert.equal(await engine.innerText(), 'Running')
  })

  it('tags an image sent without a cloud key with no tier: it went nowhere', async () => {
    await page.getByRole('button', { name: '+ New Chat' }).click()
    await page.getByTestId('file-picker').setInputFiles({ name: 'chart.png', mimeType: 'image/png', buffer: Buffer.from(PNG_BASE64, 'base64') })
    await input().fill('What does this chart say?')
    await input().press('Enter')
    await lastAssistant().getByText(/No API key configured/).waitFor()
    const user = page.locator('[data-testid="message"][data-role="user"]').last()
    await user.locator('img').waitFor()
    assert.equal(await user.getByTestId('tier').count(), 0, 'the user bubble names no tier')
    assert.equal(await lastAssistant().getByTestId('tier').count(), 0, 'the key error names no tier')
    await accessible('an image sent without a cloud key', 'chat-image-without-key')
  })

  it('says under the input where messages may go: nowhere without a cloud key, to the provider that has one', async () => {
    const privacy = page.getByTestId('privacy-line')
    await privacy.filter({ hasText: /^Local — messages stay on this machine; add a cloud key in Settings for images$/ }).waitFor()
    assert.doesNotMatch(await privacy.textContent(), /privacy rules applied/)
    await ipc(page, session.backEnd.token, 'save_cloud_provider', { providerId: 'openai', apiKey: 'sk-test-privacy-line', model: '', baseUrl: '' })
    // The chat page reads the keys again when it opens.
    const nav = page.getByRole('navigation', { name: 'Main' })
    await nav.getByText('Dashboard', { exact: true }).click()
    await nav.getByText('Chat', { exact: true }).click()
    await privacy.filter({ hasText: /may go to a cloud provider \(OpenAI\)$/ }).waitFor()
    assert.match(await page.getByTestId('input-status').textContent(), /Ctrl K/)
  })

  it('keys: Ctrl+K takes the next keys, Ctrl+8 opens Code, Enter opens a chat in the list', async () => {
    script.push((write, end) => {
      write(line('Sure.'))
      write(DONE)
      end()
    })
    await send('@quick Keyboard chat')
    await lastAssistant().getByText('Sure.').waitFor()
    await page.getByRole('button', { name: '+ New Chat' }).click()

    await page.locator('body').click({ position: { x: 640, y: 100 } })
    await page.keyboard.press('Control+k')
    await page.keyboard.type('leads')
    assert.equal(await page.getByPlaceholder('Search commands, pages, chats...').inputValue(), 'leads')
    await page.keyboard.press('Escape')

    await page.locator('body').click({ position: { x: 640, y: 100 } })
    await page.keyboard.press('Control+8')
    await page.waitForURL((u) => new URL(u).pathname === '/code', { timeout: 2000 })

    await page.getByTestId('conversation-list').getByRole('button', { name: /Keyboard chat/ }).focus()
    await page.keyboard.press('Enter')
    await page.waitForURL((u) => new URL(u).pathname === '/', { timeout: 2000 })
    await page.locator('[data-testid="message"]', { hasText: 'Keyboard chat' }).waitFor({ timeout: 2000 })
    await page.getByRole('button', { name: '+ New Chat' }).click()
    await page.getByTestId('conversation-list').getByRole('button', { name: /Keyboard chat/ }).focus()
    await page.keyboard.press('Space')
    await page.locator('[data-testid="message"]', { hasText: 'Keyboard chat' }).waitFor({ timeout: 2000 })
    assert.deepEqual(session.pageErrors, [])
  })

  it('keeps working after a reload in browser mode, with the token in no address', async () => {
    await page.reload()
    await page.getByLabel('Message').waitFor({ timeout: 10_000 })
    // and after going back to it in the same tab (a fresh load of an address, which another
    // page may have started, does not take the kept token: see loopback.test.mjs)
    await page.getByRole('button', { name: 'Dashboard', exact: true }).click()
    await page.getByRole('heading', { name: 'Dashboard' }).waitFor({ timeout: 10_000 })
    await page.goto('about:blank')
    await page.goBack()
    await page.getByRole('heading', { name: 'Dashboard' }).waitFor({ timeout: 10_000 })
    assert.ok(!page.url().includes('token='), page.url())
    assert.equal(await page.evaluate(() => localStorage.length), 0)
    assert.deepEqual(session.pageErrors, [])
  })
})
