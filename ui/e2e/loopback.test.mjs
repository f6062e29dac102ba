// The built page against the real back end in loopback mode, in a headless Chromium.
import assert from 'node:assert/strict'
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
})
