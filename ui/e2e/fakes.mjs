// Local stand-ins for the outside services the page's flows reach: the maker's web service
// (sign-in, one-time code, device registration), the local model server (model list and
// streamed chat), the Anthropic Messages API and an OpenAI-compatible chat-completions API
// (streamed events). Each is a plain HTTP server
// on 127.0.0.1 that records what it was asked, and can be stopped and started again.
import { createServer } from 'node:http'

export function listen(handler) {
  const requests = []
  const server = createServer((req, res) => {
    let body = ''
    req.setEncoding('utf8')
    req.on('data', (d) => (body += d))
    req.on('end', () => {
      let json = null
      try {
        json = body ? JSON.parse(body) : null
      } catch {
        json = null
      }
      // `closed` settles when the client goes away or the answer ends.
      const closed = new Promise((r) => res.once('close', r))
      const request = { method: req.method, path: req.url, headers: req.headers, body: json, closed }
      requests.push(request)
      handler(request, res)
    })
  })
  const close = () =>
    new Promise((r) => {
      server.closeAllConnections?.()
      server.close(() => r())
    })
  return new Promise((resolve) =>
    server.listen(0, '127.0.0.1', () => {
      const port = server.address().port
      resolve({
        origin: `http://127.0.0.1:${port}`,
        requests,
        close,
        // Listens again at the same address after `close`, as a server started again would.
        reopen: () => new Promise((r) => server.listen(port, '127.0.0.1', () => r())),
      })
    }),
  )
}

function send(res, status, value) {
  res.writeHead(status, { 'Content-Type': 'application/json' })
  res.end(JSON.stringify(value))
}

/** A 1×1 PNG, for a message with an image. */
export const PNG_BASE64 = 'iVBORw0KGgoAAAANSUhEUgAAAAEAAAABCAYAAAAfFcSJAAAADUlEQVR42mNk+M9QDwADhgGAWjR9awAAAABJRU5ErkJggg=='

export const OTP_PASSWORD = 'needs-a-code'
export const GOOD_CODE = '123456'
export const USER = { id: 'u-1', email: 'ada@vantel.ca', first_name: 'Ada', last_name: 'Lovelace', client_name: 'Analytical', client_id: 'c-1' }

/**
 * The web service: a password of OTP_PASSWORD asks for a code, GOOD_CODE accepts it. `routes`
 * (request, res, send) may answer any other request first (business data, feedback, …): it
 * returns true when it answered.
 */
export function fakeWebService({ routes = null } = {}) {
  const tokens = { access_token: 'access-1', refresh_token: 'refresh-1', user: USER }
  return listen((req, res) => {
    if (routes?.(req, res, send)) return
    switch (`${req.method} ${req.path}`) {
      case 'POST /api/auth/token/':
        return send(res, 200, req.body?.password === OTP_PASSWORD ? { ...tokens, otpRequired: true } : tokens)
      case 'POST /api/users/verify-otp/':
        return req.body?.otp === GOOD_CODE ? send(res, 200, tokens) : send(res, 400, { error: 'Invalid or expired code' })
      case 'POST /api/users/resend-otp/':
      case 'POST /api/orlo/devices/register/':
      case 'POST /api/orlo/devices/deactivate/':
        return send(res, 200, {})
      case 'POST /api/auth/token/refresh/':
        return send(res, 200, { access: 'access-2' })
      default:
        return send(res, 404, { detail: 'Not found.' })
    }
  })
}

/**
 * The local model server. `chat(request, write, end, cut)` answers a chat request: `write(line)`
 * sends one NDJSON line at once, `end()` finishes the answer, `cut()` breaks the connection in
 * the middle of it while the server stays up. Without it a plain reply is streamed.
 */
export function fakeOllama({ chat } = {}) {
  return listen((req, res) => {
    if (req.path === '/api/tags') return send(res, 200, { models: [{ name: 'qwen3:8b', size: 1, modified_at: '2026-01-01T00:00:00Z' }] })
    if (req.path === '/api/version') return send(res, 200, { version: '0.9.0' })
    if (req.path === '/api/chat') {
      res.writeHead(200, { 'Content-Type': 'application/x-ndjson' })
      const write = (obj) => res.write(JSON.stringify(obj) + '\n')
      const end = () => res.end()
      if (chat) return chat(req, write, end, () => res.destroy())
      write({ model: 'qwen3:8b', message: { role: 'assistant', content: 'Hello' }, done: false })
      write({ model: 'qwen3:8b', message: { role: 'assistant', content: '' }, done: true })
      return end()
    }
    return send(res, 404, { error: 'not found' })
  })
}

/**
 * The Anthropic Messages API at /v1/messages. `reply(request, sse)` answers one request with
 * server-sent events: `sse.event(data)` writes one event named after `data.type`, `sse.end()`
 * finishes. The helpers below write whole answers.
 */
export function fakeAnthropic({ reply }) {
  return listen((req, res) => {
    if (req.method !== 'POST' || req.path !== '/v1/messages') return send(res, 404, { type: 'error' })
    res.writeHead(200, { 'Content-Type': 'text/event-stream' })
    const sse = {
      event: (data) => res.write(`event: ${data.type}\ndata: ${JSON.stringify(data)}\n\n`),
      end: () => res.end(),
    }
    return reply(req, sse)
  })
}

const MESSAGE_START = { type: 'message_start', message: { id: 'msg_1', type: 'message', role: 'assistant', content: [] } }

function finish(sse, stopReason) {
  sse.event({ type: 'message_delta', delta: { stop_reason: stopReason } })
  sse.event({ type: 'message_stop' })
  sse.end()
}

/** A streamed text answer, one delta per piece. */
export function anthropicText(sse, pieces) {
  sse.event(MESSAGE_START)
  sse.event({ type: 'content_block_start', index: 0, content_block: { type: 'text', text: '' } })
  for (const text of pieces) sse.event({ type: 'content_block_delta', index: 0, delta: { type: 'text_delta', text } })
  sse.event({ type: 'content_block_stop', index: 0 })
  finish(sse, 'end_turn')
}

/** An answer that stops to use one tool, its input streamed in two fragments. */
export function anthropicToolUse(sse, id, name, input) {
  const json = JSON.stringify(input)
  const cut = Math.floor(json.length / 2)
  sse.event(MESSAGE_START)
  sse.event({ type: 'content_block_start', index: 0, content_block: { type: 'tool_use', id, name, input: {} } })
  for (const partial_json of [json.slice(0, cut), json.slice(cut)])
    sse.event({ type: 'content_block_delta', index: 0, delta: { type: 'input_json_delta', partial_json } })
  sse.event({ type: 'content_block_stop', index: 0 })
  finish(sse, 'tool_use')
}

/**
 * An OpenAI-compatible chat-completions API at /v1/chat/completions: every request is answered
 * with `pieces` streamed as text deltas, one server-sent event each, then the finish.
 */
export function fakeOpenAi({ pieces }) {
  return listen((req, res) => {
    if (req.method !== 'POST' || req.path !== '/v1/chat/completions') return send(res, 404, { error: { message: 'not found' } })
    res.writeHead(200, { 'Content-Type': 'text/event-stream' })
    const chunk = (choice) => res.write(`data: ${JSON.stringify({ id: 'chatcmpl-1', object: 'chat.completion.chunk', choices: [{ index: 0, ...choice }] })}\n\n`)
    for (const content of pieces) chunk({ delta: { content }, finish_reason: null })
    chunk({ delta: {}, finish_reason: 'stop' })
    res.end('data: [DONE]\n\n')
  })
}
