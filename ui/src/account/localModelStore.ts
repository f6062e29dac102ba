// The local model server's status and the chosen local model.
import { errorText } from '../frame/bridge'
import { call, type OllamaStatus } from '../frame/commands'
import { createStore } from '../frame/store'

export interface LocalModelState {
  status: OllamaStatus | null
  loading: boolean
  error: string | null
  fetchStatus: () => Promise<void>
  setModel: (name: string) => Promise<void>
}

export const LocalModelStore = createStore<LocalModelState>((set, get) => ({
  status: null,
  loading: false,
  error: null,
  fetchStatus: async () => {
    set({ loading: true, error: null })
    try {
      set({ status: await call('get_ollama_status'), loading: false })
    } catch (e) {
      set({ error: errorText(e), loading: false })
    }
  },
  setModel: async (name) => {
    try {
      await call('set_ollama_model', { model: name })
      const status = get().status
      if (status) set({ status: { ...status, selected_model: name } })
    } catch (e) {
      set({ error: errorText(e) })
    }
  },
}))

export interface AdminBuildState {
  isAdmin: boolean
  checked: boolean
  checkAdmin: () => Promise<void>
}

export const AdminBuildStore = createStore<AdminBuildState>((set) => ({
  isAdmin: false,
  checked: false,
  checkAdmin: async () => {
    try {
      set({ isAdmin: (await call('is_admin_build')) === true, checked: true })
    } catch {
      // A build that cannot say it is the admin build is treated as the ordinary one.
      set({ isAdmin: false, checked: true })
    }
  },
}))
