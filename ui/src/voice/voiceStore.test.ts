import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest'
import { ApprovalStore } from '../chat/approvalStore'
import { ChatStore } from '../chat/chatStore'
import { ToastStore } from '../frame/toasts'
import { SettingsStore } from '../config/settingsStore'
import { SetupStore } from '../firstrun/setupStore'
import { fakeBackend, type FakeBackend } from '../test/fakeBackend'
import { ASK_AGAIN, resetVoiceLoop, START_FAILED_TOAST, VoiceStore } from './voiceStore'

let backend: FakeBackend
let sent: string[]
const voice = VoiceStore.getState
const tick = (ms = 0) => vi.advanceTimersByTimeAsync(ms)
const say = (type: 'interim' | 'final', text: string) => backend.emit('native-speech', { type, text })

beforeEach(async () => {
  vi.useFakeTimers()
  backend = fakeBackend()
  resetVoiceLoop()
  ChatStore.setState(ChatStore.getInitialState(), true)
  SettingsStore.setState(SettingsStore.getInitialState(), true)
  SetupStore.setState(SetupStore.getInitialState(), true)
  ApprovalStore.setState({ pending: [] })
  ToastStore.setState({ toasts: [] })
  sent = []
  ChatStore.setState({ sendMessage: async (text: string) => void sent.push(text) })
  backend
    .on('get_speech_capabilities', { available: true, stt: true, voice_profile: false, reason: '' })
    .on('speech_start', null)
    .on('speech_stop', null)
    .on('speech_restart', null)
    .on('speech_start_capture', null)
    .on('speech_transcribe_capture', () => Promise.reject('No audio captured'))
    .on('speaker_id_status', { enrolled: false, model_loaded: false, threshold: 0.5 })
    .on('verify_speaker_now', () => Promise.reject('Speaker verification not yet available on this platform'))
    .on('approve_action', null)
    .on('reject_action', null)
    .on('kokoro_speak', () => Promise.reject('Kokoro model not downloaded.'))
})
afterEach(() => {
  resetVoiceLoop()
  vi.useRealTimers()
})

async function ambient() {
  await voice().initialize()
  await tick(500)
  expect(voice().state).toBe('ambient')
}

describe('a spoken command', () => {
  it('goes to the chat exactly as said after the wake phrase, 2 s after the final result', async () => {
    await ambient()
    say('interim', "Hey ORLO, what's on")
    say('final', "Hey ORLO, what's on my calendar")
    await tick(0)
    expect(voice().state).toBe('listening')
    expect(voice().transcript).toBe("what's on my calendar")
    await tick(1999)
    expect(sent).toEqual([])
    await tick(1)
    expect(sent).toEqual(["what's on my calendar"])
    expect(voice().state).toBe('processing')
    expect(voice().lastVoiceCommand).toBe("what's on my calendar")
  })

  it.each([
    ['a pause between two final results', [['final', 'hey orlo open the leads page'], ['final', 'and sort by value']], 2000, 'open the leads page and sort by value'],
    ['the wake phrase alone, then the command', [['final', 'hey orlo'], ['final', "what's on my calendar"]], 2000, "what's on my calendar"],
    ['interim results only', [['interim', 'hey orlo open'], ['interim', 'hey orlo open leads']], 2500, 'open leads'],
  ] as const)('%s', async (_, results, silence, command) => {
    await ambient()
    for (const [type, text] of results) say(type, text)
    await tick(silence - 1)
    expect(sent).toEqual([])
    await tick(1)
    expect(sent).toEqual([command])
  })

  it('sends the refined transcription when one comes back', async () => {
    backend.on('speech_transcribe_capture', "What's on my calendar?")
    await ambient()
    say('interim', 'hey orlo whats')
    say('final', 'hey orlo whats on my calendar')
    await tick(2000)
    expect(sent).toEqual(["What's on my calendar?"])
  })

  it('does not wake on a wake phrase inside another word, and goes back after 4 s of nothing', async () => {
    await ambient()
    say('final', 'the orlov diamond')
    await tick(0)
    expect(voice().state).toBe('ambient')
    say('interim', 'hey orlo')
    await tick(4000)
    expect([voice().state, sent]).toEqual(['ambient', []])
  })

  it("drops the program's own speech: nothing is heard while it speaks, nor just after", async () => {
    await ambient()
    ChatStore.setState({ isSpeaking: true })
    say('final', 'hey orlo open leads')
    await tick(5000)
    expect([voice().state, sent]).toEqual(['ambient', []])
    const restarts = backend.callsOf('speech_restart').length
    ChatStore.setState({ isSpeaking: false })
    expect(backend.callsOf('speech_restart').length).toBe(restarts + 1)
  })

  it('queues a command spoken while a reply streams and sends it when the stream ends', async () => {
    await ambient()
    say('interim', 'hey orlo')
    say('final', 'hey orlo first')
    await tick(2000)
    expect(sent).toEqual(['first'])
    ChatStore.setState({ isStreaming: true })
    // words said while the answer streams are taken as a new command, which waits for the stream
    say('final', 'and then the second one')
    await tick(2500)
    expect(voice().queuedCommands).toEqual(['and then the second one'])
    ChatStore.setState({ isStreaming: false })
    await tick(0)
    expect(sent).toEqual(['first', 'and then the second one'])
  })

  it('a sleep phrase ends the conversation without sending anything', async () => {
    await ambient()
    say('final', 'hey orlo')
    say('final', 'go to sleep')
    await tick(3000)
    expect([voice().state, sent]).toEqual(['ambient', []])
  })
})

