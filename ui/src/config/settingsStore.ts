// The settings store: the settings document in memory, its actions, and its saving. Every
// change saves the whole document; saves go out one at a time, the newest state last. A save
// names the stored document it was made from, and the back end refuses it once another page (or
// the back end) has stored a newer one: the page then reads the stored document, lays its own
// changes over it again and saves that. The same happens when `orlo-settings-changed` says
// that a document was stored elsewhere, so the page shows what is in force.
import { errorText } from '../frame/bridge'
import { call, type ArgsOf } from '../frame/commands'
import { idle, load, type Loadable } from '../frame/loadable'
import { createStore } from '../frame/store'
import { ToastStore } from '../frame/toasts'
import { CloudProviderStore } from './cloudProviderStore'
import {

  credentialKeys,
  defaultDocument,
  canonicalText,
  changesStored,
  documentText,
  engineName,
  parseStored,
  type EngineId,
  type Integration,
  type McpServer,
  type SettingsDocument,
  type UserProfile,
} from './settingsDocument'

/** How the back end's settings store begins the failures of its file. */
const STORE_ERROR = 'Store error: '

type VoiceFields = Pick<
  SettingsDocument,
  | 'voiceName'
  | 'voiceRate'
  | 'autoSpeak'
  | 'ttsProvider'
  | 'kokoroVoiceSid'
  | 'elevenLabsApiKey'
  | 'elevenLabsVoiceId'
  | 'voiceProfileEnrolled'
  | 'voicePitch'
  | 'voiceVolume'
>

export interface SettingsState extends SettingsDocument {
  /**
   * The stored document's read (true when one was found). Saving waits for its outcome: a save
   * before it would overwrite the stored choices with the defaults.
   */
  stored: Loadable<boolean>
  /** Why the last save failed, or empty when it worked. */
  saveError: string
  /** The stored text this document was made from; null while it is not known (its read failed). */
  storedText: string | null
  /** The changes made here that the stored document does not hold yet, oldest first. */
  unsaved: Change[]
  loadAll: () => Promise<void>
  /** Reads the stored document again and lays the unsaved changes over it. */
  reread: () => Promise<void>
  /** Saves the document; answers whether the newest state reached the back end. */
  persistAll: () => Promise<boolean>
  setEngine: (engine: EngineId) => Promise<void>
  setEngineModel: (engine: string, model: string) => Promise<void>
  setTalkMode: (on: boolean) => Promise<void>
  setVoiceName: (value: VoiceFields['voiceName']) => Promise<void>
  setVoiceRate: (value: VoiceFields['voiceRate']) => Promise<void>
  setAutoSpeak: (value: VoiceFields['autoSpeak']) => Promise<void>
  setTtsProvider: (value: VoiceFields['ttsProvider']) => Promise<void>
  setKokoroVoiceSid: (value: VoiceFields['kokoroVoiceSid']) => Promise<void>
  setElevenLabsApiKey: (value: VoiceFields['elevenLabsApiKey']) => Promise<void>
  setElevenLabsVoiceId: (value: VoiceFields['elevenLabsVoiceId']) => Promise<void>
  setVoiceProfileEnrolled: (value: VoiceFields['voiceProfileEnrolled']) => Promise<void>
  setVoicePitch: (value: VoiceFields['voicePitch']) => Promise<void>
  setVoiceVolume: (value: VoiceFields['voiceVolume']) => Promise<void>
  setPronunciationEntry: (word: string, phonetic: string) => Promise<void>
  removePronunciationEntry: (word: string) => Promise<void>
  setCodeMode: (on: boolean) => Promise<void>
  completeOnboarding: () => Promise<void>
  toggleMcp: (id: string) => Promise<void>
  /** Answers whether the document with the new server was saved; a server not saved is not added. */
  addMcpServer: (entry: McpServer) => Promise<boolean>
  removeMcpServer: (id: string) => Promise<void>
  /** Answers whether the change was saved. */
  updateMcpServer: (id: string, fields: Partial<McpServer>) => Promise<boolean>
  updateMcpServerEnvVars: (id: string, envVars: Record<string, string>) => Promise<void>
  /** Answers whether the change was saved; one not saved leaves the integration as stored. */
  setIntegrationConnected: (id: string, connected: boolean) => Promise<boolean>
  /** Has the back end start and stop the servers as the stored settings switch them. */
  syncServers: () => Promise<void>
  toggleIntegration: (id: string) => Promise<void>
  addIntegration: (entry: Integration) => Promise<void>
  removeIntegration: (id: string) => Promise<void>
  togglePrivacyRule: (id: string) => Promise<void>
  updateUserProfile: (fields: Partial<UserProfile>) => Promise<void>
  configureProductsMcp: (productKeys: string[], accessToken: string, baseUrl: string) => Promise<void>
  /** Stores a cloud provider's key, model and address in the back end; rejects with its text. */
  saveCloudProvider: (args: ArgsOf<'save_cloud_provider'>) => Promise<void>
}

