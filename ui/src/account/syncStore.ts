// The background sync as the page sees it: the last sync time, whether a sync runs (one started
// by the user, the one after sign-in or the background's) and which part it is on, and the
// `sync-complete`, `sync-failed`, `sync-progress` and `sync-part` events.
import { errorText, listen } from '../frame/bridge'
import { call } from '../frame/commands'
import { idle, load, ready, type Loadable } from '../frame/loadable'
import { createStore } from '../frame/store'
import { isoTimestamp } from '../frame/ids'
import { errorParts, type ErrorParts } from '../frame/errorDetails'
import { providerErrorText } from '../frame/providerError'
import { ToastStore } from '../frame/toasts'
import { listenUntilReleased } from '../frame/useListen'
import { onAccountReset } from './accountReset'
import { AuthStore } from './authStore'

export interface SyncStoreState {
  /** When data last synced (null: never), as read at start and then told by each sync. */
  lastSync: Loadable<string | null>
  /** A sync runs: one the user started, or any other the back end said it runs. */
  isSyncing: boolean
  /** The part the running sync is on, as its last `sync-progress` said; null while none runs. */
  progress: SyncProgress | null
  /** The last sync's failure, of any sync (cleared by the next one that succeeds), with the service's message in place of its JSON. */
  syncError: string | null
  syncNow: () => Promise<void>
  setSyncMode: (mode: string) => void
  syncProduct: (clientId: string, product: string) => void
  fetchSyncStatus: () => Promise<void>
  /**
   * Listens to the sync's events: `callback` runs after each finished sync, `onPart` (when
   * given) each time a part of a running sync has been stored, with the part's name.
   */
  startListening: (callback: () => void, onPart?: (step: string) => void) => () => void
}

export interface SyncProgress {
  step: string
  done: number
  total: number
}

const STEP_WORDS: Record<string, string> = {
  clients: 'the client list',
  summaries: 'client summaries',
  activity: 'the activity feed',
  insights: 'insights',
  reports: 'product reports',
  leads: 'leads',
}

/** "Reading product reports (7 of 15)". */
export function progressText({ step, done, total }: SyncProgress): string {
  const what = STEP_WORDS[step] ?? step
  return total > 1 ? `Reading ${what} (${Math.min(done + 1, total)} of ${total})` : `Reading ${what}`
}

/** A sync started this long ago says which part it is on. */
export const SLOW_SYNC_MS = 3_000

/** A sync failure that says the sign-in has expired signs the user out. */
export function namesExpiredSignIn(text: string): boolean {
  return text.includes('Session expired') || text.includes('log in')
}

