// Starts the real back end in loopback mode and a headless Debian Chromium to look at it.
import assert from 'node:assert/strict'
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
 * token queues what the next file dialogs return. With `speechModels` false no speech model is
 * in place, and the window starts with the model set-up.
 */
export async function startBackEnd({ timeoutMs = 30_000, overrides = null, dataHome: given = null, env = {}, speechModels = true } = {}) {
  const exe = process.env.ORLO_TESTHOST
  // A given data folder outlives this run (a restart reuses it); the caller removes it.
  const dataHome = given ?? mkdtempSync(join(tmpdir(), 'orlo-e2e-data-'))
  if (speechModels) placeSpeechModels(dataHome)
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

/**
 * In axe's world: waits for the page's transitions to end (a toast fading in reads paler than it
 * is), runs axe and gives the serious and critical violations, each named with its rule and the
 * first nodes it found, so a failure says what to mend. axe leaves text over a gradient
 * unchecked (no one colour stands behind it): such text is checked again with every gradient
 * drawn as its lightest stop, then as its darkest, the two ends of what the text stands on.
 */
async function auditInPage() {
  const running = document.getAnimations().filter((a) => a.playState === 'running' && a.effect?.getComputedTiming().endTime !== Infinity)
  // Bounded, for an animation whose time a test holds still.
  await Promise.race([Promise.all(running.map((a) => a.finished.catch(() => {}))), new Promise((r) => setTimeout(r, 2000))])

  const serious = (result) => result.violations.filter((v) => v.impact === 'serious' || v.impact === 'critical')
  const named = (v, nodes, also = '') =>
    `${v.id} (${v.impact}${also}): ${nodes
      .slice(0, 3)
      .map((n) => `${n.target.join(' ')} [${n.html.slice(0, 120)}] ${(n.any[0]?.message ?? '').slice(0, 160)}`)
      .join(', ')}`
  const first = await window.axe.run(document, { resultTypes: ['violations', 'incomplete'], elementRef: true })
  const found = serious(first).map((v) => named(v, v.nodes))
  const overGradient = new Set(
    first.incomplete
      .filter((r) => r.id === 'color-contrast')
      .flatMap((r) => r.nodes)
      .filter((n) => n.any.some((c) => c.data?.messageKey === 'bgGradient'))
      .map((n) => n.element),
  )
  if (overGradient.size === 0) return found

  const lin = (v) => (v / 255 <= 0.03928 ? v / 255 / 12.92 : ((v / 255 + 0.055) / 1.055) ** 2.4)
  // A stop's light weighed by its opacity, as if laid over black: a transparent stop is the darkest.
  const light = ([r, g, b, a]) => a * (0.2126 * lin(r) + 0.7152 * lin(g) + 0.0722 * lin(b))
  const flatten = (end) => {
    const undo = []
    for (const el of document.querySelectorAll('*')) {
      const image = getComputedStyle(el).backgroundImage
      if (!image.includes('gradient(')) continue
      const stops = [...image.matchAll(/rgba?\(([^)]*)\)/g)].map((m) => {
        const [r, g, b, a = 1] = m[1].split(/[\s,/]+/).filter(Boolean).map(Number)
        return [r, g, b, a]
      })
      if (stops.length === 0) continue
      const stop = stops.reduce((x, y) => ((end === 'lightest' ? light(y) > light(x) : light(y) < light(x)) ? y : x))
      // Only the two properties are put back, so a style the page sets meanwhile stays.
      const kept = ['background-image', 'background-color'].map((p) => [p, el.style.getPropertyValue(p), el.style.getPropertyPriority(p)])
      undo.push(() => kept.forEach(([p, value, priority]) => (value ? el.style.setProperty(p, value, priority) : el.style.removeProperty(p))))
      el.style.setProperty('background-image', 'none', 'important')
      el.style.setProperty('background-color', `rgba(${stop.join(', ')})`, 'important')
    }
    return () => undo.forEach((u) => u())
  }
  for (const end of ['lightest', 'darkest']) {
    const undo = flatten(end)
    try {
      const again = await window.axe.run(document, { runOnly: ['color-contrast'], resultTypes: ['violations'], elementRef: true })
      for (const v of serious(again)) {
        const nodes = v.nodes.filter((n) => overGradient.has(n.element))
        if (nodes.length) found.push(named(v, nodes, `, over a gradient drawn as its ${end} stop`))
      }
    } finally {
      undo()
    }
  }
  return found
}

