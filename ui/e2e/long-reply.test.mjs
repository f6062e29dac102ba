// A reply that outlasts the event socket's idle bound, made small through the build settings:
// the page stays connected through the model's silences (it answers the host's pings), gets
// every piece and learns that the turn ended.
import assert from 'node:assert/strict'
import { after, before, describe, it } from 'node:test'
import { DONE, line } from './chat-session.mjs'
import { fakeOllama } from './fakes.mjs'
import { skipReason } from './harness.mjs'
import { signedInSession } from './session.mjs'

const skip = skipReason()
const IDLE_MS = 1000

describe('a long reply', { skip: skip ?? false }, () => {
  let session
  let page
  let ollama
  const sockets = []

  before(async () => {
    ollama = await fakeOllama({
      chat: (req, write, end) => {
        // Pieces with silences of two and a half idle bounds between them.
        const pieces = ['One, ', 'two, ', 'three.']
        const next = () => {
          write(line(pieces.shift()))
          if (pieces.length === 0) {
            write(DONE)
            end()
          } else setTimeout(next, 2.5 * IDLE_MS)
        }
        next()
      },
    })
    session = await signedInSession({ overrides: { ollama_origin: ollama.origin, loopback_event_idle_timeout: IDLE_MS } })
    page = session.page
    page.on('websocket', (ws) => sockets.push(ws.url()))
  })

  after(async () => {
    await session?.close()
    await ollama?.close()
  })

  it('arrives whole over the socket it started on, and the turn ends', async () => {
    const opened = sockets.length
    await page.getByRole('button', { name: '+ New Chat' }).click()
    await page.getByLabel('Message').fill('@quick Count slowly')
    await page.getByLabel('Message').press('Enter')
    const reply = page.locator('[data-testid="message"][data-role="assistant"]').last()
    await reply.getByText('One, two, three.').waitFor({ timeout: 15 * IDLE_MS })
    assert.equal(await page.getByTestId('streaming-bubble').count(), 0, 'the turn ended')
    assert.equal(sockets.length, opened, 'the page had to open its event socket again')
  })
})
