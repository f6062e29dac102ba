// The background sync as the page sees it: the last sync time, a sync started by the user
// (and which part it is on), and the `sync-complete`, `sync-failed` and `sync-progress` events.
import { errorText, listen } from '../frame/bridge'
import { call } from '../frame/commands'
import { idle, load, ready, type Loadable } from '../frame/loadable'
import { createStore } from '../frame/store'
import { isoTimestamp } from '../frame/ids'
import { providerErrorText } from '../frame/providerError'
import { ToastStore } from '../frame/toasts'
import { listenUntilReleased } from '../frame/useListen'
import { onAccountReset } from './accountReset'
import { AuthStore } from './authStore'

export interface SyncStoreState {
  /** When data last synced (null: never), as read at start and then told by each sync. */
  lastSync: Loadable<string | null>
  isSyncing: boolean
  /** The part the running sync is on, as its last `sync-progress` said; null while none runs. */
  progress: SyncProgress | null
  /** The last sync's failure, of any sync (cleared by the next one that succeeds), with the service's message in place of its JSON. */
  syncError: string | null
  syncNow: () => Promise<void>
  setSyncMode: (mode: string) => void
  syncProduct: (clientId: string, product: string) => void
  fetchSyncStatus: () => Promise<void>
  startListening: (callback: () => void) => () => void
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

/**
 * One failure, one toast: the same text while its toast is still shown (every request that one
 * failed run answers, a retry that fails alike) adds none.
 */
function toastFailureOnce(message: string): void {
  const toasts = ToastStore.getState()
  if (toasts.toasts.some((t) => t.type === 'error' && t.message === message)) return
  toasts.addToast({ message, type: 'error' })
}

// Counts sign-outs: a sync begun for the previous account says nothing of the next one.
let account = 0

export const SyncStore = createStore<SyncStoreState>((set, get) => ({
  lastSync: idle(),
  isSyncing: false,
  progress: null,
  syncError: null,

  syncNow: async () => {
    const mine = account
    set({ isSyncing: true, syncError: null, progress: null })
    try {
      await call('sync_now')
      if (mine !== account) return
      set({ isSyncing: false, progress: null, lastSync: ready(isoTimestamp()), syncError: null })
      ToastStore.getState().addToast({ message: 'Data synced successfully', type: 'success' })
    } catch (e) {
      if (mine !== account) return
      const text = providerErrorText(errorText(e))
      console.error('Sync failed:', text)
      set({ isSyncing: false, progress: null, syncError: text })
      toastFailureOnce(`Sync failed: ${text}`)
      if (namesExpiredSignIn(text)) await AuthStore.getState().logout()
    }
  },

  setSyncMode: (mode) => {
    call('set_sync_mode', { mode }).catch((e) =>
      ToastStore.getState().addToast({ message: `Could not change how often data syncs: ${errorText(e)}`, type: 'error' }),
    )
  },

  syncProduct: (clientId, product) => {
    call('sync_product', { clientId, product }).catch((e) => toastFailureOnce(`Sync failed: ${errorText(e)}`))
  },

  fetchSyncStatus: async () => {
    await load(
      () => get().lastSync,
      (lastSync) => set({ lastSync }),
      async () => {
        const status = await call('get_sync_status')
        // A sync that failed before the page read the status (the one after sign-in) is said too.
        if (status?.last_error && !get().isSyncing) set({ syncError: providerErrorText(status.last_error) })
        return status?.last_sync ?? null
      },
      { failure: 'Could not read when data last synced' },
    )
  },

  startListening: (callback) => {
    const stopComplete = listenUntilReleased(
      'sync-complete',
      (e) => {
        set({ lastSync: ready(e.payload?.timestamp ?? null), isSyncing: false, progress: null, syncError: null })
        callback()
      },
      listen,
    )
    // Any sync's failure, the background's and the one after sign-in included, which answer no
    // command: the pages then say it where their data would be, with a retry.
    const stopFailed = listenUntilReleased(
      'sync-failed',
      (e) => {
        if (!get().isSyncing) set({ syncError: providerErrorText(e.payload?.error || 'the sync failed') })
        set({ progress: null })
      },
      listen,
    )
    const stopProgress = listenUntilReleased('sync-progress', (e) => set({ progress: e.payload ?? null }), listen)
    return () => {
      stopComplete()
      stopFailed()
      stopProgress()
    }
  },
}))

onAccountReset(() => {
  account += 1
  SyncStore.setState({ isSyncing: false, progress: null, syncError: null })
})
