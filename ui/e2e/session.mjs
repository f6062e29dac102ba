// A signed-in window on the real program: the web service faked, an installation that has
// been through the onboarding already (or a new one), a headless Chromium signed in through the
// login page.
import { mkdirSync, mkdtempSync, readFileSync, rmSync, writeFileSync } from 'node:fs'
import { tmpdir } from 'node:os'
import { join } from 'node:path'
import { fakeWebService, USER } from './fakes.mjs'
import { NO_KEYRING, screenshot, startBackEnd, startBrowser } from './harness.mjs'

export const APP_DIR = 'ca.vantel.orlo-desktop'

/**
 * Starts the back end with `overrides` (BuildConfig member → value, or a function of the faked
 * web service giving them, e.g. to point `service_origin` at it) and signs in; `env` is added to
 * the back end's environment (by default one in which no keyring answers). Resolves with
 * { page, backEnd, service, dataHome, pageErrors, close }; `routes` answers extra web-service
 * requests (see fakeWebService); `pageErrors` collects the page's uncaught errors. With
 * `onboarded` false the installation is new: it resolves once the onboarding shows.
 * `beforeLoad(page)` runs before the page is first loaded (to route its event socket, say).
 */
export async function signedInSession({ overrides = {}, routes = null, env = NO_KEYRING, onboarded = true, beforeLoad = null } = {}) {
  const service = await fakeWebService({ routes })
  const dataHome = mkdtempSync(join(tmpdir(), 'orlo-e2e-session-'))
  mkdirSync(join(dataHome, APP_DIR), { recursive: true, mode: 0o700 })
  if (onboarded)
    writeFileSync(join(dataHome, APP_DIR, 'settings.json'), JSON.stringify({ orlo_settings: JSON.stringify({ onboardingComplete: true }) }), {
      mode: 0o600,
    })
  let backEnd = null
  let browser = null
  const close = async () => {
    await browser?.close()
    await backEnd?.stop()
    await service.close()
    rmSync(dataHome, { recursive: true, force: true })
  }
  try {
    const resolved = typeof overrides === 'function' ? overrides(service) : overrides
    backEnd = await startBackEnd({ dataHome, env, overrides: resolved })
    browser = await startBrowser()
    const page = await browser.context.newPage()
    const pageErrors = []
    page.on('pageerror', (e) => pageErrors.push(e))
    await beforeLoad?.(page)
    await page.goto(backEnd.url)
    await page.getByLabel('Email').fill(USER.email)
    await page.getByLabel('Password').fill('pw')
    await page.getByRole('button', { name: 'Advanced options' }).click()
    await page.getByLabel('API Base URL (dev only)').fill(service.origin)
    await page.getByRole('button', { name: 'Sign In' }).click()
    await (onboarded ? page.getByRole('heading', { name: 'Dashboard' }) : page.getByTestId('onboarding')).waitFor()
    return { page, backEnd, browser, service, dataHome, pageErrors, close }
  } catch (e) {
    await close()
    throw e
  }
}

/** Calls a back-end command from inside the page, as the interface does; resolves with its answer. */
export async function ipc(page, token, command, args = {}) {
  return page.evaluate(
    async ([token, command, args]) => {
      const res = await fetch('/ipc/' + command, {
        method: 'POST',
        headers: { Authorization: 'Bearer ' + token, 'Content-Type': 'application/json' },
        body: JSON.stringify(args),
      })
      const body = await res.json()
      if (!res.ok) throw new Error(`${command}: ${JSON.stringify(body)}`)
      return body
    },
    [token, command, args],
  )
}

/**
 * Answers the approval cards of a turn that first writes a file and then runs a command:
 * approves the write (after a screenshot named `shot`) and rejects the command.
 */
export async function approveWriteRejectCommand(page, shot) {
  const card = page.getByTestId('approval')
  await card.filter({ hasText: 'orlo_write_file' }).waitFor()
  await screenshot(page, shot)
  await page.getByRole('button', { name: 'Approve orlo_write_file' }).click()
  await card.filter({ hasText: 'orlo_run_command' }).waitFor()
  await page.getByRole('button', { name: 'Reject orlo_run_command' }).click()
}

/**
 * The settings document as the program has saved it in `settings.json`, once `check(doc)` holds.
 * The page's store writes the file a moment after a change (it gathers changes for 100 ms), so
 * the file read right after the page shows the change may still hold the one before: wait for
 * it, as the next start would find it. Fails after `ms`, naming `what`.
 */
export async function savedSettings(dataHome, check, what, ms = 10_000) {
  const file = join(dataHome, APP_DIR, 'settings.json')
  const end = Date.now() + ms
  let last = null
  for (;;) {
    try {
      const doc = JSON.parse(JSON.parse(readFileSync(file, 'utf8')).orlo_settings)
      if (check(doc)) return doc
      last = 'the saved settings do not show it yet'
    } catch (e) {
      last = e.message
    }
    if (Date.now() > end) throw new Error(`timed out waiting for the settings file to show ${what} (${last})`)
    await new Promise((r) => setTimeout(r, 50))
  }
}
