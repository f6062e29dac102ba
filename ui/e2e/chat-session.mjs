// The chat tests' shared set-up: one signed-in session whose local model server answers each
// chat request with the next function of `script`, and the steps every chat test takes.
import { after, before, beforeEach } from 'node:test'
import { fakeOllama } from './fakes.mjs'
import { signedInSession } from './session.mjs'

export const line = (content, extra = {}) => ({ model: 'qwen3:8b', message: { role: 'assistant', content, ...extra }, done: false })
export const DONE = { model: 'qwen3:8b', message: { role: 'assistant', content: '' }, done: true, done_reason: 'stop' }
export const toolCall = (name, args) => line('', { tool_calls: [{ function: { name, arguments: args } }] })

/**
 * Registers the suite's hooks and returns the chat's handles. `script` holds what the model
 * answers next, one `(write, end, request, cut)` per chat request taken in order, and is emptied
 * before each test, which starts in a new chat; `requests` records every chat request;
 * `ollama` is the local model server itself (`close`, `reopen`).
 */
export function chatSession() {
  const chat = {
    session: null,
    page: null,
    ollama: null,
    script: [],
    requests: [],
    input: () => chat.page.getByLabel('Message'),
    async send(text) {
      await chat.input().fill(text)
      await chat.input().press('Enter')
    },
    lastAssistant: () => chat.page.locator('[data-testid="message"][data-role="assistant"]').last(),
  }
  let ollama

  before(async () => {
    ollama = chat.ollama = await fakeOllama({
      chat: (req, write, end, cut) => {
        chat.requests.push(req)
        const next = chat.script.shift()
        if (next) return next(write, end, req, cut)
        write(line('(no script)'))
        write(DONE)
        end()
      },
    })
    chat.session = await signedInSession({ overrides: { ollama_origin: ollama.origin } })
    chat.page = chat.session.page
  })

  after(async () => {
    await chat.session?.close()
    await ollama?.close()
  })

  beforeEach(async () => {
    chat.script.length = 0
    await chat.page.getByRole('button', { name: '+ New Chat' }).click()
  })

  return chat
}
