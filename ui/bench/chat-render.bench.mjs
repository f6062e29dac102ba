// Benchmark (not a timed test): the chat page with a conversation of 2,000 messages, then a
// reply streamed in 50,000 pieces through the real program from the local-model fake. Checks
// that no piece is dropped and prints the time per piece and the page's memory.
//
//   ORLO_TESTHOST=../build/orlo-desktop-testhost node bench/chat-render.bench.mjs
import assert from 'node:assert/strict'
import { fakeOllama } from '../e2e/fakes.mjs'
import { skipReason } from '../e2e/harness.mjs'
import { signedInSession } from '../e2e/session.mjs'

const TURNS = Number(process.env.ORLO_BENCH_TURNS ?? 1000) // two messages each
const PIECES = Number(process.env.ORLO_BENCH_PIECES ?? 50_000)

const skip = skipReason()
if (skip) {
  console.log(`skipped: ${skip}`)
  process.exit(0)
}

const line = (content, done = false) => ({ model: 'qwen3:8b', message: { role: 'assistant', content }, done })
let streamMode = false
let releaseDone = null
const ollama = await fakeOllama({
  chat: (req, write, end) => {
    if (!streamMode) {
      write(line('ok'))
      write(line('', true))
      return end()
    }
    // One write per piece; the final line waits until the page has shown every piece.
    for (let i = 0; i < PIECES; i++) write(line(`${i % 10}`))
    releaseDone = () => {
      write(line('', true))
      end()
    }
  },
})
const session = await signedInSession({ overrides: { ollama_origin: ollama.origin } })
try {
  const page = session.page
  await page.getByRole('button', { name: '+ New Chat' }).click()

  // Builds the conversation from inside the page: type, Enter, wait for the reply.
  const t0 = Date.now()
  await page.evaluate(async (turns) => {
    const box = document.querySelector('textarea[aria-label="Message"]')
    const setValue = Object.getOwnPropertyDescriptor(HTMLTextAreaElement.prototype, 'value').set
    const count = () => document.querySelectorAll('[data-testid="message"]').length
    for (let i = 0; i < turns; i++) {
      const before = count()
      setValue.call(box, `message ${i}`)
      box.dispatchEvent(new Event('input', { bubbles: true }))
      box.dispatchEvent(new KeyboardEvent('keydown', { key: 'Enter', bubbles: true }))
      while (count() < before + 2) await new Promise((r) => setTimeout(r, 1))
    }
  }, TURNS)
  const buildMs = Date.now() - t0
  assert.equal(await page.locator('[data-testid="message"]').count(), TURNS * 2)

  streamMode = true
  const expected = PIECES
  const t1 = Date.now()
  await page.getByLabel('Message').fill('stream please')
  await page.getByLabel('Message').press('Enter')
  const bubble = page.getByTestId('streaming-bubble')
  await page.waitForFunction(
    (n) => (document.querySelector('[data-testid="streaming-bubble"] .whitespace-pre-wrap')?.textContent?.length ?? 0) >= n,
    expected,
    { timeout: 600_000, polling: 100 },
  )
  const streamMs = Date.now() - t1
  const shown = await bubble.locator('.whitespace-pre-wrap').textContent()
  let want = ''
  for (let i = 0; i < PIECES; i++) want += `${i % 10}`
  assert.equal(shown, want, 'every piece is shown, in order')
  releaseDone()
  await page.locator('[data-testid="message"]').nth(TURNS * 2 + 1).waitFor()

  const cdp = await session.browser.context.newCDPSession(page)
  await cdp.send('Performance.enable')
  const { metrics } = await cdp.send('Performance.getMetrics')
  const metric = (name) => metrics.find((m) => m.name === name)?.value ?? 0
  console.log(
    JSON.stringify(
      {
        messages: TURNS * 2,
        build_conversation_ms: buildMs,
        pieces: PIECES,
        stream_ms: streamMs,
        ms_per_piece: +(streamMs / PIECES).toFixed(4),
        js_heap_used_mib: +(metric('JSHeapUsedSize') / 1048576).toFixed(1),
        dom_nodes: metric('Nodes'),
      },
      null,
      2,
    ),
  )
} finally {
  await session.close()
  await ollama.close()
}