// What went wrong, in our words, by the words the back end's failure holds; the first match wins.
const FAILURE_WORDS: [RegExp, string][] = [
  [/refused the request|failed \(\d{3}|\b[45]\d\d [A-Z]/, 'the service refused the request'],
  [/did not answer/, 'the service did not answer'],
  [/could not be read/, "the service's answer could not be read"],
  [/could not be reached/, 'the service could not be reached'],
]

/** How the back end says a run ended because the session did. */
const SESSION_ENDED = /^Sync stopped: the session ended/

/**
 * A sync's failure as the user reads it: what went wrong in our words ("the service refused
 * the request"), the back end's whole text, the service's status and words and the transport's
 * among them, behind Details. A sign-in to renew is said as the back end says it.
 */
export function syncFailureParts(text: string): ErrorParts {
  if (namesExpiredSignIn(text)) return errorParts(text)
  const words = FAILURE_WORDS.find(([mark]) => mark.test(text))?.[1] ?? 'the sync did not finish'
  const inner = errorParts(text)
  return { words, detail: inner.detail === null ? inner.words : `${inner.words}\n${inner.detail}` }
}

/**
 * One failure, one toast: the same text while its toast is still shown (every request that one
 * failed run answers, a retry that fails alike) adds none.
 */
function toastFailureOnce(failure: string): void {
  const { words, detail } = syncFailureParts(failure)
  const message = `Sync failed: ${words}`
  const toasts = ToastStore.getState()
  if (toasts.toasts.some((t) => t.type === 'error' && t.message === message && (t.detail ?? null) === detail)) return
  toasts.addToast({ message, type: 'error', ...(detail === null ? {} : { detail }) })
}

// Counts sign-outs: a sync begun for the previous account says nothing of the next one.
let account = 0
// The syncs started with "Sync now" whose command has not answered yet: each says its own
// failure, and while one waits a sync is under way whatever the events say.
let pressed = 0
// Counts the ends told (`sync-complete`, `sync-failed`): a status read before the last end
// says nothing of what runs after it.
let ends = 0

export const SyncStore = createStore<SyncStoreState>((set, get) => ({
  lastSync: idle(),
  isSyncing: false,
  progress: null,
  syncError: null,

  syncNow: async () => {
    const mine = account
    pressed += 1
    set({ isSyncing: true, syncError: null, progress: null })
    let failure: string | null = null
    try {
      await call('sync_now')
    } catch (e) {
      failure = providerErrorText(errorText(e))
    } finally {
      // A sign-out since has counted it gone.
      if (mine === account) pressed -= 1
    }
    if (mine !== account) return
    const running = pressed > 0
    if (failure === null) {
      set({ isSyncing: running, progress: running ? get().progress : null, lastSync: ready(isoTimestamp()), syncError: null })
      ToastStore.getState().addToast({ message: 'Data synced successfully', type: 'success' })
      return
    }
    console.error('Sync failed:', failure)
    set({ isSyncing: running, progress: running ? get().progress : null, syncError: failure })
    toastFailureOnce(failure)
    if (namesExpiredSignIn(failure)) await AuthStore.getState().logout()
  },

  setSyncMode: (mode) => {
    call('set_sync_mode', { mode }).catch((e) =>
      ToastStore.getState().addToast({ message: `Could not change how often data syncs: ${errorText(e)}`, type: 'error' }),
    )
  },

  syncProduct: (clientId, product) => {
    call('sync_product', { clientId, product }).catch((e) => toastFailureOnce(errorText(e)))
  },

  fetchSyncStatus: async () => {
    await load(
      () => get().lastSync,
      (lastSync) => set({ lastSync }),
      async () => {
        const endsBefore = ends
        const status = await call('get_sync_status')
        // A sync that failed before the page read the status (the one after sign-in) is said
        // too, and one that runs is shown as running (its events say when it ends), unless it
        // ended while the answer was on its way.
        const current = ends === endsBefore
        if (current && status?.last_error && !get().isSyncing) set({ syncError: providerErrorText(status.last_error) })
        if (current && status?.running && !get().isSyncing) set({ isSyncing: true })
        return status?.last_sync ?? null
      },
      { failure: 'Could not read when data last synced' },
    )
  },

  startListening: (callback, onPart) => {
    // Each run ends with one of these two events, sent after all of its progress on the same
    // connection: a progress event that comes after a command's answer is set right by them.
    const stopComplete = listenUntilReleased(
      'sync-complete',
      (e) => {
        ends += 1
        set({ lastSync: ready(e.payload?.timestamp ?? null), isSyncing: pressed > 0, progress: null, syncError: null })
        callback()
      },
      listen,
    )
    // Any sync's failure, the background's and the one after sign-in included, which answer no
    // command: the pages then say it where their data would be, with a retry. A pressed sync
    // says its own failure when its command answers.
    const stopFailed = listenUntilReleased(
      'sync-failed',
      (e) => {
        ends += 1
        const error = e.payload?.error || 'the sync failed'
        // A run the sign-out ended belongs to the account gone: it says nothing of this one.
        if (pressed === 0) set(SESSION_ENDED.test(error) ? { isSyncing: false } : { syncError: providerErrorText(error), isSyncing: false })
        set({ progress: null })
      },
      listen,
    )
    // Every sync says its start and its parts: the one after sign-in and the background's show
    // as a pressed one does, from their start.
    const stopProgress = listenUntilReleased('sync-progress', (e) => set({ progress: e.payload ?? null, isSyncing: true }), listen)
    const stopPart = listenUntilReleased('sync-part', (e) => onPart?.(e.payload?.step ?? ''), listen)
    return () => {
      stopComplete()
      stopFailed()
      stopProgress()
      stopPart()
    }
  },
}))

onAccountReset(() => {
  account += 1
  pressed = 0
  SyncStore.setState({ isSyncing: false, progress: null, syncError: null })
})