// The axe-core source, and for each page the debugging session and the world axe runs in.
let axeSource = null
const worlds = new WeakMap()

async function evaluateIn(world, expression) {
  let timer
  const bound = new Promise((_, reject) => {
    timer = setTimeout(() => reject(new Error('axe: no answer from the page within 30 s')), 30_000)
  })
  const answer = await Promise.race([
    world.cdp.send('Runtime.evaluate', { expression, contextId: world.contextId, awaitPromise: true, returnByValue: true }),
    bound,
  ]).finally(() => clearTimeout(timer))
  if (answer.exceptionDetails) throw new Error(`axe: ${answer.exceptionDetails.exception?.description ?? answer.exceptionDetails.text}`)
  return answer.result.value
}

/** The page's world for axe, made again with axe in it after the page loaded anew. */
async function axeWorld(page) {
  if (!axeSource) {
    const { readFile } = await import('node:fs/promises')
    const { createRequire } = await import('node:module')
    axeSource = await readFile(createRequire(import.meta.url).resolve('axe-core/axe.min.js'), 'utf8')
  }
  let world = worlds.get(page)
  if (!world) {
    world = { cdp: await page.context().newCDPSession(page), contextId: null }
    worlds.set(page, world)
  }
  // A world ends with the document it was made in.
  if (world.contextId !== null && (await evaluateIn(world, "typeof axe === 'object'").catch(() => false))) return world
  const { frameTree } = await world.cdp.send('Page.getFrameTree')
  world.contextId = (await world.cdp.send('Page.createIsolatedWorld', { frameId: frameTree.frame.id, worldName: 'axe' })).executionContextId
  await evaluateIn(world, axeSource)
  return world
}

/**
 * axe-core's serious and critical findings on the page as drawn (colour contrast included).
 * axe runs in a world of its own beside the page's scripts, through the debugging protocol: the
 * page's content-security policy does not apply and a test's fake clock does not hold its timers.
 */
export async function seriousA11yViolations(page) {
  return evaluateIn(await axeWorld(page), `(${auditInPage})()`)
}

// The text fields whose focused state is checked.
const TEXT_FIELDS =
  'input:not([type=checkbox]):not([type=radio]):not([type=hidden]):not([type=file]):not([type=range]):not(:disabled), textarea:not(:disabled), select:not(:disabled), [contenteditable=""], [contenteditable="true"]'

/**
 * In axe's world, with every text field drawn as focused: the fields whose focus ring is
 * missing, thinner than 2 px, or below 3:1 against the colour around it (the first opaque
 * background of its ancestors, with the translucent ones between laid over it; a gradient
 * counts as its first stop).
 */
function focusRingsInPage(selector) {
  const rgba = (text) => {
    const [r, g, b, a = 1] = (/rgba?\(([^)]*)\)/.exec(text)?.[1] ?? '0 0 0 0').split(/[\s,/]+/).filter(Boolean).map(Number)
    return [r, g, b, a]
  }
  const over = ([r, g, b, a], [R, G, B]) => [r * a + R * (1 - a), g * a + G * (1 - a), b * a + B * (1 - a)]
  const around = (el) => {
    const layers = []
    for (let up = el.parentElement; up; up = up.parentElement) {
      const style = getComputedStyle(up)
      const image = style.backgroundImage.includes('gradient(') ? rgba(style.backgroundImage) : null
      const colour = image ?? rgba(style.backgroundColor)
      if (colour[3] === 0) continue
      layers.push(colour)
      if (colour[3] >= 1 || image) break
    }
    return layers.reduceRight((below, layer) => over(layer, below), [255, 255, 255])
  }
  const lin = (v) => (v / 255 <= 0.03928 ? v / 255 / 12.92 : ((v / 255 + 0.055) / 1.055) ** 2.4)
  const lum = ([r, g, b]) => 0.2126 * lin(r) + 0.7152 * lin(g) + 0.0722 * lin(b)
  const ratio = (x, y) => (Math.max(lum(x), lum(y)) + 0.05) / (Math.min(lum(x), lum(y)) + 0.05)
  const problems = []
  for (const el of document.querySelectorAll(selector)) {
    const box = el.getBoundingClientRect()
    const style = getComputedStyle(el)
    if (box.width === 0 || box.height === 0 || style.visibility === 'hidden') continue
    const name = `${el.tagName.toLowerCase()} "${el.getAttribute('aria-label') ?? el.getAttribute('placeholder') ?? el.id ?? ''}"`
    const width = parseFloat(style.outlineWidth)
    if (style.outlineStyle === 'none' || !(width >= 2)) {
      problems.push(`${name}: no focus ring of 2 px (outline ${style.outlineStyle} ${style.outlineWidth})`)
      continue
    }
    const ring = rgba(style.outlineColor)
    const back = around(el)
    const r = ratio(over(ring, back), back)
    if (r < 3) problems.push(`${name}: focus ring ${style.outlineColor} at ${r.toFixed(2)}:1 against rgb(${back.map(Math.round).join(', ')})`)
  }
  return problems
}

