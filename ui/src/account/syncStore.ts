// The background sync as the page sees it: the last sync time, a sync started by the user,
// and the `sync-complete` and `sync-failed` events.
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
  /** The last sync's failure, of any sync (cleared by the next one that succeeds), with the service's message in place of its JSON. */
  syncError: string | null
  syncNow: () => Promise<void>
  setSyncMode: (mode: string) => void
  syncProduct: (clientId: string, product: string) => void
  fetchSyncStatus: () => Promise<void>
  startListening: (callback: () => void) => () => void
}

/** A sync failure that says the sign-in has expired signs the user out. */
export function namesExpiredSignIn(text: string): boolean {
  return text.includes('Session expired') || text.includes('log in')
}

// Counts sign-outs: a sync begun for the previous account says nothing of the next one.
let account = 0

export const SyncStore = createStore<SyncStoreState>((set, get) => ({
  lastSync: idle(),
  isSyncing: false,
  syncError: null,

  syncNow: async () => {
    const mine = account
    set({ isSyncing: true, syncError: null })
    try {
      await call('sync_now')
      if (mine !== account) return
      set({ isSyncing: false, lastSync: ready(isoTimestamp()), syncError: null })
      ToastStore.getState().addToast({ message: 'Data synced successfully', type: 'success' })
    } catch (e) {
      if (mine !== account) return
      const text = providerErrorText(errorText(e))
      console.error('Sync failed:', text)
      set({ isSyncing: false, syncError: text })
      ToastStore.getState().addToast({ message: `Sync failed: ${text}`, type: 'error' })
      if (namesExpiredSignIn(text)) await AuthStore.getState().logout()
    }
  },

  setSyncMode: (mode) => {
    call('set_sync_mode', { mode }).catch((e) =>
      ToastStore.getState().addToast({ message: `Could not change how often data syncs: ${errorText(e)}`, type: 'error' }),
    )
  },

  syncProduct: (clientId, product) => {
    call('sync_product', { clientId, product }).catch((e) =>
      ToastStore.getState().addToast({ message: `Sync failed: ${errorText(e)}`, type: 'error' }),
    )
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
        set({ lastSync: ready(e.payload?.timestamp ?? null), isSyncing: false, syncError: null })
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
      },
      listen,
    )
    return () => {
      stopComplete()
      stopFailed()
    }
  },
}))

onAccountReset(() => {
  account += 1
  SyncStore.setState({ isSyncing: false, syncError: null })
})
