// The cloud engine through the real program with the Anthropic API faked: a turn with an
// image that asks twice before changing the machine (one approved, one rejected), and a
// background task that reports progress on the dashboard and is cancelled while its model
// holds the stream.
import assert from 'node:assert/strict'
import { existsSync, readFileSync } from 'node:fs'
import { join } from 'node:path'
import { after, before, beforeEach, describe, it } from 'node:test'
import { anthropicText, anthropicToolUse, fakeAnthropic, fakeOllama, PNG_BASE64 } from './fakes.mjs'
import { assertAccessible, screenshot, skipReason } from './harness.mjs'
import { approveWriteRejectCommand, ipc, signedInSession } from './session.mjs'

const skip = skipReason()
const API_KEY = 'sk-e2e-not-a-real-key'

const ndjson = (content, extra = {}) => ({ model: 'qwen3:8b', message: { role: 'assistant', content, ...extra }, done: false })
const NDJSON_DONE = { model: 'qwen3:8b', message: { role: 'assistant', content: '' }, done: true, done_reason: 'stop' }

describe('cloud engine', { skip: skip ?? false }, () => {
  let session
  let anthropic
  let ollama
  let page
  // What each model answers next: one function per request, taken in order.
  let cloudScript = []
  let localScript = []
  const cloudRequests = []

  before(async () => {
    anthropic = await fakeAnthropic({
      reply: (req, sse) => {
        cloudRequests.push(req)
        const next = cloudScript.shift()
        if (next) return next(sse, req)
        anthropicText(sse, ['(no script)'])
      },
    })
    ollama = await fakeOllama({
      chat: (req, write, end) => {
        const next = localScript.shift()
        if (next) return next(write, end)
        write(ndjson('(no script)'))
        write(NDJSON_DONE)
        end()
      },
    })
    session = await signedInSession({
      overrides: { ollama_origin: ollama.origin, anthropic_messages_url: `${anthropic.origin}/v1/messages` },
    })
    page = session.page
    await ipc(page, session.backEnd.token, 'save_cloud_provider', { providerId: 'anthropic', apiKey: API_KEY, model: '', baseUrl: '' })
  })

  after(async () => {
    await session?.close()
    await anthropic?.close()
    await ollama?.close()
  })

  beforeEach(async () => {
    cloudScript = []
    localScript = []
    cloudRequests.length = 0
    await page.getByRole('button', { name: '+ New Chat' }).click()
  })

  const input = () => page.getByLabel('Message')
  const lastAssistant = () => page.locator('[data-testid="message"][data-role="assistant"]').last()

  it('sends an image to the cloud model and asks before each change: approve one, reject another', async () => {
    const target = join(session.dataHome, 'cloud-approved.txt')
    const marker = join(session.dataHome, 'cloud-rejected-ran')
    cloudScript.push(
      (sse) => anthropicToolUse(sse, 'toolu_1', 'orlo_write_file', { path: target, content: 'from the cloud' }),
      (sse) => anthropicToolUse(sse, 'toolu_2', 'orlo_run_command', { command: `touch '${marker}'` }),
      (sse) => anthropicText(sse, ['The chart ', 'shows growth.']),
    )
    await page.getByTestId('file-picker').setInputFiles({ name: 'chart.png', mimeType: 'image/png', buffer: Buffer.from(PNG_BASE64, 'base64') })
    await page.getByRole('button', { name: 'Remove chart.png' }).waitFor()
    await input().fill('What does this chart show?')
    await input().press('Enter')

    await approveWriteRejectCommand(page, '20-cloud-approval')
    await lastAssistant().getByText('The chart shows growth.').waitFor()
    assert.equal(await page.getByTestId('approval').count(), 0)

    // The page shows the image with the user's message; the reply carries the cloud tier.
    const image = page.locator('[data-testid="message"][data-role="user"] img').last()
    assert.equal(await image.getAttribute('alt'), 'chart.png')
    assert.equal(await image.getAttribute('src'), `data:image/png;base64,${PNG_BASE64}`)
    assert.equal(await lastAssistant().getByTestId('tier').textContent(), 'cloud')
    await lastAssistant().getByRole('button', { name: /2 tools used/ }).click()

    // The model received the key, the image and the outcome of both calls.
    assert.equal(cloudRequests.length, 3)
    assert.equal(cloudRequests[0].headers['x-api-key'], API_KEY)
    const question = cloudRequests[0].body.messages.at(-1)
    assert.equal(question.role, 'user')
    assert.deepEqual(
      question.content.find((b) => b.type === 'image'),
      { type: 'image', source: { type: 'base64', media_type: 'image/png', data: PNG_BASE64 } },
    )
    const results = cloudRequests[2].body.messages.filter((m) => Array.isArray(m.content)).flatMap((m) => m.content)
    const resultOf = (id) => results.find((b) => b.type === 'tool_result' && b.tool_use_id === id)
    assert.equal(resultOf('toolu_1').is_error, false)
    assert.match(resultOf('toolu_1').content, /cloud-approved\.txt/)
    assert.equal(resultOf('toolu_2').content, 'Action was rejected or timed out. The user chose not to execute this action.')

    // The approved change happened; the rejected command never ran.
    assert.equal(readFileSync(target, 'utf8'), 'from the cloud')
    assert.equal(existsSync(marker), false)
    assert.deepEqual(session.pageErrors, [])
  })

  it('shows a background task that reports progress and cancels it while its model works', async () => {
    let held = null
    // The local model starts the task; the task's cloud turn reports progress, then holds.
    localScript.push(
      (write, end) => {
        write(
          ndjson('', {
            tool_calls: [
              { function: { name: 'orlo_background_task', arguments: { title: 'Competitor research', prompt: 'Research the three closest competitors', task_type: 'research' } } },
            ],
          }),
        )
        write(NDJSON_DONE)
        end()
      },
      (write, end) => {
        write(ndjson('Started it in the background.'))
        write(NDJSON_DONE)
        end()
      },
    )
    cloudScript.push(
      (sse) => anthropicToolUse(sse, 'toolu_p', 'orlo_update_task_progress', { progress: 40, label: 'Reading sources' }),
      (sse, req) => {
        sse.event({ type: 'message_start', message: { id: 'msg_2', type: 'message', role: 'assistant', content: [] } })
        sse.event({ type: 'content_block_start', index: 0, content_block: { type: 'text', text: '' } })
        sse.event({ type: 'content_block_delta', index: 0, delta: { type: 'text_delta', text: 'Still reading' } })
        held = req
      },
    )
    await input().fill('@quick Research our competitors in the background')
    await input().press('Enter')
    await lastAssistant().getByText('Started it in the background.').waitFor()

    await page.getByRole('button', { name: 'Dashboard', exact: true }).click()
    const task = page.getByTestId('task').filter({ hasText: 'Competitor research' })
    await task.getByTestId('task-status').getByText('Reading sources').waitFor()
    await page.waitForFunction(() => document.querySelector('[data-testid="task-bar"]')?.style.width === '40%')
    assert.equal(await task.getAttribute('data-status'), 'running')
    const panel = await page.getByTestId('tasks-panel').boundingBox()
    assert.ok(panel.y + panel.height <= page.viewportSize().height, 'the panel shows without scrolling')
    // The task's turn ran with the task's own prompt and the progress tool's answer.
    assert.match(cloudRequests[0].body.system, /running a background task/)
    assert.equal(cloudRequests[0].body.messages[0].content, 'Research the three closest competitors')
    await screenshot(page, '21-background-task')
    const size = page.viewportSize()
    for (const [width, height] of [
      [1280, 800],
      [900, 600],
    ]) {
      await page.setViewportSize({ width, height })
      await assertAccessible(page, `a running background task at ${width}×${height}`)
    }
    await page.setViewportSize(size)

    while (!held) await new Promise((r) => setTimeout(r, 20))
    await task.getByTitle('Cancel task').click()
    await page.getByTestId('task').filter({ hasText: 'Competitor research' }).and(page.locator('[data-status="cancelled"]')).waitFor()
    assert.equal(await task.getByTestId('task-status').textContent(), 'Cancelled')
    assert.equal(await task.getByTitle('Cancel task').count(), 0)
    await task.getByTitle('Dismiss').waitFor()

    // The back end let go of the model's stream and recorded the task as cancelled.
    await held.closed
    let rows = []
    for (let i = 0; i < 100; i++) {
      rows = await ipc(page, session.backEnd.token, 'list_background_tasks')
      if (rows[0]?.status === 'cancelled') break
      await new Promise((r) => setTimeout(r, 50))
    }
    assert.equal(rows[0].title, 'Competitor research')
    assert.equal(rows[0].status, 'cancelled')
    assert.deepEqual(session.pageErrors, [])
  })
})
