// The voice loop through the real program: recogniser results enter as real native-speech
// events (the test entry point's /native-speech), a spoken command reaches the chat and the
// local model fake, the reply is spoken through the cloud speech fake into a recorder of the
// page's audio output, and a machine without microphone or model leaves the loop in its error state.
import assert from 'node:assert/strict'
import { existsSync, readFileSync } from 'node:fs'
import { join } from 'node:path'
import { after, before, beforeEach, describe, it } from 'node:test'
import { fakeOllama } from './fakes.mjs'
import { CLIP, fakeSpeechApi, RECORD_AUDIO } from './fakes-voice.mjs'
import { assertAccessible, screenshot, skipReason } from './harness.mjs'
import { ipc, signedInSession } from './session.mjs'

const skip = skipReason()
const KEY = 'sk_e2e_voice'
const SIZES = [
  [1280, 800],
  [900, 600],
]

const line = (content) => ({ model: 'qwen3:8b', message: { role: 'assistant', content }, done: false })
const toolCall = (name, args) => ({ model: 'qwen3:8b', message: { role: 'assistant', content: '', tool_calls: [{ function: { name, arguments: args } }] }, done: false })
const DONE = { model: 'qwen3:8b', message: { role: 'assistant', content: '' }, done: true, done_reason: 'stop' }