describe('approvals by voice', () => {
  const pendingAction = () =>
    ApprovalStore.setState({
      pending: [
        {
          id: 'act-1',
          conversationId: 'c',
          callId: 'k1',
          toolName: 'send_email',
          serverId: '',
          input: {},
          description: 'send email',
          category: 'communication',
          status: 'pending',
          createdAt: '',
        },
      ],
    })

  it.each([
    ['yes', 'approve'],
    ['go ahead', 'approve'],
    ['ok', 'approve'],
    ['no', 'reject'],
    ["don't do it", 'reject'],
    ['do not approve', 'reject'],
    ['cancel that', 'reject'],
    ['book a meeting', 'none'],
    ["I'm not sure", 'none'],
    ['token', 'none'],
    ['yes no', 'ask again'],
  ])('%j → %s', async (utterance, outcome) => {
    await ambient()
    say('final', 'hey orlo')
    pendingAction()
    say('final', utterance)
    await tick(0)
    await tick(0)
    const approved = backend.callsOf('approve_action').length > 0
    const rejected = backend.callsOf('reject_action').length > 0
    const asked = ToastStore.getState().toasts.some((t) => t.message === ASK_AGAIN)
    expect({ approved, rejected, asked }).toEqual({
      approved: outcome === 'approve',
      rejected: outcome === 'reject',
      asked: outcome === 'ask again',
    })
    await tick(2000)
    // an answer is not also sent as a command; other words are
    expect(sent).toEqual(outcome === 'none' ? [utterance] : [])
  })

  it('a short answer while the reply is being worked on settles the approval', async () => {
    await ambient()
    say('final', 'hey orlo email the team')
    await tick(2000)
    ChatStore.setState({ isStreaming: true })
    pendingAction()
    say('final', 'no')
    await tick(0)
    expect(backend.callsOf('reject_action')).toEqual([{ actionId: 'act-1' }])
  })
})

describe('speaker check', () => {
  it.each([
    ['no voiceprint: no check, the command is sent', false, null, ['open leads'], 0],
    ['enrolled and accepted: sent', true, true, ['open leads'], 1],
    ['enrolled and refused: dropped', true, false, [], 1],
    ['enrolled and the check fails: dropped', true, 'fail', [], 1],
  ] as const)('%s', async (_, enrolled, verdict, expected, checks) => {
    backend.on('speaker_id_status', { enrolled, model_loaded: false, threshold: 0.5 })
    if (verdict === 'fail') backend.on('verify_speaker_now', () => Promise.reject('Speaker verification not yet available on this platform'))
    else backend.on('verify_speaker_now', verdict ?? false)
    await ambient()
    say('final', 'hey orlo open leads')
    await tick(4000)
    expect(sent).toEqual(expected)
    expect(backend.callsOf('verify_speaker_now')).toHaveLength(checks)
    if (expected.length === 0) expect(voice().state).toBe('ambient')
    expect(voice().speakerVerified).toBe(verdict === true)
  })

  it('a voiceprint marked in the settings is checked even when the back end has none loaded', async () => {
    SettingsStore.setState({ voiceProfileEnrolled: true })
    await ambient()
    say('final', 'hey orlo open leads')
    await tick(4000)
    expect(backend.callsOf('verify_speaker_now')).toHaveLength(1)
    expect(sent).toEqual([])
  })
})

