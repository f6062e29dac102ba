// First run through the real program: the speech models' set-up, login with a one-time code,
// the onboarding, the app; the settings document on disk; a restart that skips the onboarding;
// signing out. axe checks each of these screens at both window sizes.
import assert from 'node:assert/strict'
import { mkdtempSync, rmSync } from 'node:fs'
import { tmpdir } from 'node:os'
import { join } from 'node:path'
import { after, before, describe, it } from 'node:test'
import { fakeOllama, fakeWebService, GOOD_CODE, listen, OTP_PASSWORD, USER } from './fakes.mjs'
import { assertAccessible, NO_KEYRING, screenshot, skipReason, startBackEnd, startBrowser } from './harness.mjs'
import { savedSettings } from './session.mjs'

const skip = skipReason()
const SIZES = [
  [1280, 800],
  [900, 600],
]

/** Both window sizes, each checked by axe. */
async function shots(page, name) {
  for (const [w, h] of SIZES) {
    await page.setViewportSize({ width: w, height: h })
    await screenshot(page, `${name}-${w}x${h}`)
    await assertAccessible(page, `${name} at ${w}×${h}`)
  }
  await page.setViewportSize({ width: 1280, height: 800 })
}

describe('first run', { skip: skip ?? false }, () => {
  let service
  let ollama
  let browser
  let dataHome
  const pageErrors = []

  before(async () => {
    service = await fakeWebService()
    ollama = await fakeOllama()
    browser = await startBrowser()
    dataHome = mkdtempSync(join(tmpdir(), 'orlo-e2e-firstrun-'))
  })

  after(async () => {
    await browser?.close()
    await service?.close()
    await ollama?.close()
    if (dataHome) rmSync(dataHome, { recursive: true, force: true })
  })

  const start = () => startBackEnd({ dataHome, env: NO_KEYRING, overrides: { ollama_origin: ollama.origin } })

  async function open(backEnd) {
    const page = await browser.context.newPage()
    page.on('pageerror', (e) => pageErrors.push(e))
    await page.goto(backEnd.url)
    return page
  }

  async function signIn(page, password) {
    await page.getByLabel('Email').fill(USER.email)
    await page.getByLabel('Password').fill(password)
    // An address at the maker's domain may point the program at another backend.
    await page.getByRole('button', { name: 'Advanced options' }).click()
    await page.getByLabel('API Base URL (dev only)').fill(`  ${service.origin}  `)
    await page.getByRole('button', { name: 'Sign In' }).click()
  }

  it('signs in with a code, onboards, keeps the settings, and skips the onboarding after a restart', async () => {
    let backEnd = await start()
    try {
      const page = await open(backEnd)
      await page.getByRole('button', { name: 'Sign In' }).waitFor()
      assert.equal(new URL(page.url()).pathname, '/login')
      await shots(page, '01-login')

      await signIn(page, OTP_PASSWORD)
      await page.getByText('Verify Your Identity').waitFor()
      await page.getByText(`We sent a 6-digit code to ${USER.email}`).waitFor()
      await shots(page, '02-code')

      // A wrong code shows the service's text; a pasted code fills every box and verifies.
      await page.getByLabel('Digit 1').fill('999999')
      await page.getByRole('alert').filter({ hasText: 'Invalid or expired code' }).waitFor()
      await page.getByLabel('Digit 1').focus()
      await page.evaluate((code) => {
        const data = new DataTransfer()
        data.setData('text', code)
        document.activeElement.dispatchEvent(new ClipboardEvent('paste', { clipboardData: data, bubbles: true, cancelable: true }))
      }, `${GOOD_CODE.slice(0, 3)} ${GOOD_CODE.slice(3)}`)

      const onboarding = page.getByTestId('onboarding')
      await onboarding.and(page.locator('[data-step="welcome"]')).waitFor()
      await shots(page, '03-onboarding-welcome')
      await page.getByRole('button', { name: 'Get Started' }).click()
      await onboarding.and(page.locator('[data-step="llm"]')).waitFor()
      await shots(page, '03-onboarding-provider')
      await page.getByRole('button', { name: 'Continue with Ollama' }).click()
      await onboarding.and(page.locator('[data-step="voice"]')).waitFor()
      await shots(page, '03-onboarding-voice')
      await page.getByRole('button', { name: 'Continue', exact: true }).click()
      await shots(page, '04-onboarding-ready')
      await page.getByRole('button', { name: 'Open ORLO' }).click()

      await page.getByRole('heading', { name: 'Dashboard' }).waitFor()
      assert.equal(new URL(page.url()).pathname, '/dashboard')
      // The sidebar's account button shows who is signed in.
      await page.getByRole('button', { name: new RegExp(USER.email) }).waitFor()
      await screenshot(page, '05-app')

      const verified = service.requests.filter((r) => r.path === '/api/users/verify-otp/').map((r) => r.body.otp)
      assert.deepEqual(verified, ['999999', GOOD_CODE])
      // The base URL was stored trimmed: the sign-in reached the fake service.
      assert.ok(service.requests.some((r) => r.path === '/api/auth/token/'))

      // The settings document on disk says the onboarding is done, with the default servers.
      const doc = await savedSettings(dataHome, (d) => d.onboardingComplete, 'the onboarding done')
      assert.equal(doc.activeEngine, 'ollama')
      assert.equal(doc.mcpServers.length, 11)
      await page.close()
    } finally {
      await backEnd.stop()
    }

    // Restart on the same data: credentials were in memory only, so sign in again; the stored
    // settings skip the onboarding.
    backEnd = await start()
    try {
      const page = await open(backEnd)
      await signIn(page, 'plain-password')
      await page.getByRole('heading', { name: 'Dashboard' }).waitFor()
      assert.equal(await page.getByTestId('onboarding').count(), 0)

      // Signing out returns to the login page.
      await page.getByRole('button', { name: new RegExp(USER.email) }).click()
      await page.getByRole('menuitem', { name: 'Log out' }).click()
      await page.getByRole('button', { name: 'Sign In' }).waitFor()
      assert.equal(new URL(page.url()).pathname, '/login')
      await screenshot(page, '06-signed-out')
      await page.close()
    } finally {
      await backEnd.stop()
    }
    assert.deepEqual(pageErrors, [])
  })

  it('sets up the speech models before the login, and lets the user skip a download that failed', async () => {
    // The models' host holds the first download until the screen is drawn, then refuses it. No
    // local model server is installed here, and this build pins no installer: that row fails.
    let refuse
    const refused = new Promise((r) => (refuse = r))
    const cdn = await listen(async (req, res) => {
      await refused
      res.writeHead(404)
      res.end()
    })
    const backEnd = await startBackEnd({
      env: NO_KEYRING,
      speechModels: false,
      overrides: { ollama_origin: ollama.origin, cdn_origin: cdn.origin },
    })
    try {
      const page = await open(backEnd)
      await page.getByText('Setting up ORLO Desktop…').waitFor()
      await page.locator('[data-state="active"]').filter({ hasText: 'Downloading…' }).waitFor()
      await page.locator('[data-state="error"]').filter({ hasText: 'Manual setup needed' }).waitFor()
      await shots(page, '00-model-setup')

      refuse()
      // Our words; the server's status and the address only behind Details.
      const failed = page.getByRole('alert').filter({ hasText: /^Failed to download .*: the models' server refused the download/ })
      await failed.waitFor()
      assert.match(await failed.innerText(), /^Failed to download [^\n]*: the models' server refused the download\s*Details$/)
      await shots(page, '00-model-setup-failed')
      await failed.getByRole('button', { name: 'Details' }).click()
      assert.match(await failed.getByTestId('error-details').innerText(), /^HTTP 404 Not Found for http:\/\/127\.0\.0\.1:\d+\/orlo-desktop\/models\//)
      await shots(page, '00-model-setup-failed-details')
      await page.getByRole('button', { name: 'Skip for now' }).click()
      await page.getByRole('button', { name: 'Sign In' }).waitFor()
      assert.equal(cdn.requests.length, 1)
      await page.close()
    } finally {
      refuse()
      await backEnd.stop()
      await cdn.close()
    }
    assert.deepEqual(pageErrors, [])
  })

  it('signs in honestly: a refused address stops, a wrong code stays to be mended, the code step leads back, no palette', async () => {
    const backEnd = await start()
    try {
      const page = await open(backEnd)
      await page.getByRole('button', { name: 'Sign In' }).waitFor()
      // Signed out there is nothing the palette could open.
      await page.keyboard.press('Control+k')
      await page.getByLabel('Email').waitFor()
      assert.equal(await page.getByRole('dialog', { name: 'Command palette' }).count(), 0)

      const asked = () => service.requests.filter((r) => r.path === '/api/auth/token/').length
      const before = asked()
      await page.getByLabel('Email').fill(USER.email)
      await page.getByLabel('Password').fill(OTP_PASSWORD)
      await page.getByRole('button', { name: 'Advanced options' }).click()
      await page.getByLabel('API Base URL (dev only)').fill('http://example.com')
      await page.getByRole('button', { name: 'Sign In' }).click()
      await page.getByRole('alert').filter({ hasText: 'The API base URL was not accepted' }).waitFor({ timeout: 5000 })
      await shots(page, '07-login-refused-address')
      assert.equal(asked(), before)
      assert.equal(new URL(page.url()).pathname, '/login')

      await page.getByLabel('API Base URL (dev only)').fill(service.origin)
      await page.getByRole('button', { name: 'Sign In' }).click()
      await page.getByText('Verify Your Identity').waitFor()
      const codesSent = () => service.requests.filter((r) => r.path === '/api/users/verify-otp/').map((r) => r.body.otp)
      const sentBefore = codesSent().length
      await page.getByLabel('Digit 1').fill('999999')
      await page.getByRole('alert').filter({ hasText: 'Invalid or expired code' }).waitFor()
      // The refused code stays in its boxes; mending one digit verifies the six again.
      const digits = page.getByTestId('code-boxes').locator('input')
      assert.deepEqual(await digits.evaluateAll((boxes) => boxes.map((b) => b.value)), [...'999999'])
      await shots(page, '08-code-kept')
      await page.getByLabel('Digit 6').press('Backspace')
      await page.getByLabel('Digit 6').press('8')
      for (let i = 0; i < 100 && codesSent().length < sentBefore + 2; i++) await new Promise((r) => setTimeout(r, 20))
      await page.getByRole('button', { name: 'Verify Code', exact: true }).waitFor()
      await page.getByRole('alert').filter({ hasText: 'Invalid or expired code' }).waitFor()
      assert.deepEqual(codesSent().slice(sentBefore), ['999999', '999998'])
      assert.deepEqual(await digits.evaluateAll((boxes) => boxes.map((b) => b.value)), [...'999998'])
      await page.getByRole('button', { name: '← Use a different e-mail' }).click()
      await page.getByRole('button', { name: 'Sign In' }).waitFor({ timeout: 2000 })
      assert.equal(await page.getByLabel('Email').inputValue(), USER.email)
      await page.close()
    } finally {
      await backEnd.stop()
    }
    assert.deepEqual(pageErrors, [])
  })
})
