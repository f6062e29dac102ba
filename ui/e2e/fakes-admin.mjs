// Stand-ins for the administration console's two services, in the shapes of the back end's
// test fakes (tests/admin/admin_fakes.hpp): the admin API under "/api/orlo/admin" of the web
// service (answered through fakeWebService's `routes`) and the intelligence service (its own
// server, one report per tool key). Both record what they were asked.
import { createServer } from 'node:http'

export const ADMIN_PREFIX = '/api/orlo/admin'

/**
 * The admin API's state and its `routes` function. `hold(method, path)` makes the next such
 * request wait until the returned function is called with a status; while `refusing` holds a
 * status, every request is answered with it.
 */
export function adminApi({ tools = [], memories = [], conversations = [], details = {} } = {}) {
  const state = { tools, memories: [...memories], conversations: [...conversations], details, requests: [], refusing: 0 }
  const held = new Map()
  let nextId = 0
  state.hold = (method, path) =>
    new Promise((ready) => {
      held.set(`${method} ${path}`, ready)
    })
  state.routes = (req, res, send) => {
    if (!req.path.startsWith(ADMIN_PREFIX)) return false
    const path = req.path.slice(ADMIN_PREFIX.length)
    state.requests.push(`${req.method} ${path}`)
    const key = `${req.method} ${path}`
    if (held.has(key)) {
      const ready = held.get(key)
      held.delete(key)
      ready((status) => answer(req, res, send, path, status))
      return true
    }
    answer(req, res, send, path, state.refusing || null)
    return true
  }
  function answer(req, res, send, path, forced) {
    if (forced && forced >= 400) return send(res, forced, { detail: 'refused' })
    const m = /^\/(memory|conversations)\/([^/]+)\/$/.exec(path)
    if (req.method === 'GET' && path === '/tools/') return send(res, 200, { tools: state.tools })
    if (req.method === 'GET' && path === '/system/health/') return send(res, 200, { status: 'ok' })
    if (req.method === 'GET' && path === '/memory/') return send(res, 200, state.memories)
    if (req.method === 'POST' && path === '/memory/') {
      const memory = { ...req.body, id: `m-new-${++nextId}`, access_count: 0 }
      state.memories.push(memory)
      return send(res, 201, memory)
    }
    if (req.method === 'POST' && path === '/memory/search/') {
      const q = String(req.body?.query ?? '').toLowerCase()
      const results = state.memories.filter((x) => String(x.content).toLowerCase().includes(q)).map((x) => ({ ...x, relevance_score: 0.874 }))
      return send(res, 200, { results })
    }
    if (req.method === 'GET' && path === '/conversations/') return send(res, 200, state.conversations)
    if (m && m[1] === 'conversations' && req.method === 'GET') return send(res, 200, state.details[m[2]] ?? { id: m[2] })
    if (m && req.method === 'DELETE') {
      if (m[1] === 'memory') state.memories = state.memories.filter((x) => x.id !== m[2])
      else state.conversations = state.conversations.filter((x) => x.id !== m[2])
      res.writeHead(204)
      return res.end()
    }
    const run = /^\/tools\/([^/]+)\/execute\/$/.exec(path)
    if (run && req.method === 'POST') {
      if (run[1] === 'explode' || run[1] === 'redis.info') return send(res, 500, { detail: 'tool exploded' })
      return send(res, 200, { ran: run[1], params: req.body })
    }
    return send(res, 404, { detail: 'not found' })
  }
  return state
}

/**
 * The intelligence service: POST /orlo/tools/{key}/execute answers { data: reports[key] ?? { report: key } },
 * or 500 for a key in `failing`.
 */
export function intelligenceService(reports = {}) {
  const requests = []
  const failing = new Set()
  const server = createServer((req, res) => {
    req.resume()
    req.on('end', () => {
      const m = /^\/orlo\/tools\/([^/]+)\/execute$/.exec(req.url)
      requests.push(req.url)
      if (req.method !== 'POST' || !m) {
        res.writeHead(404)
        return res.end()
      }
      const key = decodeURIComponent(m[1])
      if (failing.has(key)) {
        res.writeHead(500, { 'Content-Type': 'application/json' })
        return res.end('{"detail":"report engine down"}')
      }
      res.writeHead(200, { 'Content-Type': 'application/json' })
      res.end(JSON.stringify({ data: Object.hasOwn(reports, key) ? reports[key] : { report: key } }))
    })
  })
  return new Promise((resolve) =>
    server.listen(0, '127.0.0.1', () =>
      resolve({
        origin: `http://127.0.0.1:${server.address().port}`,
        requests,
        reports,
        failing,
        close: () =>
          new Promise((r) => {
            server.closeAllConnections?.()
            server.close(() => r())
          }),
      }),
    ),
  )
}
