// The voice loop: the streaming recogniser runs in the background, a wake phrase starts a
// spoken command, the command goes to the chat as typed text would, and after the reply the
// loop listens for a follow-up (conversation mode) until the user ends it.
import { ApprovalStore } from '../chat/approvalStore'
import { ChatStore, type ChatState } from '../chat/chatStore'
import { errorText, listen } from '../frame/bridge'
import { call } from '../frame/commands'
import { createStore } from '../frame/store'
import { ToastStore } from '../frame/toasts'
import { SettingsStore } from '../config/settingsStore'
import { SetupStore } from '../firstrun/setupStore'
import { migratePlainCloudKey } from './cloudKey'
import { approvalAnswer, commandAfter, isReadAloudRequest, isSleepRequest, matchWake } from './voiceRules'

export type VoiceState = 'unavailable' | 'idle' | 'ambient' | 'listening' | 'processing' | 'error'

export interface VoiceStoreState {
  state: VoiceState
  transcript: string
  wakeEnabled: boolean
  errorMsg: string
  speakerVerified: boolean
  listenDuration: number
  lastVoiceCommand: string
  queuedCommands: string[]
  platformAvailable: boolean
  initialize: () => Promise<void>
  toggleWake: () => Promise<void>
  stopAll: () => void
}

const START_DELAY = 500
const WAKE_SILENCE = 4000
const INTERIM_SILENCE = 2500
const FINAL_SILENCE = 2000
const RESUME_DELAY = 100
const ECHO_GUARD = 400
const PLAYBACK_ECHO_GUARD = 600
const RETURN_TO_AMBIENT = 1500
const ERROR_RETRY = 5000
const WATCHDOG_PERIOD = 10000
const LONGEST_LISTENING = 60

export const START_FAILED_TOAST = 'Voice failed to start — check microphone permissions'
export const ASK_AGAIN = "Sorry, I didn't catch that. Say yes to approve or no to reject."

interface Loop {
  initialised: boolean
  recognizerRunning: boolean
  capturing: boolean
  conversationMode: boolean
  pendingText: string
  committedText: string
  commandOffset: number
  ignoreUntil: number
  commandQueue: string[]
  silenceTimer: ReturnType<typeof setTimeout> | null
  durationTicker: ReturnType<typeof setInterval> | null
  startTimer: ReturnType<typeof setTimeout> | null
  retryTimer: ReturnType<typeof setTimeout> | null
  watchdog: ReturnType<typeof setInterval> | null
  /** Recogniser errors so far: the run a start began may fail before the start answers. */
  errors: number
  /** The speaker check of the current conversation: true when the command may be sent. */
  speakerCheck: Promise<boolean>
  releases: Array<() => void>
}

const fresh = (): Loop => ({
  initialised: false,
  recognizerRunning: false,
  capturing: false,
  conversationMode: false,
  pendingText: '',
  committedText: '',
  commandOffset: 0,
  ignoreUntil: 0,
  commandQueue: [],
  silenceTimer: null,
  durationTicker: null,
  startTimer: null,
  retryTimer: null,
  watchdog: null,
  errors: 0,
  speakerCheck: Promise.resolve(true),
  releases: [],
})

let w = fresh()

// Recogniser calls nobody waits for: a recogniser that fails reports it through its own error
// event, which puts the loop in its error state with the text.
const quiet = (p: Promise<unknown>) => {
  p.catch(() => {})
}
const restart = () => quiet(call('speech_restart'))
const startCapture = () => quiet(call('speech_start_capture'))

// Texts of a machine that lacks what recognition needs (no microphone, no model).
const MISSING_SETUP = /no microphone|not found|not downloaded/i
const PLATFORM_MISSING = ['not yet available', 'require macOS']
const CANCELLED = ['cancelled', 'canceled', 'aborted', 'interrupted']

