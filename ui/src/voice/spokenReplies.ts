// Spoken replies: `speak`, `speakBrief`, `readPendingAloud` and `stopSpeaking` of the chat
// store, on the local voice or the cloud speech service as the settings choose. Every sound
// goes through the audio output module.
import { ChatStore, setSpeechOutput } from '../chat/chatStore'
import { call } from '../frame/commands'
import { SettingsStore } from '../config/settingsStore'
import { KeyStorageStore } from '../config/keyStorageStore'
import { cloudKeyConfigured } from './cloudKey'
import { playClip, playSamples, type Playback } from './audioOutput'
import { applyPronunciation, briefOf, cleanForSpeech, decodeBytes, decodePcm16 } from './speechText'

// Playbacks still sounding, and requests still waiting for their audio.
const playing = new Set<Playback>()
const waiting = new Set<symbol>()
// Raised by stopSpeaking: audio that arrives for an earlier generation is not played.
let generation = 0

function settle(): void {
  if (playing.size === 0 && waiting.size === 0) ChatStore.setState({ isSpeaking: false })
}

interface VoiceSettings {
  voiceRate?: number
  voicePitch?: number
  voiceVolume?: number
}
function kokoroParams(s: VoiceSettings) {
  const pitch = s.voicePitch || 1
  const volume = s.voiceVolume ?? 1
  return { pitch, volume, speed: (s.voiceRate || 1) / pitch }
}

/**
 * Fetches audio with `fetchAudio` and plays it through the output; resolves when the sound has
 * ended, failed, or was stopped. Audio arriving after a stopSpeaking is not played.
 */
async function fetchAndPlay(fetchAudio: () => Promise<Playback | null>): Promise<void> {
  const request = Symbol('speech request')
  const gen = generation
  waiting.add(request)
  let playback: Playback | null = null
  try {
    if (gen === generation) playback = await fetchAudio()
  } catch {
    // synthesis failures are silent
  } finally {
    waiting.delete(request)
  }
  if (playback && gen !== generation) playback.stop()
  else if (playback) {
    playing.add(playback)
    await playback.ended
    playing.delete(playback)
  }
}

function kokoroAudio(text: string, voiceSid: number, s: VoiceSettings, gen = generation) {
  const { pitch, volume, speed } = kokoroParams(s)
  return async () => {
    const answer = await call('kokoro_speak', { text, voiceSid, speed })
    if (gen !== generation) return null
    return playSamples(decodePcm16(answer.samples), answer.sample_rate, { rate: pitch, gain: volume })
  }
}

/** The cloud clip's file name inside the speech cache. */
const clipName = (path: string) => path.split(/[\\/]/).pop() ?? ''

export async function speak(text: string): Promise<void> {
  const clean = cleanForSpeech(text)
  if (clean === '') return
  const s = SettingsStore.getState()
  let audio: () => Promise<Playback | null>
  if (s.ttsProvider === 'kokoro') {
    audio = kokoroAudio(applyPronunciation(clean, s.pronunciationDictionary ?? {}), s.kokoroVoiceSid, s)
  } else if (
    s.ttsProvider === 'elevenlabs' &&
    cloudKeyConfigured(s.elevenLabsApiKey, KeyStorageStore.getState().speechKeyThisRun) &&
    s.elevenLabsVoiceId
  ) {
    const gen = generation
    audio = async () => {
      // The key stays in the credential store; an empty key tells the back end to use it.
      const path = await call('tts_speak', { text: clean, apiKey: '', voiceId: s.elevenLabsVoiceId })
      const clip = await call('tts_read_clip', { name: clipName(path) })
      if (gen !== generation) return null
      return playClip(decodeBytes(clip), { gain: s.voiceVolume ?? 1 })
    }
  } else return
  ChatStore.setState({ isSpeaking: true })
  await fetchAndPlay(audio)
  settle()
}

export async function speakBrief(reply: string): Promise<void> {
  const brief = briefOf(reply)
  if (!brief) return
  ChatStore.setState({ pendingReadAloud: brief.keep ? reply : null })
  await speak(brief.say)
}

export async function readPendingAloud(): Promise<void> {
  const text = ChatStore.getState().pendingReadAloud
  if (!text) return
  ChatStore.setState({ pendingReadAloud: null })
  await speak(text)
}

export function stopSpeaking(): void {
  generation++
  for (const p of [...playing]) p.stop()
  playing.clear()
  waiting.clear()
  ChatStore.setState({ isSpeaking: false })
}

/**
 * Plays `text` unchanged in a local voice with the current speed, pitch and volume (the
 * settings' test buttons); resolves when it ends. Failures are silent.
 */
export async function playKokoroTest(text: string, voiceSid: number): Promise<void> {
  await fetchAndPlay(kokoroAudio(text, voiceSid, SettingsStore.getState()))
}

// Turning talk mode off ends what is being said.
SettingsStore.subscribe((now, before) => {
  if (before.talkMode && !now.talkMode && (playing.size > 0 || ChatStore.getState().isSpeaking)) stopSpeaking()
})

/** Makes the chat store's spoken replies sound through this module. */
export function installSpokenReplies(): void {
  setSpeechOutput({ speak, speakBrief, readPendingAloud, stopSpeaking })
}
