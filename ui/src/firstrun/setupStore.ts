// The first-run set-up as the back end tells it: whether the speech and voice models are all
// on disk (the gate shows the model set-up only when one is missing), and the set-up's steps.
import { call, type ModelStatus, type OllamaStatus } from '../frame/commands'
import { idle, load, ready, type Loadable } from '../frame/loadable'
import { createStore } from '../frame/store'

interface SetupState {
  /** True when every model is on disk; a check that failed leaves no answer. */
  modelsReady: Loadable<boolean>
  checkModels: () => Promise<void>
  /** The set-up screen finished (or was skipped): the gate lets the user on. */
  markReady: () => void
  /** Shows the set-up screen again, for a download the user asked for (a model found missing later). */
  openModelSetup: () => void
  /** The models and the local model server's status, read before the set-up starts. */
  readState: () => Promise<{ models: ModelStatus[]; local: OllamaStatus }>
  /** Installs and starts the local model server; its progress arrives as `ollama-setup-progress`. */
  setUpLocalModel: () => Promise<void>
  /** Downloads the missing models; their progress arrives as `model-download-progress`. */
  downloadModels: () => Promise<void>
}

export const SetupStore = createStore<SetupState>((set, get) => ({
  modelsReady: idle(),
  checkModels: async () => {
    await load(
      () => get().modelsReady,
      (modelsReady) => set({ modelsReady }),
      async () => {
        const models = await call('check_models_status')
        return !Array.isArray(models) || models.every((m) => m.ready === true)
      },
    )
  },
  markReady: () => set({ modelsReady: ready(true) }),
  openModelSetup: () => set({ modelsReady: ready(false) }),
  readState: async () => {
    const models = await call('check_models_status')
    const local = await call('get_ollama_status')
    return { models: Array.isArray(models) ? models : [], local }
  },
  setUpLocalModel: () => call('setup_ollama').then(() => {}),
  downloadModels: () => call('download_models').then(() => {}),
}))

/**
 * Whether the gate shows the model set-up: only when the check said a model is missing. A check
 * that failed lets the user on: the set-up screen is for missing models, and each model's own
 * use says when it cannot load.
 */
export const needsModelSetup = (s: SetupState) => s.modelsReady.data === false