export const VoiceStore = createStore<VoiceStoreState>((set, get) => {
  const clearCommand = () => {
    w.pendingText = ''
    w.committedText = ''
    if (w.silenceTimer) clearTimeout(w.silenceTimer)
    w.silenceTimer = null
  }
  const stopTicker = () => {
    if (w.durationTicker) clearInterval(w.durationTicker)
    w.durationTicker = null
  }
  const startTicker = () => {
    stopTicker()
    w.durationTicker = setInterval(() => set((s) => ({ listenDuration: s.listenDuration + 1 })), 1000)
  }
  const startSilence = (ms: number, fire: () => void) => {
    if (w.silenceTimer) clearTimeout(w.silenceTimer)
    w.silenceTimer = setTimeout(() => {
      w.silenceTimer = null
      fire()
    }, ms)
  }
  const sendPending = () => {
    if (w.pendingText.trim() !== '') void sendCommand(w.pendingText)
  }

  const startRecognizer = async () => {
    if (w.recognizerRunning) return
    const errorsBefore = w.errors
    try {
      await call('speech_start')
      // The run already failed and said why; its retry is set.
      if (w.errors !== errorsBefore) return
      w.recognizerRunning = true
      if (!get().wakeEnabled) return stopRecognizer()
      if (!w.capturing) set({ state: 'ambient', errorMsg: '' })
    } catch (e) {
      const text = errorText(e)
      if (PLATFORM_MISSING.some((p) => text.includes(p))) {
        set({ state: 'unavailable', platformAvailable: false, wakeEnabled: false, errorMsg: text })
      } else {
        set({ state: 'error', errorMsg: text })
        // A missing model or microphone is said as it is, not as a permissions problem.
        if (!MISSING_SETUP.test(text)) ToastStore.getState().addToast({ message: START_FAILED_TOAST, type: 'error', duration: 5000 })
      }
    }
  }
  const startSoon = () => {
    if (w.startTimer) clearTimeout(w.startTimer)
    w.startTimer = setTimeout(() => {
      w.startTimer = null
      if (get().wakeEnabled) void startRecognizer()
    }, START_DELAY)
  }
  const stopRecognizer = () => {
    w.recognizerRunning = false
    quiet(call('speech_stop'))
  }

  // Ends the conversation quietly and listens for the wake phrase again.
  const backToAmbient = () => {
    w.capturing = false
    w.conversationMode = false
    clearCommand()
    w.commandOffset = 0
    stopTicker()
    set({ transcript: '', state: 'ambient', speakerVerified: false })
    restart()
    w.ignoreUntil = Date.now() + ECHO_GUARD
  }

  // With a voiceprint enrolled the speaker must be accepted before anything is sent; a refused,
  // failed or unavailable check drops the command. Without one there is nothing to check.
  const checkSpeaker = async (): Promise<boolean> => {
    // An unreadable status counts as not enrolled, so a command is never refused for it.
    const status = await call('speaker_id_status').then(
      (s) => s?.enrolled === true,
      () => false,
    )
    if (!status && !SettingsStore.getState().voiceProfileEnrolled) return true
    const accepted = await call('verify_speaker_now').then(
      (ok) => ok === true,
      () => false,
    )
    if (accepted) set({ speakerVerified: true })
    return accepted
  }
  const beginSpeakerCheck = () => {
    const check = checkSpeaker()
    w.speakerCheck = check
    void check.then((ok) => {
      if (!ok && w.speakerCheck === check) backToAmbient()
    })
  }

  const deliver = async (text: string, refine: boolean) => {
    const check = w.speakerCheck
    if (!(await check)) return
    let command = text
    if (refine) {
      // Without a second transcription the live one is sent as heard.
      const refined = await call('speech_transcribe_capture').then(
        (t) => (typeof t === 'string' ? t.trim() : ''),
        () => '',
      )
      if (refined !== '' && refined !== command) {
        command = refined
        set({ lastVoiceCommand: command })
      }
    }
    // A failed turn becomes an error message in the chat itself.
    await ChatStore.getState()
      .sendMessage(command)
      .catch(() => {})
  }

  const leaveCapture = () => {
    clearCommand()
    w.commandOffset = 0
    w.capturing = false
    stopTicker()
    if (w.conversationMode) {
      restart()
      w.ignoreUntil = Date.now() + ECHO_GUARD
    }
  }

  const sendCommand = async (text: string) => {
    const command = text.trim()
    if (command === '') return
    const chat = ChatStore.getState()
    if (chat.isStreaming || chat.isSpeaking) {
      chat.stopSpeaking()
      w.commandQueue.push(command)
      set({ queuedCommands: [...w.commandQueue], transcript: '' })
      clearCommand()
      if (w.conversationMode) {
        w.capturing = true
        w.commandOffset = 0
        startCapture()
        restart()
        w.ignoreUntil = Date.now() + ECHO_GUARD
      }
      return
    }
    set({ lastVoiceCommand: command, transcript: '', state: 'processing' })
    leaveCapture()
    await deliver(command, true)
  }

  const processNextQueued = (): boolean => {
    const next = w.commandQueue.shift()
    if (next === undefined) return false
    set({ lastVoiceCommand: next, state: 'processing', queuedCommands: [...w.commandQueue] })
    leaveCapture()
    void deliver(next, false)
    return true
  }

  // The answer to a pending approval; true when the utterance was taken as one.
  const answerApproval = (utterance: string): boolean => {
    if (!ApprovalStore.getState().pending.some((e) => e.status === 'pending')) return false
    const answer = approvalAnswer(utterance)
    if (answer === null) return false
    clearCommand()
    set({ transcript: '' })
    if (answer === 'unclear') {
      ToastStore.getState().addToast({ message: ASK_AGAIN, type: 'info' })
      void ChatStore.getState().speak(ASK_AGAIN)
      return true
    }
    if (answer === 'approve') void ApprovalStore.getState().approveAll()
    else ApprovalStore.getState().rejectAll()
    set({ state: 'processing' })
    stopTicker()
    return true
  }

  const wakeStep = (type: string, text: string) => {
    const s = get()
    const final = type === 'final'
    if (s.state === 'processing') {
      // While the answer runs, a spoken yes or no settles a pending approval.
      if (final && w.conversationMode && answerApproval(text)) return
      if (final && w.conversationMode && text.trim().length > 2) {
        ChatStore.getState().stopSpeaking()
        w.capturing = true
        w.commandOffset = 0
        w.pendingText = w.committedText = text.trim()
        set({ transcript: text.trim(), state: 'listening', listenDuration: 0 })
        startTicker()
        startSilence(INTERIM_SILENCE, sendPending)
      }
      return
    }
    const match = matchWake(text)
    if (!match) return
    w.capturing = true
    w.conversationMode = true
    w.commandOffset = match.offset
    startCapture()
    set({ state: 'listening', speakerVerified: false, listenDuration: 0 })
    startTicker()
    const rest = commandAfter(text, match.offset)
    if (rest !== '') {
      w.pendingText = rest
      set({ transcript: rest })
      if (final) w.committedText = rest
    }
    if (final) w.commandOffset = 0
    startSilence(WAKE_SILENCE, () => {
      if (w.pendingText.trim() !== '') return sendPending()
      w.capturing = false
      set({ state: 'ambient' })
      stopTicker()
    })
    beginSpeakerCheck()
  }

  const captureStep = (type: string, text: string) => {
    if (Date.now() < w.ignoreUntil) return
    const segment = commandAfter(text, w.commandOffset)
    const combined = `${w.committedText} ${segment}`.trim()
    if (type === 'interim') {
      w.pendingText = combined
      if (combined !== '') set({ transcript: combined })
      startSilence(INTERIM_SILENCE, sendPending)
      return
    }
    if (segment !== '') w.committedText = combined
    w.pendingText = combined
    if (combined !== '') set({ transcript: combined })
    w.commandOffset = 0
    if (answerApproval(combined)) return
    if (ChatStore.getState().pendingReadAloud && isReadAloudRequest(combined)) {
      clearCommand()
      w.commandOffset = 0
      set({ transcript: '', state: 'processing' })
      void ChatStore.getState().readPendingAloud()
      stopTicker()
      return
    }
    if (isSleepRequest(combined)) return backToAmbient()
    startSilence(FINAL_SILENCE, sendPending)
  }

  const onResult = (payload: { type?: unknown; text?: unknown } | undefined) => {
    const type = String(payload?.type ?? '')
    const text = String(payload?.text ?? '')
    if (type === 'error') {
      const lower = text.toLowerCase()
      if (CANCELLED.some((c) => lower.includes(c))) return
      w.errors++
      set({ state: 'error', errorMsg: text })
      w.capturing = false
      w.conversationMode = false
      clearCommand()
      stopTicker()
      w.recognizerRunning = false
      // Every recogniser error is retried, so a microphone plugged in later is picked up
      // without switching the loop off and on; a failed start is not retried.
      if (w.retryTimer) clearTimeout(w.retryTimer)
      w.retryTimer = setTimeout(() => {
        w.retryTimer = null
        const s = get()
        if (s.wakeEnabled && s.platformAvailable && s.state === 'error') {
          set({ errorMsg: '' })
          void startRecognizer()
        }
      }, ERROR_RETRY)
      return
    }
    if (type === 'status') {
      if (text === 'stopped') w.recognizerRunning = false
      return
    }
    if (type !== 'interim' && type !== 'final') return
    const s = get()
    // The loop is off: results of a recogniser it did not start are not commands.
    if (!s.wakeEnabled || !s.platformAvailable) return
    if (ChatStore.getState().isSpeaking) return
    if (w.capturing) captureStep(type, text)
    else wakeStep(type, text)
  }

  const resumeConversation = () => {
    if (!w.conversationMode || !get().wakeEnabled) return
    w.capturing = true
    w.pendingText = ''
    w.committedText = ''
    w.commandOffset = 0
    startCapture()
    set({ transcript: '', state: 'listening', listenDuration: 0 })
    startTicker()
  }

  const onChat = (now: ChatState, before: ChatState) => {
    const s = get()
    if (before.isStreaming && !now.isStreaming) {
      if (s.wakeEnabled && processNextQueued()) return
      if (s.state === 'processing' && w.conversationMode && s.wakeEnabled) setTimeout(resumeConversation, RESUME_DELAY)
      else if (s.state === 'processing' && s.wakeEnabled)
        setTimeout(() => {
          if (get().wakeEnabled && get().state === 'processing') set({ state: 'ambient' })
        }, RETURN_TO_AMBIENT)
    }
    if (before.isSpeaking && !now.isSpeaking && s.wakeEnabled && w.recognizerRunning) {
      w.pendingText = ''
      w.committedText = ''
      w.commandOffset = 0
      restart()
      w.ignoreUntil = Date.now() + PLAYBACK_ECHO_GUARD
    }
  }

  const watch = () => {
    const s = get()
    if (s.state !== 'listening' || s.listenDuration <= LONGEST_LISTENING) return
    w.capturing = false
    w.conversationMode = false
    clearCommand()
    stopTicker()
    set({ state: 'ambient', transcript: '', listenDuration: 0 })
    restart()
  }

  // Everything a voice session holds, dropped; the recogniser stopped.
  const endAll = () => {
    clearCommand()
    stopTicker()
    if (w.startTimer) clearTimeout(w.startTimer)
    if (w.retryTimer) clearTimeout(w.retryTimer)
    w.startTimer = w.retryTimer = null
    w.capturing = false
    w.conversationMode = false
    w.commandQueue = []
    w.commandOffset = 0
    set({ transcript: '', state: 'idle', listenDuration: 0, queuedCommands: [] })
    stopRecognizer()
  }

  return {
    state: 'idle',
    transcript: '',
    wakeEnabled: true,
    errorMsg: '',
    speakerVerified: false,
    listenDuration: 0,
    lastVoiceCommand: '',
    queuedCommands: [],
    platformAvailable: true,

    initialize: async () => {
      if (w.initialised) return
      w.initialised = true
      w.releases.push(migratePlainCloudKey())
      try {
        const caps = await call('get_speech_capabilities')
        if (caps && caps.available === false) {
          set({ platformAvailable: false, wakeEnabled: false, state: 'unavailable', errorMsg: String(caps.reason ?? '') })
          return
        }
      } catch {
        // unknown: try the recogniser anyway
      }
      if (get().wakeEnabled) startSoon()
      w.releases.push(ChatStore.subscribe(onChat))
      // The model set-up has finished: a start that failed (for missing model files, say) is
      // tried again, since nothing else would retry it.
      w.releases.push(
        SetupStore.subscribe((now, before) => {
          if (now.modelsReady.data !== true || before.modelsReady.data !== false) return
          const s = get()
          if (s.state !== 'error' || !s.wakeEnabled || !s.platformAvailable) return
          if (w.retryTimer) clearTimeout(w.retryTimer)
          w.retryTimer = null
          set({ errorMsg: '' })
          void startRecognizer()
        }),
      )
      const registration = listen('native-speech', ({ payload }) => onResult(payload))
      w.releases.push(() => {
        void registration.then((u) => u()).catch(() => {}) // best-effort release at the loop's end
      })
      // Without the registration nothing heard would ever arrive: the loop says so.
      registration.catch((e) => set({ state: 'error', errorMsg: `Could not listen for speech: ${errorText(e)}` }))
      w.watchdog = setInterval(watch, WATCHDOG_PERIOD)
    },

    toggleWake: async () => {
      const s = get()
      if (!s.platformAvailable) return
      if (s.wakeEnabled) {
        set({ wakeEnabled: false })
        endAll()
      } else {
        set({ wakeEnabled: true, errorMsg: '' })
        startSoon()
      }
    },

    stopAll: () => endAll(),
  }
})

/** Tests only: ends the loop's timers and subscriptions and starts from nothing. */
export function resetVoiceLoop(): void {
  for (const release of w.releases) release()
  for (const t of [w.silenceTimer, w.startTimer, w.retryTimer]) if (t) clearTimeout(t)
  for (const t of [w.durationTicker, w.watchdog]) if (t) clearInterval(t)
  w = fresh()
  VoiceStore.setState(VoiceStore.getInitialState())
}
