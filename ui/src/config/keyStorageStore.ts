// What the back end can do with a secret the user enters: whether its credential store keeps
// values past this run, and which integrations this build holds a client registration for.
// Both are facts of the running program, read once and kept for the page's life.
import { call, type ResultOf } from '../frame/commands'
import { idle, load, type Loadable } from '../frame/loadable'
import { createStore } from '../frame/store'

export type Registrations = ResultOf<'integration_registrations'>

interface KeyStorageState {
  storage: Loadable<ResultOf<'credential_store_status'>>
  registrations: Loadable<Registrations>
  /**
   * A cloud speech key was stored during this run while the credential store was not known to
   * keep values past it (memory only, or not read yet). The settings document's marker cannot
   * say so: it would outlive a key kept only in memory.
   */
  speechKeyThisRun: boolean
  /** Reads both facts unless they are read already or being read; `force` reads again. */
  ensure: (force?: boolean) => Promise<void>
}

export const KeyStorageStore = createStore<KeyStorageState>((set, get) => ({
  storage: idle(),
  registrations: idle(),
  speechKeyThisRun: false,
  ensure: async (force = false) => {
    const stale = (l: Loadable<unknown>) => force || l.status === 'idle' || l.status === 'failed'
    const reads: Promise<boolean>[] = []
    // Not read yet is no fact of the program: asked again at the next look.
    if (stale(get().storage) || get().storage.data?.state === 'unread')
      reads.push(
        load(
          () => get().storage,
          (storage) => set({ storage }),
          () => call('credential_store_status'),
          { failure: 'Could not tell where keys are kept' },
        ),
      )
    if (stale(get().registrations))
      reads.push(
        load(
          () => get().registrations,
          (registrations) => set({ registrations }),
          () => call('integration_registrations'),
          { failure: 'Could not tell which services this build can connect' },
        ),
      )
    await Promise.all(reads)
  },
}))

/**
 * Whether entered secrets outlive this run: true or false as the back end said, null while it
 * is not known (not asked yet, the answer failed, or the keyring not read yet).
 */
export function keysKept(storage: KeyStorageState['storage']): boolean | null {
  const data = storage.data
  return data && data.state !== 'unread' ? data.persistent : null
}

/** `keysKept` of the store as it stands. */
export const keysPersist = (): boolean | null => keysKept(KeyStorageStore.getState().storage)

/** True when the build is known to hold no client registration for the connection kind. */
export function unregistered(registrations: Loadable<Registrations>, type: string): boolean {
  const data = registrations.data
  if (!data || !(type in data)) return false
  return !data[type as keyof Registrations]
}
