// The local model server's status and the chosen local model.
import { errorText } from '../frame/bridge'
import { call, type OllamaStatus } from '../frame/commands'
import { idle, load, type Loadable } from '../frame/loadable'
import { createStore } from '../frame/store'
import { ToastStore } from '../frame/toasts'

/**
 * How often the status is read, while the server runs as while it is down or could not be
 * asked: a server that stopped shows within seconds, as one started again does.
 */
export const STATUS_POLL_MS = 3_000

export interface LocalModelState {
  /** Read at start and polled; a failed poll keeps the last status beside its error. */
  status: Loadable<OllamaStatus>
  /** `quiet`: a look in the background, which leaves what is shown (an error too) until it answers. */
  fetchStatus: (opts?: { quiet?: boolean }) => Promise<void>
  /**
   * Reads the status now and then again every `STATUS_POLL_MS`, each read once the one before
   * has answered. Answers what stops it.
   */
  pollStatus: () => () => void
  /** Chooses the local model; a refusal is shown as an error toast. */
  setModel: (name: string) => Promise<void>
}

export const LocalModelStore = createStore<LocalModelState>((set, get) => ({
  status: idle(),
  fetchStatus: async ({ quiet = false } = {}) => {
    await load(
      () => get().status,
      (status) => set({ status }),
      () => call('get_ollama_status'),
      { failure: 'Could not read the local model server', quiet },
    )
  },
  pollStatus: () => {
    let stopped = false
    let timer: ReturnType<typeof setTimeout> | undefined
    const schedule = () => {
      clearTimeout(timer)
      timer = setTimeout(() => void round(), STATUS_POLL_MS)
    }
    const round = async () => {
      await get().fetchStatus({ quiet: true })
      if (!stopped) schedule()
    }
    void round()
    return () => {
      stopped = true
      clearTimeout(timer)
    }
  },
  setModel: async (name) => {
    try {
      await call('set_ollama_model', { model: name })
    } catch (e) {
      ToastStore.getState().addToast({ message: `Could not choose the local model: ${errorText(e)}`, type: 'error' })
      return
    }
    set((s) => (s.status.data ? { status: { ...s.status, data: { ...s.status.data, selected_model: name } } as Loadable<OllamaStatus> } : {}))
  },
}))

export interface AdminBuildState {
  /** Whether this is the administration build, as the back end says once at start. */
  build: Loadable<boolean>
  checkAdmin: () => Promise<void>
}

export const AdminBuildStore = createStore<AdminBuildState>((set, get) => ({
  build: idle(),
  checkAdmin: async () => {
    await load(
      () => get().build,
      (build) => set({ build }),
      async () => (await call('is_admin_build')) === true,
    )
  },
}))

/** A build that could not say it is the admin build is treated as the ordinary one. */
export const isAdminBuild = (s: AdminBuildState) => s.build.data === true
