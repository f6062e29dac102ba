// The built page against the real back end in loopback mode, in a headless Chromium.
import assert from 'node:assert/strict'
import { createServer } from 'node:http'
import { after, before, describe, it } from 'node:test'
import { RECORD_CSP_VIOLATIONS, skipReason, startBackEnd, startBrowser } from './harness.mjs'

const skip = skipReason()
if (skip) console.log(`# skipping the end-to-end tests: ${skip}`)

describe('page on the loopback host', { skip: skip ?? false }, () => {
  let backEnd
  let browser
  let page
  const pageErrors = []
  const assetResponses = []

  before(async () => {
    backEnd = await startBackEnd()
    browser = await startBrowser()
    page = await browser.context.newPage()
    page.on('pageerror', (e) => pageErrors.push(e))
    page.on('response', (r) => {
      if (r.url().startsWith(backEnd.origin + '/assets/')) assetResponses.push([r.url(), r.status()])
    })
    await page.addInitScript(RECORD_CSP_VIOLATIONS)
    const response = await page.goto(backEnd.url, { waitUntil: 'load' })
    assert.equal(response.status(), 200)
    backEnd.csp = response.headers()['content-security-policy'] ?? ''
  })

  after(async () => {
    await browser?.close()
    await backEnd?.stop()
  })

  it('loads the page with its assets under the content-security policy', async () => {
    assert.equal(await page.title(), 'ORLO Desktop')
    assert.match(backEnd.csp, /default-src 'self'/)
    assert.match(backEnd.csp, /connect-src 'self' http:\/\/localhost:\*/)
    // The script, the stylesheet and the images the page shows all came from the page's origin.
    assert.ok(assetResponses.some(([u]) => u.endsWith('.js')), 'the script was loaded')
    assert.ok(assetResponses.some(([u]) => u.endsWith('.css')), 'the stylesheet was loaded')
    assert.deepEqual(assetResponses.filter(([, status]) => status !== 200), [])
    await page.waitForFunction(() => [...document.images].every((i) => i.complete && i.naturalWidth > 0))
    assert.deepEqual(await page.evaluate(() => window.__cspViolations), [])
    assert.deepEqual(pageErrors, [])
    // The launch token is kept in memory, not in the visible address.
    assert.ok(!page.url().includes('token='), page.url())
  })

  it('draws text in the shipped fonts, served from the page origin', async () => {
    await page.getByText('Sign in to your Vantel account').waitFor({ timeout: 10_000 })
    await page.evaluate(() => document.fonts.ready)
    const loaded = await page.evaluate(() => [...document.fonts].filter((f) => f.status === 'loaded').map((f) => f.family.replaceAll('"', '')))
    assert.ok(loaded.includes('Inter Variable'), `loaded fonts: ${loaded}`)
    assert.ok(loaded.includes('Plus Jakarta Sans Variable'), `loaded fonts: ${loaded}`)
    const face = await page.getByRole('heading', { name: 'ORLO Desktop' }).evaluate((h) => getComputedStyle(h).fontFamily)
    assert.match(face, /^"Plus Jakarta Sans Variable"/)
    assert.ok(assetResponses.some(([u, status]) => u.endsWith('.woff2') && status === 200), 'a font file came from the page origin')
    assert.deepEqual(await page.evaluate(() => window.__cspViolations), [])
  })

  it('blocks a request to a foreign origin', async () => {
    const outcome = await page.evaluate(async () => {
      const violation = new Promise((resolve) =>
        document.addEventListener('securitypolicyviolation', (e) => resolve({ blockedURI: e.blockedURI, directive: e.effectiveDirective }), { once: true }),
      )
      const fetched = await fetch('http://example.invalid/').then(
        () => 'fetched',
        () => 'refused',
      )
      return { fetched, violation: await violation }
    })
    assert.equal(outcome.fetched, 'refused')
    assert.equal(outcome.violation.directive, 'connect-src')
    assert.match(outcome.violation.blockedURI, /^http:\/\/example\.invalid/)
  })

  it('asks the back end whether this is an administration build and shows the plain login', async () => {
    await page.getByText('Sign in to your Vantel account').waitFor({ timeout: 10_000 })
    assert.equal(await page.getByText('Admin', { exact: true }).count(), 0)
  })

  it('delivers an emitted event on the event stream as {event, payload}', async () => {
    const message = await page.evaluate(async (token) => {
      const ws = new WebSocket(`ws://${location.host}/events?token=${encodeURIComponent(token)}`)
      const received = new Promise((resolve, reject) => {
        ws.onmessage = (m) => resolve(m.data)
        ws.onerror = () => reject(new Error('event stream failed'))
        setTimeout(() => reject(new Error('no event within 10 s')), 10_000)
      })
      await new Promise((resolve, reject) => {
        ws.onopen = resolve
        ws.onclose = () => reject(new Error('event stream closed before it opened'))
      })
      const res = await fetch('/ipc/' + encodeURIComponent('plugin:event|emit'), {
        method: 'POST',
        headers: { Authorization: 'Bearer ' + token, 'Content-Type': 'application/json' },
        body: JSON.stringify({ event: 'test-event', payload: { x: 1 } }),
      })
      if (res.status !== 200) throw new Error(`emit answered ${res.status}: ${await res.text()}`)
      try {
        return await received
      } finally {
        ws.close()
      }
    }, backEnd.token)
    assert.deepEqual(JSON.parse(message), { event: 'test-event', payload: { x: 1 } })
  })

  it('refuses a call without the launch token', async () => {
    const status = await page.evaluate(async () => {
      const res = await fetch('/ipc/is_admin_build', { method: 'POST', headers: { 'Content-Type': 'application/json' }, body: '{}' })
      return res.status
    })
    assert.notEqual(status, 200)
  })

  // A page of another site (another loopback port here) that opens a window on the program's
  // address with its opener set to null, or sends the program's own tab back there: the window
  // would get a copy of the tab's storage, and with it the launch token. Only the tab's own
  // reload, back or forward takes the token.
  it('takes the kept token on its own reload, back and forward, never in a window or load that another page started', async () => {
    const hostile = createServer((req, res) => {
      const script = {
        '/open': `window.open('/pop', 'pop', 'width=320,height=240,left=5,top=5')`,
        '/pop': `window.opener = null; location.href = ${JSON.stringify(backEnd.origin + '/')}`,
        '/send-back': `location.href = ${JSON.stringify(backEnd.origin + '/')}`,
      }[new URL(req.url, 'http://x').pathname]
      res.writeHead(200, { 'Content-Type': 'text/html' })
      res.end(`<!doctype html><title>elsewhere</title><p>elsewhere</p>${script ? `<script>${script}</script>` : ''}`)
    })
    await new Promise((r) => hostile.listen(0, '127.0.0.1', r))
    const elsewhere = `http://127.0.0.1:${hostile.address().port}`
    // What the program's calls of a page's load were answered, once they have settled: all
    // refused for the missing token, or none (some fail for what this machine lacks, such as a
    // microphone).
    const seen = new Map()
    const record = (r) => {
      if (!r.url().startsWith(backEnd.origin + '/ipc/')) return
      const p = r.frame().page()
      seen.set(p, [...(seen.get(p) ?? []), r.status()])
    }
    page.context().on('response', record)
    const calls = (p) => async () => {
      await p.waitForFunction(() => document.readyState === 'complete')
      for (const end = Date.now() + 10_000; !(seen.get(p)?.length > 0); ) {
        if (Date.now() > end) throw new Error('the page called nothing')
        await new Promise((r) => setTimeout(r, 50))
      }
      await p.waitForLoadState('networkidle')
      const statuses = seen.get(p)
      seen.set(p, [])
      if (statuses.every((s) => s === 401)) return 'refused'
      return statuses.includes(401) ? `some refused: ${statuses}` : 'signed in'
    }
    try {
      const ours = calls(page)
      const cases = [
        ['reload', () => page.reload(), 'signed in'],
        ['back', async () => (await page.goto(`${elsewhere}/plain`), await page.goBack()), 'signed in'],
      ]
      for (const [name, go, expected] of cases) {
        await go()
        assert.equal(await ours(), expected, name)
      }

      const popped = page.context().waitForEvent('page')
      await page.goto(`${elsewhere}/open`)
      const popup = await popped
      const theirs = calls(popup)
      await popup.waitForURL(backEnd.origin + '/')
      assert.equal(await theirs(), 'refused', 'a window another page opened')
      assert.equal(await popup.evaluate(() => sessionStorage.getItem('orlo-launch-token')), null, 'the copy of the token is dropped')
      await popup.goto(`${elsewhere}/plain`)
      await popup.goBack()
      assert.equal(await theirs(), 'refused', 'that window sent away and back')
      await popup.close()

      await page.goto(`${elsewhere}/send-back`)
      await page.waitForURL(backEnd.origin + '/')
      assert.equal(await ours(), 'refused', 'the tab sent back by another page')
    } finally {
      page.context().off('response', record)
      hostile.closeAllConnections?.()
      await new Promise((r) => hostile.close(r))
    }
  })
})
