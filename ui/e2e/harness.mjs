// Starts the real back end in loopback mode and a headless Debian Chromium to look at it.
import { spawn } from 'node:child_process'
import { mkdirSync, mkdtempSync, rmSync, writeFileSync } from 'node:fs'
import { tmpdir } from 'node:os'
import { join } from 'node:path'
import { createInterface } from 'node:readline'
import { chromium } from 'playwright-core'

export const CHROMIUM = process.env.ORLO_CHROMIUM ?? '/usr/bin/chromium'
export const CHROMIUM_ARGS = [
  '--headless',
  '--no-sandbox',
  '--disable-gpu',
  '--disable-quic',
  '--no-first-run',
  '--disable-background-networking',
  '--disable-component-update',
  '--disable-sync',
]
const ADDRESS_LINE = /^ORLO Desktop: (http:\/\/127\.0\.0\.1:(\d+)\/\?token=(\S+))$/

/** Why the suite cannot run here, or null when it can. */
export function skipReason() {
  if (!process.env.ORLO_TESTHOST)
    return 'ORLO_TESTHOST is not set: set it to the built test entry point (build/orlo-desktop-testhost) to run the end-to-end tests'
  return null
}

/**
 * The speech models the first start would download (hundreds of MB from the maker's CDN), as
 * the files the program checks for, so the set-up screen finds them in place and moves on.
 */
function placeSpeechModels(dataHome) {
  const models = join(dataHome, 'ca.vantel.orlo-desktop', 'models')
  for (const [dir, file] of [
    ['kokoro-multi-lang-v1_0', 'model.onnx'],
    ['whisper', 'tokens.txt'],
    ['stt', 'placeholder'],
  ]) {
    mkdirSync(join(models, dir), { recursive: true })
    writeFileSync(join(models, dir, file), '')
  }
}

/**
 * Runs `orlo-desktop-testhost --serve` with a fresh XDG_DATA_HOME and waits for the address line
 * on its standard output. `overrides` (BuildConfig member → text or milliseconds) points origins
 * at local fakes. Resolves with { url, origin, port, token, stop }; POST /dialog-answers with the
 * token queues what the next file dialogs return.
 */
export async function startBackEnd({ timeoutMs = 30_000, overrides = null, dataHome: given = null, env = {} } = {}) {
  const exe = process.env.ORLO_TESTHOST
  // A given data folder outlives this run (a restart reuses it); the caller removes it.
  const dataHome = given ?? mkdtempSync(join(tmpdir(), 'orlo-e2e-data-'))
  placeSpeechModels(dataHome)
  const args = ['--serve']
  if (overrides) {
    const file = join(dataHome, 'overrides.json')
    writeFileSync(file, JSON.stringify(overrides))
    args.push('--overrides', file)
  }
  const child = spawn(exe, args, {
    env: { ...process.env, XDG_DATA_HOME: dataHome, ...env },
    stdio: ['ignore', 'pipe', 'pipe'],
  })
  let stderr = ''
  child.stderr.setEncoding('utf8')
  child.stderr.on('data', (d) => {
    stderr = (stderr + d).slice(-8000)
  })
  const exited = new Promise((resolve) => child.once('exit', (code, signal) => resolve({ code, signal })))

  const stop = async () => {
    if (child.exitCode === null && child.signalCode === null) {
      child.kill('SIGTERM')
      const timer = setTimeout(() => child.kill('SIGKILL'), 5000)
      await exited
      clearTimeout(timer)
    }
    if (!given) rmSync(dataHome, { recursive: true, force: true })
  }

  try {
    const found = await new Promise((resolve, reject) => {
      const lines = createInterface({ input: child.stdout })
      const timer = setTimeout(() => reject(new Error(`no address line within ${timeoutMs} ms; stderr:\n${stderr}`)), timeoutMs)
      lines.on('line', (line) => {
        const m = ADDRESS_LINE.exec(line.trim())
        if (!m) return
        clearTimeout(timer)
        resolve({ url: m[1], port: Number(m[2]), token: decodeURIComponent(m[3]) })
      })
      child.once('error', (e) => {
        clearTimeout(timer)
        reject(e)
      })
      exited.then(({ code, signal }) => {
        clearTimeout(timer)
        reject(new Error(`back end ended early (code ${code}, signal ${signal}); stderr:\n${stderr}`))
      })
    })
    return { ...found, origin: `http://127.0.0.1:${found.port}`, dataHome, stop, stderr: () => stderr }
  } catch (e) {
    await stop()
    throw e
  }
}

/** A headless Chromium with a fresh profile. Resolves with { context, close }. */
export async function startBrowser() {
  const profile = mkdtempSync(join(tmpdir(), 'orlo-e2e-profile-'))
  const context = await chromium.launchPersistentContext(profile, {
    executablePath: CHROMIUM,
    headless: true,
    args: CHROMIUM_ARGS,
  })
  return {
    context,
    close: async () => {
      await context.close().catch(() => {})
      rmSync(profile, { recursive: true, force: true })
    },
  }
}

/** Records the page's content-security-policy violations in window.__cspViolations. */
export const RECORD_CSP_VIOLATIONS = () => {
  window.__cspViolations = []
  document.addEventListener('securitypolicyviolation', (e) => {
    window.__cspViolations.push({ blockedURI: e.blockedURI, directive: e.effectiveDirective })
  })
}

/** Where the end-to-end tests keep their screenshots (ORLO_E2E_ARTIFACTS, else ui/e2e-artifacts). */
export const ARTIFACTS = process.env.ORLO_E2E_ARTIFACTS ?? new URL('../e2e-artifacts/', import.meta.url).pathname

/** Saves a screenshot of the page under ARTIFACTS as `<name>.png`. */
export async function screenshot(page, name) {
  mkdirSync(ARTIFACTS, { recursive: true })
  await page.screenshot({ path: join(ARTIFACTS, `${name}.png`) })
}

/** An environment in which the back end keeps credentials in memory (no keyring is reached). */
export const NO_KEYRING = { DBUS_SESSION_BUS_ADDRESS: 'unix:path=/nonexistent/orlo-e2e-bus' }

// axe-core's checks on the page as drawn; the serious and critical violations, each named with
// its rule and the first nodes it found, so a failure says what to mend.
let axeSource = null
export async function seriousA11yViolations(page) {
  if (!axeSource) {
    const { readFile } = await import('node:fs/promises')
    const { createRequire } = await import('node:module')
    axeSource = await readFile(createRequire(import.meta.url).resolve('axe-core/axe.min.js'), 'utf8')
  }
  // Evaluated through the debugging protocol: the page's content-security policy does not apply.
  if (!(await page.evaluate(() => 'axe' in window))) await page.evaluate(axeSource)
  const result = await page.evaluate(() => window.axe.run(document, { resultTypes: ['violations'] }))
  return result.violations
    .filter((v) => v.impact === 'serious' || v.impact === 'critical')
    .map((v) => `${v.id} (${v.impact}): ${v.nodes.slice(0, 3).map((n) => `${n.target.join(' ')} [${n.html.slice(0, 120)}] ${(n.any[0]?.message ?? '').slice(0, 160)}`).join(', ')}`)
}