/** A change of the document: the fields it sets, or a function of the document giving them. */
export type Change = Partial<SettingsDocument> | ((doc: SettingsDocument) => Partial<SettingsDocument>)

/** What the back end answers a save made from a document that is no longer the stored one. */
export const STALE_SETTINGS = 'The settings were changed elsewhere since they were read'
// Rounds of read-and-save again within one save, against another page saving all the while.
const MAX_REBASES = 5

/** The stored text as a document, with `changes` laid over it in order. */
function rebased(text: string, changes: Change[]): SettingsDocument {
  let doc = parseStored(text) ?? defaultDocument()
  for (const c of changes) doc = { ...doc, ...(typeof c === 'function' ? c(doc) : c) }
  return doc
}

// One read or save in flight at most; a change made meanwhile is sent when it settles,
// carrying the newest state, so the stored document always ends as the one issued last.
let worker: Promise<boolean> | null = null
let wantSave = false
let wantRead = false
// The changes their callers take back when their save fails (see `savedOrUndone`).
const takenBack = new WeakSet<Change>()

function stopPageSpeech(): void {
  try {
    globalThis.speechSynthesis?.cancel()
  } catch {
    // no speech synthesis in this web view
  }
}

export const SettingsStore = createStore<SettingsState>((set, get) => {
  // Nobody waits for the reconciliation: a server that fails to start reports it through its
  // `mcp-server-status` event, which the Connections page shows on the server's card.
  const syncServers = () => call('mcp_sync_enabled').then(
    () => {},
    () => {},
  )
  // Answers whether the save worked; a failed save has shown its error already.
  const saved = async (partial: Change) => {
    set((s) => ({ ...(typeof partial === 'function' ? partial(s) : partial), unsaved: [...s.unsaved, partial] }))
    return get().persistAll()
  }
  // A change given up: a later read or save no longer carries it.
  const forget = (partial: Change) => set((s) => ({ unsaved: s.unsaved.filter((c) => c !== partial) }))
  // Saved like any change, but given up and put back as stored when the save fails. When the
  // settings kept changing elsewhere, the caller says so in its own words: the giving-up toast
  // speaks only for the changes that stay here for the next save.
  const savedOrUndone = async (partial: Change, undo: () => void, notSaved: string) => {
    takenBack.add(partial)
    if (await saved(partial)) return true
    forget(partial)
    undo()
    if (get().saveError === STALE_SETTINGS)
      ToastStore.getState().addToast({
        message: `${notSaved}: the settings kept changing elsewhere while this page saved. Try again.`,
        type: 'error',
      })
    return false
  }
  // Takes the stored text as the document's base, with the changes not yet stored over it.
  const takeStored = (text: string) => {
    if (text !== get().storedText) set((s) => ({ ...rebased(text, s.unsaved), storedText: text }))
  }
  // The changes of `sent` reached the stored document, which is now `text`.
  const acknowledged = (text: string, sent: Change[]) =>
    set((s) => ({ storedText: text, unsaved: s.unsaved.filter((c) => !sent.includes(c)) }))
  const reread = async () => {
    try {
      takeStored(await call('load_orlo_settings'))
    } catch {
      // Left as it is: the next save finds out whether it was made from the stored document.
    }
  }
  // A save that failed while the back end kept its document (a full disk: it is written once
  // there is room) took effect all the same.
  const keptAnyway = async (text: string) => {
    try {
      return (await call('load_orlo_settings')) === text
    } catch {
      return false
    }
  }
  // Reads and saves until neither is wanted; answers whether the last save reached the back end.
  const work = async () => {
    let failure = ''
    let unwritten = ''
    let saves = 0
    let unchanged = 0
    let rebases = 0
    while (wantRead || wantSave) {
      if (wantRead) {
        wantRead = false
        await reread()
      }
      if (!wantSave) continue
      wantSave = false
      const { storedText: base, unsaved: sent } = get()
      // Changes that leave the document as stored (the same value set again, as every sync
      // sets the products server's) are not written: nothing was changed.
      if (!changesStored(get(), base)) {
        set((s) => ({ unsaved: s.unsaved.filter((c) => !sent.includes(c)) }))
        unchanged++
        // A round ends with an await, this one too (see below).
        await Promise.resolve()
        continue
      }
      saves++
      const text = documentText(get(), base)
      try {
        await call('save_orlo_settings', base === null ? { settingsJson: text } : { settingsJson: text, baseJson: base })
        acknowledged(text, sent)
        failure = unwritten = ''
      } catch (e) {
        const why = errorText(e)
        if (why === STALE_SETTINGS && rebases++ < MAX_REBASES) {
          wantRead = wantSave = true
          continue
        }
        if (why !== STALE_SETTINGS && (await keptAnyway(text))) {
          acknowledged(text, sent)
          failure = ''
          unwritten = why
        } else failure = why
      }
    }
    // Cleared here, with nothing awaited since the last look at the wants: a save asked for from
    // now on starts a new round. (Each round awaits before it ends, so `run` has set it by then.)
    worker = null
    // Nothing needed writing: the stored document holds what this page shows.
    if (saves === 0 && unchanged > 0) set({ saveError: '' })
    if (saves === 0) return get().saveError === ''
    set({ saveError: failure })
    const toasts = ToastStore.getState()
    // The store's and the system's words ("No space left on device (os error 28)") stand
    // behind Details, after ours.
    if (failure === STALE_SETTINGS) {
      if (get().unsaved.some((c) => !takenBack.has(c)))
        toasts.addToast({
          message:
            'Your change is not saved: the settings kept changing elsewhere while this page saved. It shows here and is saved with your next change.',
          type: 'error',
        })
    } else if (failure)
      toasts.addToast(
        failure.startsWith(STORE_ERROR)
          ? { message: 'Failed to save settings on this computer', detail: failure.slice(STORE_ERROR.length), type: 'error' }
          : { message: `Failed to save settings: ${failure}`, type: 'error' },
      )
    else if (unwritten)
      toasts.addToast({
        message: 'Settings kept, but not yet written to disk. They are written as soon as the disk has room.',
        detail: unwritten.startsWith(STORE_ERROR) ? unwritten.slice(STORE_ERROR.length) : unwritten,
        type: 'warning',
      })
    return failure === ''
  }
  const run = () => (worker ??= work())
  const change = async (partial: Change) => {
    await saved(partial)
  }
  const mapServers = (fn: (s: McpServer) => McpServer) => (s: SettingsDocument) => ({ mcpServers: s.mcpServers.map(fn) })
  const onServer = (id: string, fn: (s: McpServer) => McpServer) => mapServers((s) => (s.id === id ? fn(s) : s))
  const onIntegration = (id: string, fn: (i: Integration) => Integration) => (s: SettingsDocument) => ({
    integrations: s.integrations.map((i) => (i.id === id ? fn(i) : i)),
  })

  return {
    ...defaultDocument(),
    stored: idle(),
    saveError: '',
    storedText: null,
    unsaved: [],

    loadAll: async () => {
      const ok = await load(
        () => get().stored,
        (stored) => set({ stored }),
        async () => {
          const text = await call('load_orlo_settings')
          const found = parseStored(text) !== null
          // No stored document: the defaults in memory stand, with any change made meanwhile.
          if (found) takeStored(text)
          else set({ storedText: text })
          return found
        },
        { failure: 'Failed to load settings' },
      )
      // The defaults stay in force and the page goes on with them; the toast says why.
      const stored = get().stored
      if (!ok && stored.status === 'failed') ToastStore.getState().addToast({ message: stored.error, type: 'error' })
    },

    reread: async () => {
      // Before the first read has settled, that read brings the newest document.
      if (!settingsRead(get())) return
      wantRead = true
      await run()
    },

    persistAll: async () => {
      if (!settingsRead(get())) return false
      wantSave = true
      return run()
    },

    setEngine: async (engine) => {
      if (await saved({ activeEngine: engine }))
        ToastStore.getState().addToast({ message: `Switched to ${engineName(engine)}`, type: 'success' })
    },
    setEngineModel: (engine, model) => change((s) => ({ engineModels: { ...s.engineModels, [engine]: model } })),
    setTalkMode: (on) => {
      if (!on) stopPageSpeech()
      return change({ talkMode: on })
    },
    setVoiceName: (value) => change({ voiceName: value }),
    setVoiceRate: (value) => change({ voiceRate: value }),
    setAutoSpeak: (value) => change({ autoSpeak: value }),
    setTtsProvider: (value) => change({ ttsProvider: value }),
    setKokoroVoiceSid: (value) => change({ kokoroVoiceSid: value }),
    setElevenLabsApiKey: (value) => change({ elevenLabsApiKey: value }),
    setElevenLabsVoiceId: (value) => change({ elevenLabsVoiceId: value }),
    setVoiceProfileEnrolled: (value) => change({ voiceProfileEnrolled: value }),
    setVoicePitch: (value) => change({ voicePitch: value }),
    setVoiceVolume: (value) => change({ voiceVolume: value }),
    setPronunciationEntry: (word, phonetic) =>
      change((s) => ({ pronunciationDictionary: { ...s.pronunciationDictionary, [word]: phonetic } })),
    removePronunciationEntry: (word) =>
      change((s) => {
        const rest = { ...s.pronunciationDictionary }
        delete rest[word]
        return { pronunciationDictionary: rest }
      }),
    setCodeMode: (on) => change({ codeMode: on }),
    completeOnboarding: () => change({ onboardingComplete: true }),
    toggleMcp: async (id) => {
      // What the user asked for is the opposite of what they saw, also if the change is laid
      // over a document changed elsewhere meanwhile.
      const enabled = !get().mcpServers.find((s) => s.id === id)?.enabled
      await change(onServer(id, (s) => ({ ...s, enabled })))
      await syncServers()
    },
    // Not saved: the server is not added, so it leaves the list (the toast said why) and no
    // later save carries it; the form that added it may try again without a second copy.
    addMcpServer: (entry) =>
      savedOrUndone(
        (s) => ({ mcpServers: [...s.mcpServers, { ...entry, builtin: false }] }),
        () => set((s) => ({ mcpServers: s.mcpServers.filter((m) => m.id !== entry.id) })),
        `${entry.name} is not added`,
      ),
    removeMcpServer: async (id) => {
      const at = get().mcpServers.findIndex((m) => m.id === id)
      const server = get().mcpServers[at]
      const keys = server ? credentialKeys(server) : []
      const removal: Change = (s) => ({ mcpServers: s.mcpServers.filter((m) => m.id !== id) })
      // Not saved: the server is still configured, so it stays listed (the toast said why),
      // and no later save removes it.
      const putBack = () => {
        if (server)
          set((s) => (s.mcpServers.some((m) => m.id === id) ? {} : { mcpServers: [...s.mcpServers.slice(0, at), server, ...s.mcpServers.slice(at)] }))
      }
      if (!(await savedOrUndone(removal, putBack, `${server?.name ?? id} is not removed`))) return
      // Stopped now, not at the next reconciliation: its process ends and its tools leave the next turn.
      await call('mcp_stop_server', { serverId: id }).catch((e) =>
        ToastStore.getState().addToast({
          message: `Removed ${server?.name ?? id}, but it could not be stopped: ${errorText(e)}`,
          type: 'error',
        }),
      )
      // A removed server's secrets must not outlive it in the credential store.
      if (keys.length)
        await call('mcp_delete_server_credentials', { serverId: id, keys }).catch((e) =>
          ToastStore.getState().addToast({
            message: `Removed ${server?.name ?? id}, but its credentials could not be deleted: ${errorText(e)}`,
            type: 'error',
          }),
        )
    },
    // Saved without a synchronisation: the caller starts again what the change concerns, so
    // that no other server is started or stopped by it.
    updateMcpServer: async (id, fields) => {
      const before = get().mcpServers.find((m) => m.id === id)
      const edit = onServer(id, (s) => ({ ...s, ...fields }))
      // Not saved: the record stays as stored (the toast said why), and no later save carries
      // the refused change.
      return savedOrUndone(
        edit,
        () => {
          if (before) set(onServer(id, () => before))
        },
        `Your change to ${before?.name ?? id} is not saved`,
      )
    },
    updateMcpServerEnvVars: async (id, envVars) => {
      await change(onServer(id, (s) => ({ ...s, envVars })))
      await syncServers()
    },
    setIntegrationConnected: (id, connected) => {
      const before = get().integrations.find((i) => i.id === id)
      // Not saved: the card shows the integration as stored, and no later save carries the change.
      return savedOrUndone(
        onIntegration(id, (i) => ({ ...i, connected })),
        () => {
          if (before) set(onIntegration(id, () => before))
        },
        `${before?.name ?? id} is not ${connected ? 'connected' : 'disconnected'}`,
      )
    },
    syncServers: () => syncServers(),
    toggleIntegration: (id) => {
      const connected = !get().integrations.find((i) => i.id === id)?.connected
      return change(onIntegration(id, (i) => ({ ...i, connected })))
    },
    addIntegration: (entry) => change((s) => ({ integrations: [...s.integrations, entry] })),
    removeIntegration: (id) => change((s) => ({ integrations: s.integrations.filter((i) => i.id !== id) })),
    togglePrivacyRule: (id) => {
      const enabled = !get().privacyRules.find((r) => r.id === id)?.enabled
      return change((s) => ({ privacyRules: s.privacyRules.map((r) => (r.id === id ? { ...r, enabled } : r)) }))
    },
    updateUserProfile: (fields) => change((s) => ({ userProfile: { ...s.userProfile, ...fields } })),
    saveCloudProvider: async (args) => {
      await call('save_cloud_provider', args)
      // The chat's routing and its line under the input follow the keys now stored.
      void CloudProviderStore.getState().fetchProviders()
    },
    configureProductsMcp: async (productKeys, accessToken, baseUrl) => {
      const configured = (s: McpServer): McpServer => ({
        ...s,
        envVars: {
          ORLO_API_BASE_URL: baseUrl,
          ORLO_API_TOKEN: accessToken,
          ORLO_SUBSCRIBED_PRODUCTS: productKeys.join(','),
        },
        enabled: productKeys.length > 0,
      })
      // Every sync asks again; what is already so is neither saved nor started again.
      const now = get().mcpServers.find((s) => s.id === 'vantel-products')
      if (now && canonicalText(configured(now)) === canonicalText(now)) return
      await change(onServer('vantel-products', configured))
      await syncServers()
    },
  }
})

/** The stored settings have been read once, or their read failed and the defaults stand. */
export const settingsRead = (s: SettingsState) => s.stored.data !== undefined || s.stored.status === 'failed'