describe('without speech', () => {
  it('stays off when the platform has no recognition, and the switch does nothing', async () => {
    backend.on('get_speech_capabilities', { available: false, stt: false, voice_profile: false, reason: 'No speech here' })
    await voice().initialize()
    await voice().toggleWake()
    await tick(10_000)
    expect(backend.callsOf('speech_start')).toEqual([])
    expect(voice()).toMatchObject({ state: 'unavailable', platformAvailable: false, wakeEnabled: false, errorMsg: 'No speech here' })
  })

  it.each([
    ['STT model files not found — download models from Settings', 'error', false],
    ['Speech not yet available on this machine', 'unavailable', false],
    ['Device busy', 'error', true],
  ])('a start failing with %j leaves %s (toast: %s) and is not retried', async (text, state, toast) => {
    backend.on('speech_start', () => Promise.reject(text))
    await voice().initialize()
    await tick(500)
    expect(ToastStore.getState().toasts.some((t) => t.message === START_FAILED_TOAST)).toBe(toast)
    await tick(60_000)
    expect(backend.callsOf('speech_start')).toHaveLength(1)
    expect([voice().state, voice().errorMsg]).toEqual([state, text])
  })

  it('a start that failed for missing model files runs again once the model set-up has finished', async () => {
    backend.on('speech_start', () => Promise.reject('STT model files not found — download models from Settings'))
    await voice().initialize()
    await tick(500)
    expect(voice().state).toBe('error')
    backend.on('speech_start', null)
    SetupStore.getState().openModelSetup()
    SetupStore.getState().markReady()
    await tick(0)
    expect(backend.callsOf('speech_start')).toHaveLength(2)
    expect([voice().state, voice().errorMsg]).toEqual(['ambient', ''])
  })

  it.each([['No microphone found'], ['Speech model not downloaded'], ['Audio stream error']])(
    'a recogniser error %j shows "error" and starts the recogniser again 5 s later, however often it comes',
    async (text) => {
      await ambient()
      for (let round = 1; round <= 5; round++) {
        backend.emit('native-speech', { type: 'error', text })
        expect([voice().state, voice().errorMsg]).toEqual(['error', text])
        await tick(4999)
        expect(backend.callsOf('speech_start')).toHaveLength(round)
        await tick(1)
        expect(backend.callsOf('speech_start')).toHaveLength(round + 1)
        expect([voice().state, voice().errorMsg]).toEqual(['ambient', ''])
      }
      // the start-failure toast belongs to a failed start, not to these
      expect(ToastStore.getState().toasts).toEqual([])
    },
  )

  it('an error that comes before speech_start answers stays shown and is retried', async () => {
    backend.on('speech_start', () => {
      // The run fails at once, as on a machine without a microphone: its event comes first.
      backend.emit('native-speech', { type: 'error', text: 'No microphone found' })
      return null
    })
    await voice().initialize()
    await tick(500)
    expect([voice().state, voice().errorMsg]).toEqual(['error', 'No microphone found'])
    await tick(5000)
    expect(backend.callsOf('speech_start')).toHaveLength(2)
    expect([voice().state, voice().errorMsg]).toEqual(['error', 'No microphone found'])
  })

  it('a cancellation is no error, and no retry follows once the loop is switched off', async () => {
    await ambient()
    backend.emit('native-speech', { type: 'error', text: 'No microphone found' })
    backend.emit('native-speech', { type: 'error', text: 'Recognition interrupted' })
    expect([voice().state, voice().errorMsg]).toEqual(['error', 'No microphone found'])
    await voice().toggleWake()
    await tick(60_000)
    expect(backend.callsOf('speech_start')).toHaveLength(1)
    expect(voice().state).toBe('idle')
  })
})

it('stopAll keeps the switch on; the next toggles turn the loop off and on again', async () => {
  await ambient()
  voice().stopAll()
  expect([voice().state, voice().wakeEnabled]).toEqual(['idle', true])
  await voice().toggleWake()
  expect([voice().state, voice().wakeEnabled]).toEqual(['idle', false])
  await voice().toggleWake()
  await tick(500)
  expect([voice().state, voice().wakeEnabled]).toEqual(['ambient', true])
})
