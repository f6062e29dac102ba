// The page's event socket after the host forgot its stream: the page stays away past the
// resume window (its socket routed by the test, which holds the page's next socket unconnected),
// comes back with the count it kept, as it always does, and the host starts a new stream; a
// later drop on that stream loses nothing, so a reply that ends while the page is away still
// arrives whole and the turn ends.
import assert from 'node:assert/strict'
import { after, before, describe, it } from 'node:test'
import { DONE, line } from './chat-session.mjs'
import { fakeOllama } from './fakes.mjs'
import { screenshot, skipReason } from './harness.mjs'
import { signedInSession } from './session.mjs'

const skip = skipReason()
// Long enough for the page's one-second reconnect to come within it on a loaded machine.
const WINDOW_MS = 4000

describe('events after a reset of the stream', { skip: skip ?? false }, () => {
  let session
  let page
  let ollama
  let finishReply = null
  // The page's event sockets as the test routes them: connected to the program, or held.
  const sockets = []
  let hold = false
  let arrived = () => {}

  before(async () => {
    ollama = await fakeOllama({
      chat: (req, write, end) => {
        // The first reply comes whole; the second waits halfway for the test.
        const first = finishReply === null
        write(line(first ? 'Hello.' : 'One, '))
        finishReply = () => {
          write(line('two.'))
          write(DONE)
          end()
        }
        if (first) {
          write(DONE)
          end()
        }
      },
    })
    session = await signedInSession({
      overrides: { ollama_origin: ollama.origin, loopback_event_resume_window: WINDOW_MS },
      beforeLoad: (p) =>
        p.routeWebSocket(/\/events\?/, (ws) => {
          // A held socket is open for the page but reaches nothing.
          const server = hold ? null : ws.connectToServer()
          sockets.push({ ws, server, url: new URL(ws.url()) })
          arrived()
        }),
    })
    page = session.page
  })

  after(async () => {
    await session?.close()
    await ollama?.close()
  })

  /** Ends the page's current socket on both sides; resolves with the socket the page opens next. */
  async function drop() {
    const next = new Promise((resolve) => (arrived = () => resolve(sockets.at(-1))))
    const { ws, server } = sockets.at(-1)
    server?.close()
    await ws.close()
    return next
  }

  const send = async (text) => {
    await page.getByLabel('Message').fill(text)
    await page.getByLabel('Message').press('Enter')
  }
  const lastReply = () => page.locator('[data-testid="message"][data-role="assistant"]').last()

  it('loses nothing on the drop after the host started a new stream', async () => {
    assert.ok(sockets.length > 0, 'the page opened no event socket')
    // A reply first, so that the page has counted messages when its stream is forgotten.
    await page.getByRole('button', { name: '+ New Chat' }).click()
    await send('@quick Say hello')
    await lastReply().getByText('Hello.').waitFor()
    // Away past the window: the host forgets the page's stream.
    hold = true
    await drop()
    // The window's passing is the condition itself: nothing to wait on but the clock.
    await new Promise((r) => setTimeout(r, WINDOW_MS + 1000))
    hold = false
    const fresh = await drop()
    const counted = Number(fresh.url.searchParams.get('received'))
    assert.ok(counted > 0, `the page came back with the count ${counted}; it counts on across its sockets`)

    await send('@quick Count to two')
    await page.getByTestId('streaming-bubble').getByText('One,').waitFor()

    // Dropped on the new stream; the reply ends while the page is away.
    const again = drop()
    finishReply()
    const back = await again
    assert.ok(Number(back.url.searchParams.get('received')) > counted, 'the page counted the new stream')
    await lastReply().getByText('One, two.').waitFor({ timeout: 15_000 })
    await page.getByTestId('streaming-bubble').waitFor({ state: 'detached' })
    for (const [width, height] of [
      [1280, 800],
      [900, 600],
    ]) {
      await page.setViewportSize({ width, height })
      await screenshot(page, `event-reset-reply-${width}x${height}`)
    }
    assert.deepEqual(session.pageErrors, [])
  })
})
