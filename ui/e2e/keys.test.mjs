// Where entered keys go, told truthfully, across a restart of the real program: with a keyring
// in a private D-Bus session a cloud key outlives the restart and the page makes no warning;
// without one the page says the key lasts only until the program closes, and after the restart
// it is gone. A build without Google's client registration says it cannot connect Google.
import assert from 'node:assert/strict'
import { spawn } from 'node:child_process'
import { existsSync, mkdtempSync, readFileSync, rmSync } from 'node:fs'
import { tmpdir } from 'node:os'
import { join } from 'node:path'
import { createInterface } from 'node:readline'
import { after, describe, it } from 'node:test'
import { assertAccessible, NO_KEYRING, screenshot, skipReason, startBackEnd } from './harness.mjs'
import { USER } from './fakes.mjs'
import { APP_DIR, ipc, signedInSession } from './session.mjs'

const skip = skipReason()
const API_KEY = 'sk-ant-e2e-not-a-real-key'
const SIZES = [
  [1280, 800],
  [900, 600],
]

/**
 * A D-Bus session of our own with gnome-keyring's secret service in it, its keyring in a
 * throw-away folder unlocked with a throw-away password; the user's own keyring is never
 * reached. Resolves with { env, close }.
 */
async function privateKeyring() {
  const dir = mkdtempSync(join(tmpdir(), 'orlo-e2e-keyring-'))
  const bus = spawn('dbus-daemon', ['--session', '--nofork', '--print-address=1'], { stdio: ['ignore', 'pipe', 'ignore'] })
  const busEnded = new Promise((resolve) => bus.once('exit', resolve))
  const address = await new Promise((resolve, reject) => {
    createInterface({ input: bus.stdout }).once('line', (line) => resolve(line.trim()))
    bus.once('error', reject)
    busEnded.then(() => reject(new Error('dbus-daemon ended before printing its address')))
  })
  const env = { DBUS_SESSION_BUS_ADDRESS: address }
  await new Promise((resolve, reject) => {
    const daemon = spawn('gnome-keyring-daemon', ['--unlock', '--components=secrets', '--daemonize'], {
      env: { ...process.env, ...env, XDG_DATA_HOME: dir, XDG_RUNTIME_DIR: dir },
      stdio: ['pipe', 'ignore', 'ignore'],
    })
    daemon.stdin.end('throwaway')
    daemon.once('error', reject)
    daemon.once('exit', (code) => (code === 0 ? resolve() : reject(new Error(`gnome-keyring-daemon exited with ${code}`))))
  })
  return {
    env,
    // The keyring daemon leaves with its session bus.
    close: async () => {
      bus.kill('SIGTERM')
      await busEnded
      rmSync(dir, { recursive: true, force: true })
    },
  }
}

describe('keys across a restart, with and without a credential store', { skip: skip ?? false }, () => {
  const cleanups = []
  after(async () => {
    for (const clean of cleanups.reverse()) await clean()
  })

  for (const withKeyring of [false, true]) {
    const name = withKeyring ? 'keyring' : 'memory'
    it(`${withKeyring ? 'with' : 'without'} a keyring the page tells where the key goes, and the restart agrees`, async () => {
      const keyring = withKeyring ? await privateKeyring() : null
      if (keyring) cleanups.push(keyring.close)
      const env = keyring?.env ?? NO_KEYRING
      const session = await signedInSession({ env })
      cleanups.push(session.close)
      const { page } = session
      const shots = async (shot) => {
        for (const [w, h] of SIZES) {
          await page.setViewportSize({ width: w, height: h })
          await screenshot(page, `${shot}-${w}x${h}`)
          await assertAccessible(page, `${shot} at ${w}×${h}`)
        }
        await page.setViewportSize({ width: 1280, height: 800 })
      }
      assert.deepEqual(await ipc(page, session.backEnd.token, 'credential_store_status'), {
        persistent: withKeyring,
        state: withKeyring ? 'persistent' : 'memory',
      })

      await page.getByRole('navigation', { name: 'Main' }).getByText('Settings', { exact: true }).click()
      await page.getByRole('tab', { name: 'Cloud LLM', exact: true }).click()
      const block = page.getByTestId('provider-anthropic')
      await block.getByLabel('Claude (Anthropic) API key').fill(API_KEY)
      await block.getByRole('button', { name: 'Save' }).click()
      await block.getByRole('button', { name: 'Saved!' }).waitFor()
      const warning = page.getByTestId('key-storage-warning')
      if (withKeyring) assert.equal(await warning.count(), 0)
      else
        assert.match(
          await warning.textContent(),
          /kept only until ORLO Desktop closes\. To keep keys, start your desktop's keyring \(for example gnome-keyring\)/,
        )
      await shots(`keys-${name}-cloud`)
      const settingsText = readFileSync(join(session.dataHome, APP_DIR, 'settings.json'), 'utf8')
      assert.equal(settingsText.includes(API_KEY), false)

      if (!withKeyring) {
        // No Google client registration in this build: the dialog says so and writes nothing.
        await page.getByRole('tab', { name: 'Integrations', exact: true }).click()
        const google = page.getByTestId('integration-google')
        await google.getByText('Not available in this build').waitFor()
        await google.getByRole('button', { name: 'Connect' }).click()
        const dialog = page.getByRole('dialog', { name: 'Connect Google Workspace' })
        await dialog
          .getByTestId('integration-unavailable')
          .getByText(/This build of ORLO Desktop cannot connect Google Workspace: it has no Google client registration/)
          .waitFor()
        assert.equal(await dialog.getByRole('button', { name: 'Connect with Google' }).count(), 0)
        await shots('integration-unregistered')
        await dialog.getByText('Close', { exact: true }).click()
        await assert.rejects(ipc(page, session.backEnd.token, 'write_google_credentials'), /no Google client registration/)
        assert.equal(existsSync(join(session.dataHome, APP_DIR, 'google')), false)
        assert.equal(await google.getByText('Connected', { exact: true }).count(), 0)
      }

      // The restart, on the same data folder and the same bus.
      await session.backEnd.stop()
      const restarted = await startBackEnd({ dataHome: session.dataHome, env })
      cleanups.push(restarted.stop)
      await page.goto(restarted.url)
      const providers = await ipc(page, restarted.token, 'get_cloud_providers')
      assert.equal(providers.find((p) => p.id === 'anthropic').configured, withKeyring)
      // The session's tokens live in the same store: kept with a keyring, gone without one.
      await page.waitForLoadState('networkidle')
      await screenshot(page, `keys-${name}-after-restart`)
      if (withKeyring) await page.getByText(USER.email, { exact: true }).waitFor()
      else await page.getByRole('button', { name: 'Sign In' }).waitFor()
      assert.deepEqual(session.pageErrors, [])
    })
  }
})