/**
 * The text fields on the page whose focus ring would not be seen: each field is drawn as
 * focused through the debugging protocol (no focus moves, no handler of the page runs).
 */
export async function unseenFocusRings(page) {
  const world = await axeWorld(page)
  const { cdp } = world
  await cdp.send('DOM.enable')
  await cdp.send('CSS.enable')
  const { root } = await cdp.send('DOM.getDocument', { depth: 0 })
  const { nodeIds } = await cdp.send('DOM.querySelectorAll', { nodeId: root.nodeId, selector: TEXT_FIELDS })
  const force = (forcedPseudoClasses) =>
    Promise.all(nodeIds.map((nodeId) => cdp.send('CSS.forcePseudoState', { nodeId, forcedPseudoClasses }).catch(() => {})))
  await force(['focus', 'focus-visible'])
  try {
    return await evaluateIn(world, `(${focusRingsInPage})(${JSON.stringify(TEXT_FIELDS)})`)
  } finally {
    await force([])
  }
}

/**
 * Fails, naming `where` and what was found, on a serious or critical violation axe finds on the
 * page, or on a text field whose focus ring would not be seen.
 */
export async function assertAccessible(page, where) {
  assert.deepEqual(await seriousA11yViolations(page), [], `axe on ${where}`)
  assert.deepEqual(await unseenFocusRings(page), [], `focus rings on ${where}`)
}

/**
 * Works the tab row named `label` from the keyboard alone, from its first tab: the arrow keys
 * round both ends, Home and End. After each key exactly one tab is chosen, it has the focus, it
 * alone is in the Tab order, and the panel it controls is named by it. `names` are the starts
 * of the tabs' texts in order (default: the texts the row shows when the walk begins). Returns
 * the names walked.
 */
export async function walkTabsByKeyboard(page, label, names = null) {
  const tabs = page.getByRole('tablist', { name: label }).getByRole('tab')
  names ??= await tabs.allTextContents()
  const state = () =>
    tabs.evaluateAll((all) => {
      const selected = all.filter((t) => t.getAttribute('aria-selected') === 'true')
      const panel = document.getElementById(selected[0]?.getAttribute('aria-controls') ?? '')
      return {
        selected: selected.map((t) => t.textContent),
        focused: all.indexOf(document.activeElement),
        inTabOrder: all.filter((t) => t.tabIndex === 0).length,
        panelNamedBy: panel?.getAttribute('role') === 'tabpanel' && panel.getAttribute('aria-labelledby') === selected[0]?.id,
      }
    })
  await tabs.first().focus()
  const last = names.length - 1
  for (const [key, at] of [
    ['Home', 0],
    ['ArrowRight', 1],
    ['End', last],
    ['ArrowRight', 0],
    ['ArrowLeft', last],
    ['Home', 0],
  ]) {
    await page.keyboard.press(key)
    const now = await state()
    assert.ok(now.selected.length === 1 && now.selected[0].startsWith(names[at]), `${label}, ${key}: ${now.selected} chosen, not ${names[at]}`)
    assert.deepEqual([now.focused, now.inTabOrder, now.panelNamedBy], [at, 1, true], `${label}, ${key}`)
  }
  return names
}