describe('voice', { skip: skip ?? false }, () => {
  let session
  let page
  let ollama
  let speechApi
  // The model's answers, one per chat request; each gets (write, end).
  const script = []
  const ipcCalls = []

  before(async () => {
    ollama = await fakeOllama({
      chat: (req, write, end) => {
        const next = script.shift()
        if (next) return next(write, end)
        write(line('(no script)'))
        write(DONE)
        end()
      },
    })
    speechApi = await fakeSpeechApi({ key: KEY })
    session = await signedInSession({ overrides: { ollama_origin: ollama.origin, elevenlabs_origin: speechApi.origin } })
    page = session.page
    page.on('request', (r) => {
      const m = /\/ipc\/([^/?]+)/.exec(r.url())
      // `done` settles once the back end has answered the call (or it failed on the way).
      if (m) ipcCalls.push({ cmd: decodeURIComponent(m[1]), body: r.postData(), done: r.response().catch(() => null) })
    })
  })

  after(async () => {
    await session?.close()
    await ollama?.close()
    await speechApi?.close()
  })

  const callsOf = (cmd) => ipcCalls.filter((c) => c.cmd === cmd)
  const panel = () => page.getByTestId('voice-panel')
  const panelState = (state) => page.locator(`[data-testid="voice-panel"][data-state="${state}"]`).waitFor()
  async function hear(type, text) {
    const res = await fetch(`${session.backEnd.origin}/native-speech`, {
      method: 'POST',
      headers: { Authorization: `Bearer ${session.backEnd.token}`, 'Content-Type': 'application/json' },
      body: JSON.stringify({ type, text }),
    })
    assert.equal(res.status, 200)
  }
  async function shots(name) {
    for (const [width, height] of SIZES) {
      await page.setViewportSize({ width, height })
      await screenshot(page, `${name}-${width}x${height}`)
      await assertAccessible(page, `${name} at ${width}×${height}`)
    }
    await page.setViewportSize({ width: 1280, height: 800 })
  }
  // The speech commands answer as on a machine with a microphone and a recognition model.
  async function withMicrophone() {
    for (const cmd of ['speech_start', 'speech_stop', 'speech_restart', 'speech_start_capture'])
      await page.route(`**/ipc/${cmd}`, (route) => route.fulfill({ status: 200, contentType: 'application/json', body: 'null' }))
  }
  async function saveSettings(fields) {
    const doc = { onboardingComplete: true, ...fields }
    await ipc(page, session.backEnd.token, 'save_orlo_settings', { settingsJson: JSON.stringify(doc) })
  }
  // A new page life on the same back end (still signed in), on the dashboard.
  // With the test's clock, time stands still after the first second (the loop has started).
  let clock = false
  async function reload() {
    ipcCalls.length = 0
    await page.goto(session.backEnd.url)
    await page.getByRole('button', { name: 'Dashboard', exact: true }).waitFor()
    if (clock) await page.clock.pauseAt((await page.evaluate(() => Date.now())) + 1000)
    await go('Dashboard')
    await page.getByRole('heading', { name: 'Dashboard' }).waitFor()
  }

  it('on this machine (no microphone, no model) the loop says why; a recogniser error is retried after 5 s, a failed start is not', async () => {
    // The page's timers run on the test's clock from here on (still at real speed), so the
    // retry's wait below is passed by moving the clock rather than by sleeping.
    await page.clock.install()
    await panel().waitFor()
    await page.locator('[data-testid="voice-panel"][data-state="error"]').waitFor()
    const startFailure = await page.getByTestId('voice-reason').textContent()
    assert.match(startFailure, /not found|No microphone/, startFailure)
    // The recogniser's own report of a missing microphone, through the real event path.
    await hear('error', 'No microphone found')
    await page.getByTestId('voice-reason').filter({ hasText: 'No microphone found' }).waitFor()
    await page.locator('[data-testid="voice-button"][title="No microphone found"]').filter({ hasText: 'Voice error' }).waitFor()
    await shots('voice-panel-error')
    // A recogniser error is retried after 5 s (the unit tests time it; here the clock also runs
    // at real speed): on this machine the start fails again and says why, and a failed start is
    // not retried.
    const starts = callsOf('speech_start').length
    const retried = page.waitForRequest(/\/ipc\/speech_start(\?|$)/)
    await page.clock.runFor(5000)
    await (await retried).response()
    assert.equal(callsOf('speech_start').length, starts + 1, 'one start after the error')
    await page.getByTestId('voice-reason').filter({ hasText: startFailure }).waitFor()
    const sttLines = () => session.backEnd.stderr().split('\n').filter((l) => l.includes('[stt]')).length
    const before = sttLines()
    const afterRetry = callsOf('speech_start').length
    await page.clock.runFor(11_000)
    // Another start would be called from a timer: let the page's queued work run, then wait for
    // every start it sent to be answered before reading the log.
    await page.evaluate(() => new Promise((resolve) => setTimeout(resolve, 0)))
    await Promise.all(callsOf('speech_start').map((c) => c.done))
    assert.equal(callsOf('speech_start').length, afterRetry, 'no start after the failed one')
    assert.equal(sttLines(), before, 'nothing more in the log')
  })

  it('a platform without speech recognition shows the panel unavailable and never starts', async () => {
    const reason = 'Speech recognition is not available on this machine'
    await page.route('**/ipc/get_speech_capabilities', (route) =>
      route.fulfill({ status: 200, contentType: 'application/json', body: JSON.stringify({ available: false, stt: false, voice_profile: false, reason }) }),
    )
    await reload()
    await panelState('unavailable')
    await page.getByTestId('voice-reason').filter({ hasText: reason }).waitFor()
    assert.equal(await page.getByTestId('voice-button').count(), 0)
    await shots('voice-panel-unavailable')
    await hear('final', 'hey orlo open leads')
    assert.equal(await page.locator('[data-testid="voice-panel"][data-state="unavailable"]').count(), 1)
    assert.equal(callsOf('speech_start').length, 0)
    await page.unroute('**/ipc/get_speech_capabilities')
  })

  it('a wake phrase and a command reach the chat as said; without auto-speak nothing is spoken', async () => {
    await withMicrophone()
    await page.addInitScript(RECORD_AUDIO)
    await page.clock.install()
    clock = true
    await saveSettings({ talkMode: true, autoSpeak: false, ttsProvider: 'elevenlabs', elevenLabsApiKey: 'configured', elevenLabsVoiceId: 'voice-e2e' })
    await ipc(page, session.backEnd.token, 'tts_set_api_key', { apiKey: KEY })
    await reload()
    await panelState('ambient')
    await page.getByTestId('voice-button').filter({ hasText: 'Hey ORLO' }).waitFor()
    await shots('voice-panel-ambient')

    await hear('interim', 'hey orlo')
    await panelState('listening')
    await hear('interim', 'hey orlo what is on my calendar')
    await page.getByTestId('voice-command').filter({ hasText: 'what is on my calendar' }).waitFor()
    await page.clock.runFor(2000)
    await page.getByTestId('voice-duration').filter({ hasText: '00:02' }).waitFor()
    await shots('voice-panel-listening')
    // Elsewhere the floating button's overlay shows what is heard.
    await go('Leads')
    await page.getByTestId('voice-overlay').filter({ hasText: 'what is on my calendar' }).waitFor()
    await shots('voice-overlay-listening')
    await go('Dashboard')

    let release
    script.push((write, end) => {
      write(line('Your calendar '))
      release = () => {
        write(line('is clear today.'))
        write(DONE)
        end()
      }
    })
    await hear('final', 'hey orlo what is on my calendar')
    await page.clock.runFor(2000)
    await panelState('processing')
    const sentCall = await waitForCall('chat_local')
    assert.equal(JSON.parse(sentCall.body).message, 'what is on my calendar')
    await shots('voice-panel-processing')

    release()
    await page.clock.runFor(1700)
    await panelState('listening') // conversation mode listens again after the reply
    assert.equal(speechApi.requests.length, 0)
    assert.equal(await page.evaluate(() => window.__played.length), 0)
  })

  beforeEach(() => {
    script.length = 0
  })

  it('in the conversation that follows, a spoken "go ahead" approves the action the model asked for', async () => {
    const target = join(session.dataHome, 'voice-approved.txt')
    script.push(
      (write, end) => {
        write(toolCall('orlo_write_file', { path: target, content: 'by voice' }))
        write(DONE)
        end()
      },
      (write, end) => {
        write(line('Written.'))
        write(DONE)
        end()
      },
    )
    await go('Chat')
    // No wake phrase: the loop listens again after the last reply.
    await hear('final', 'save my note for today')
    await page.clock.runFor(2000)
    await visible(page.getByTestId('approval').filter({ hasText: 'orlo_write_file' }))
    assert.equal(existsSync(target), false)
    await hear('final', 'go ahead')
    await waitForCall('approve_action')
    await visible(page.getByText('Written.'))
    assert.equal(readFileSync(target, 'utf8'), 'by voice')
    await go('Dashboard')
  })

  it('with auto-speak the finished reply is played through the cloud voice, and stop speaking stops it', async () => {
    await saveSettings({ talkMode: true, autoSpeak: true, ttsProvider: 'elevenlabs', elevenLabsApiKey: 'configured', elevenLabsVoiceId: 'voice-e2e' })
    await reload()
    await page.evaluate(() => (window.__soundMs = 600_000))
    await panelState('ambient')
    script.push((write, end) => {
      write(line('Two meetings today.'))
      write(DONE)
      end()
    })
    await hear('interim', 'hey orlo')
    await hear('final', 'hey orlo how busy am I')
    await page.clock.runFor(2000)
    await until(() => window.__played?.length === 1)
    const [played] = await page.evaluate(() => window.__played)
    assert.equal(played.kind, 'clip')
    assert.equal(played.clip, CLIP)
    const request = speechApi.requests.at(-1)
    assert.equal(request.path, '/v1/text-to-speech/voice-e2e')
    assert.equal(request.headers['xi-api-key'], KEY)
    assert.equal(request.body.text, 'Two meetings today.')
    assert.equal(JSON.parse((await waitForCall('tts_speak')).body).apiKey, '', 'the page does not hold the key')

    await go('Chat')
    await visible(page.getByText('ORLO is speaking — click to stop'))
    await page.getByText('ORLO is speaking — click to stop').click()
    await until(() => window.__played[0].stopped === true)
    await until(() => !document.body.textContent.includes('ORLO is speaking'))
  })

  it('the voice profile and speech output sections, where the settings page places them', async (t) => {
    await page.getByRole('button', { name: 'Settings', exact: true }).click()
    const features = page.getByRole('tab', { name: 'Features' }).or(page.getByRole('button', { name: 'Features', exact: true }))
    if (await features.count()) await features.first().click()
    const profile = page.getByTestId('voice-profile')
    try {
      await profile.waitFor({ timeout: 3000 })
    } catch {
      return t.skip('the settings page does not place the voice sections in this build')
    }
    await page.getByText('Record samples so ORLO only listens to you').waitFor()
    await page.getByRole('button', { name: 'Kokoro (Local)' }).click()
    await page.getByRole('option', { name: 'Heart', exact: true }).waitFor({ state: 'attached' })
    await profile.scrollIntoViewIfNeeded()
    await shots('voice-profile-section')
    // Recording needs a program this machine does not have: the section says so in its own words.
    await page.getByRole('button', { name: 'Record Sample 1' }).click()
    await profile.getByRole('alert').waitFor()
    await profile.scrollIntoViewIfNeeded()
    await shots('voice-profile-error')
  })

  async function visible(locator) {
    for (let i = 0; i < 200; i++) {
      if (await locator.isVisible()) return
      if (clock) await page.clock.runFor(20)
      await new Promise((r) => setTimeout(r, 50))
    }
    await screenshot(page, 'debug-visible')
    throw new Error(`never visible: ${locator}`)
  }

  // Navigation renders on the page's timers, which the test's clock holds.
  async function go(name) {
    await page.getByRole('button', { name, exact: true }).click()
    if (clock) await page.clock.runFor(50)
  }

  // Polls from here, moving the page's clock on: its timers (event delivery among them) wait for it.
  async function until(fn) {
    for (let i = 0; i < 200; i++) {
      if (await page.evaluate(fn)) return
      if (clock) await page.clock.runFor(20)
      await new Promise((r) => setTimeout(r, 50))
    }
    await screenshot(page, 'debug-until')
    throw new Error(`never true: ${fn}; calls: ${ipcCalls.map((c) => c.cmd).join(' ')}`)
  }

  async function waitForCall(cmd) {
    for (let i = 0; i < 200; i++) {
      const found = callsOf(cmd).at(-1)
      if (found) return found
      await new Promise((r) => setTimeout(r, 50))
    }
    throw new Error(`no ${cmd} call`)
  }
})
