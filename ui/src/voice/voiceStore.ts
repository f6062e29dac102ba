// The voice loop. Until it is built the store stays "unavailable", so nothing of it is drawn.
import { createStore } from '../frame/store'

export interface VoiceStoreState {
  state: 'unavailable' | 'idle' | 'ambient' | 'listening' | 'processing' | 'error'
  platformAvailable: boolean
  wakeEnabled: boolean
  initialize: () => Promise<void>
  toggleWake: () => Promise<void>
}

export const VoiceStore = createStore<VoiceStoreState>(() => ({
  state: 'unavailable',
  platformAvailable: false,
  wakeEnabled: false,
  initialize: async () => {},
  toggleWake: async () => {},
}))
