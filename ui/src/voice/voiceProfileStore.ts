// The voice profile's samples and the local voices, read from the back end for the settings
// page, and the profile's actions. Each action rejects with the back end's text, which the
// section shows in its own words.
import { call, type ResultOf } from '../frame/commands'
import { idle, load, type Loadable } from '../frame/loadable'
import { createStore } from '../frame/store'

export type Sample = ResultOf<'voice_list_samples'>[number]
export type KokoroVoice = ResultOf<'kokoro_list_voices'>[number]

interface VoiceProfileState {
  samples: Loadable<Sample[]>
  voices: Loadable<KokoroVoice[]>
  /** A failed read keeps the list it had beside the error. */
  loadSamples: () => Promise<boolean>
  loadVoices: () => Promise<boolean>
  /** Records one sample of `seconds`; the recording's progress arrives as `voice-profile-event`. */
  record: (seconds: number) => Promise<void>
  /** Starts the voiceprint; its completion arrives as `voice-profile-event`. */
  createVoiceprint: () => Promise<void>
  play: (id: string) => Promise<void>
  /** Deletes the sample, then reads the list again. */
  remove: (id: string) => Promise<void>
  /** Clears the whole profile; the list is then empty. */
  clear: () => Promise<void>
  /** Clones the user's voice with the stored cloud key; answers the new voice's id. */
  cloneVoice: () => Promise<string>
}

const list = <T,>(value: T[] | unknown): T[] => (Array.isArray(value) ? value : [])

export const VoiceProfileStore = createStore<VoiceProfileState>((set, get) => ({
  samples: idle(),
  voices: idle(),
  loadSamples: () =>
    load(
      () => get().samples,
      (samples) => set({ samples }),
      async () => list<Sample>(await call('voice_list_samples')),
      { failure: 'Could not list the voice samples' },
    ),
  loadVoices: () =>
    load(
      () => get().voices,
      (voices) => set({ voices }),
      async () => list<KokoroVoice>(await call('kokoro_list_voices')),
      { failure: 'Could not list the local voices' },
    ),
  record: async (seconds) => {
    await call('voice_record_sample', { duration: seconds })
  },
  createVoiceprint: async () => {
    await call('voice_create_voiceprint')
  },
  play: async (id) => {
    await call('voice_play_sample', { sampleId: id })
  },
  remove: async (id) => {
    await call('voice_delete_sample', { sampleId: id })
    await get().loadSamples()
  },
  clear: async () => {
    await call('voice_clear_profile')
    set({ samples: { status: 'ready', data: [] } })
  },
  // The stored key is used: the page does not hold it.
  cloneVoice: async () => (await call('tts_clone_voice', { apiKey: '', voiceName: 'ORLO - My Voice' })).voice_id,
}))
