// The settings store: the settings document in memory, its actions, and its saving. Every
// change saves the whole document; saves go out one at a time, the newest state last.
import { errorText } from '../frame/bridge'
import { call, type ArgsOf } from '../frame/commands'
import { idle, load, type Loadable } from '../frame/loadable'
import { createStore } from '../frame/store'
import { ToastStore } from '../frame/toasts'
import { CloudProviderStore } from './cloudProviderStore'
import {
  credentialKeys,
  defaultDocument,
  documentText,
  engineName,
  parseStored,
  type EngineId,
  type Integration,
  type McpServer,
  type SettingsDocument,
  type UserProfile,
} from './settingsDocument'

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
  loadAll: () => Promise<void>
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
  /** Answers whether the document with the new server was saved. */
  addMcpServer: (entry: McpServer) => Promise<boolean>
  removeMcpServer: (id: string) => Promise<void>
  /** Answers whether the change was saved. */
  updateMcpServer: (id: string, fields: Partial<McpServer>) => Promise<boolean>
  updateMcpServerEnvVars: (id: string, envVars: Record<string, string>) => Promise<void>
  setIntegrationConnected: (id: string, connected: boolean) => Promise<void>
  toggleIntegration: (id: string) => Promise<void>
  addIntegration: (entry: Integration) => Promise<void>
  removeIntegration: (id: string) => Promise<void>
  togglePrivacyRule: (id: string) => Promise<void>
  updateUserProfile: (fields: Partial<UserProfile>) => Promise<void>
  configureProductsMcp: (productKeys: string[], accessToken: string, baseUrl: string) => Promise<void>
  /** Stores a cloud provider's key, model and address in the back end; rejects with its text. */
  saveCloudProvider: (args: ArgsOf<'save_cloud_provider'>) => Promise<void>
}

// One save in flight at most; a change made meanwhile is sent when it settles, carrying the
// newest state, so the stored document always ends as the one issued last.
let inFlight: Promise<boolean> | null = null
let again = false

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
  type Change = Partial<SettingsDocument> | ((s: SettingsState) => Partial<SettingsDocument>)
  // Answers whether the save worked; a failed save has shown its error already.
  const saved = async (partial: Change) => {
    set(partial)
    return get().persistAll()
  }
  const change = async (partial: Change) => {
    await saved(partial)
  }
  const mapServers = (fn: (s: McpServer) => McpServer) => (s: SettingsState) => ({ mcpServers: s.mcpServers.map(fn) })
  const onServer = (id: string, fn: (s: McpServer) => McpServer) => mapServers((s) => (s.id === id ? fn(s) : s))
  const onIntegration = (id: string, fn: (i: Integration) => Integration) => (s: SettingsState) => ({
    integrations: s.integrations.map((i) => (i.id === id ? fn(i) : i)),
  })

  return {
    ...defaultDocument(),
    stored: idle(),
    saveError: '',

    loadAll: async () => {
      const ok = await load(
        () => get().stored,
        (stored) => set({ stored }),
        async () => {
          const doc = parseStored(await call('load_orlo_settings'))
          if (doc) set(doc)
          return doc !== null
        },
        { failure: 'Failed to load settings' },
      )
      // The defaults stay in force and the page goes on with them; the toast says why.
      const stored = get().stored
      if (!ok && stored.status === 'failed') ToastStore.getState().addToast({ message: stored.error, type: 'error' })
    },

    persistAll: async () => {
      if (!settingsRead(get())) return false
      if (inFlight) {
        again = true
        return inFlight
      }
      const run = async () => {
        let failure = ''
        do {
          again = false
          try {
            await call('save_orlo_settings', { settingsJson: documentText(get()) })
            failure = ''
          } catch (e) {
            failure = errorText(e)
          }
        } while (again)
        set({ saveError: failure })
        if (failure) ToastStore.getState().addToast({ message: `Failed to save settings: ${failure}`, type: 'error' })
        return failure === ''
      }
      inFlight = run().finally(() => {
        inFlight = null
      })
      return inFlight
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
      await change(onServer(id, (s) => ({ ...s, enabled: !s.enabled })))
      await syncServers()
    },
    addMcpServer: (entry) => saved((s) => ({ mcpServers: [...s.mcpServers, { ...entry, builtin: false }] })),
    removeMcpServer: async (id) => {
      const at = get().mcpServers.findIndex((m) => m.id === id)
      const server = get().mcpServers[at]
      const keys = server ? credentialKeys(server) : []
      if (!(await saved((s) => ({ mcpServers: s.mcpServers.filter((m) => m.id !== id) })))) {
        // Not saved: the server is still configured, so it stays listed (the toast said why).
        if (server)
          set((s) => (s.mcpServers.some((m) => m.id === id) ? {} : { mcpServers: [...s.mcpServers.slice(0, at), server, ...s.mcpServers.slice(at)] }))
        return
      }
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
      const ok = await saved(onServer(id, (s) => ({ ...s, ...fields })))
      // Not saved: the record stays as stored (the toast said why), so later saves do not carry a refused change.
      if (!ok && before) set(onServer(id, () => before))
      return ok
    },
    updateMcpServerEnvVars: async (id, envVars) => {
      await change(onServer(id, (s) => ({ ...s, envVars })))
      await syncServers()
    },
    setIntegrationConnected: (id, connected) => change(onIntegration(id, (i) => ({ ...i, connected }))),
    toggleIntegration: (id) => change(onIntegration(id, (i) => ({ ...i, connected: !i.connected }))),
    addIntegration: (entry) => change((s) => ({ integrations: [...s.integrations, entry] })),
    removeIntegration: (id) => change((s) => ({ integrations: s.integrations.filter((i) => i.id !== id) })),
    togglePrivacyRule: (id) =>
      change((s) => ({ privacyRules: s.privacyRules.map((r) => (r.id === id ? { ...r, enabled: !r.enabled } : r)) })),
    updateUserProfile: (fields) => change((s) => ({ userProfile: { ...s.userProfile, ...fields } })),
    saveCloudProvider: async (args) => {
      await call('save_cloud_provider', args)
      // The chat's routing and its line under the input follow the keys now stored.
      void CloudProviderStore.getState().fetchProviders()
    },
    configureProductsMcp: async (productKeys, accessToken, baseUrl) => {
      await change(
        onServer('vantel-products', (s) => ({
          ...s,
          envVars: {
            ORLO_API_BASE_URL: baseUrl,
            ORLO_API_TOKEN: accessToken,
            ORLO_SUBSCRIBED_PRODUCTS: productKeys.join(','),
          },
          enabled: productKeys.length > 0,
        })),
      )
      await syncServers()
    },
  }
})

/** The stored settings have been read once, or their read failed and the defaults stand. */
export const settingsRead = (s: SettingsState) => s.stored.data !== undefined || s.stored.status === 'failed'
