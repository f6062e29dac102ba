// The voice profile (samples and voiceprint for speaker checks and cloning) and the speech
// output (local voice with its dictionary, or the cloud service) of the settings page.
import { useEffect, useRef, useState } from 'react'
import { errorText } from '../frame/bridge'
import { useListen } from '../frame/useListen'
import { KeyStorageNote, useKeysPersist } from '../config/KeyStorageNote'
import { KeyStorageStore } from '../config/keyStorageStore'
import { SettingsStore } from '../config/settingsStore'
import { cloudKeyConfigured, setCloudKey } from './cloudKey'
import { playKokoroTest } from './spokenReplies'
import { VoiceProfileStore } from './voiceProfileStore'

export const SAMPLE_PHRASES = [
  'The quick brown fox jumps over the lazy dog near the riverbank.',
  'She sells seashells by the seashore every Saturday morning.',
  'How much wood would a woodchuck chuck if a woodchuck could chuck wood?',
]
export const TEST_SENTENCE = 'Hello, I am ORLO. How can I help you today?'
const MAX_SAMPLES = SAMPLE_PHRASES.length
const RECORD_SECONDS = 5


const label = 'text-[12px] font-medium text-[#555]'
const darkButton =
  'rounded-lg bg-[#1a1a1a] px-3 py-1.5 text-[12px] font-medium text-white disabled:cursor-not-allowed disabled:opacity-50'
const lightButton =
  'rounded-lg border border-[#E8E8E8] bg-white px-3 py-1.5 text-[12px] text-[#1a1a1a] hover:bg-[#F5F5F5] disabled:cursor-not-allowed disabled:opacity-50'

function ErrorLine({ text }: { text: string }) {
  return text ? (
    <p role="alert" className="mt-2 text-[12px] text-[#B91C1C]">
      {text}
    </p>
  ) : null
}

function Slider(props: { label: string; min: number; max: number; step: number; value: number; onChange: (v: number) => void }) {
  return (
    <label className="flex flex-col gap-1">
      <span className={label}>{props.label}</span>
      <input
        type="range"
        className="accent-[#D4A843]"
        min={props.min}
        max={props.max}
        step={props.step}
        value={props.value}
        onChange={(e) => props.onChange(Number(e.target.value))}
      />
    </label>
  )
}

export function VoiceProfileSection() {
  const enrolled = SettingsStore((s) => s.voiceProfileEnrolled)
  const sampleRead = VoiceProfileStore((v) => v.samples)
  const samples = sampleRead.data ?? []
  const [recording, setRecording] = useState(false)
  const [countdown, setCountdown] = useState(0)
  const [status, setStatus] = useState<'idle' | 'recording' | 'creating' | 'done' | 'error'>('idle')
  const [error, setError] = useState('')
  const [playingId, setPlayingId] = useState<string | null>(null)
  const ticker = useRef<ReturnType<typeof setInterval> | null>(null)

  const stopCountdown = () => {
    if (ticker.current) clearInterval(ticker.current)
    ticker.current = null
  }
  const profile = VoiceProfileStore.getState
  const load = () => profile().loadSamples()
  useEffect(() => {
    void load()
    return stopCountdown
  }, [])

  useListen('voice-profile-event', ({ payload }) => {
    const type = payload?.type
    const text = payload?.text ?? ''
    if (type === 'status' && text === 'recording') setRecording(true)
    else if (type === 'status' && text === 'recording_done') {
      setRecording(false)
      setStatus('idle')
      void load()
    } else if (type === 'status' && text === 'voiceprint_created') {
      setStatus('done')
      void SettingsStore.getState().setVoiceProfileEnrolled(true)
    } else if (type === 'error') {
      setStatus('error')
      setError(text || 'Unknown error')
      setRecording(false)
    }
  })

  const record = async () => {
    setError('')
    setStatus('recording')
    setCountdown(RECORD_SECONDS)
    stopCountdown()
    ticker.current = setInterval(() => setCountdown((c) => Math.max(0, c - 1)), 1000)
    try {
      await profile().record(RECORD_SECONDS)
    } catch (e) {
      setStatus('error')
      setError(errorText(e))
      stopCountdown()
    }
  }
  const create = async () => {
    setStatus('creating')
    setError('')
    try {
      await profile().createVoiceprint()
    } catch (e) {
      setStatus('error')
      setError(errorText(e))
    }
  }
  const play = async (id: string) => {
    setPlayingId(id)
    try {
      await profile().play(id)
    } catch (e) {
      setError(`Playback failed: ${errorText(e)}`)
    } finally {
      setPlayingId(null)
    }
  }
  const remove = async (id: string) => {
    try {
      await profile().remove(id)
    } catch (e) {
      setError(`Failed to delete sample: ${errorText(e)}`)
    }
  }
  const reset = async () => {
    try {
      await profile().clear()
      await SettingsStore.getState().setVoiceProfileEnrolled(false)
      setStatus('idle')
    } catch (e) {
      setError(`Failed to clear profile: ${errorText(e)}`)
    }
  }

  return (
    <section data-testid="voice-profile" className="flex flex-col gap-3">
      <div className="flex items-start justify-between gap-3">
        <div>
          <h4 className="text-[13px] font-semibold text-[#1a1a1a]">Voice Profile</h4>
          <p className="text-[12px] text-[#666]">
            {enrolled
              ? 'ORLO is trained to recognize your voice and will ignore other speakers'
              : 'Record samples so ORLO only listens to you'}
          </p>
        </div>
        {enrolled && (
          <span className="flex items-center gap-1.5 text-[12px] font-medium text-[#15803d]">
            <span className="h-2 w-2 rounded-full bg-[#16A34A]" />
            Enrolled
          </span>
        )}
      </div>

      {enrolled ? (
        <p className="text-[12px] text-[#555]">
          {samples.length} samples recorded{' '}
          <button type="button" onClick={() => void reset()} className="ml-2 text-[#B91C1C] underline">
            Reset Profile
          </button>
        </p>
      ) : (
        <>
          <div className="rounded-xl border border-[#EFEFEF] bg-[#FAFAFA] p-4">
            <p className="mb-2 text-[12px] text-[#555]">Read each phrase aloud in a quiet room. Record at least 2 samples.</p>
            <ol className="flex flex-col gap-2">
              {SAMPLE_PHRASES.map((phrase, i) => {
                const done = samples.length > i
                return (
                  <li key={phrase} className="flex items-start gap-2 text-[12px] italic text-[#444]">
                    <span
                      data-done={done}
                      className="mt-0.5 flex h-4 w-4 shrink-0 items-center justify-center rounded-full border text-[9px] not-italic text-white"
                      style={done ? { background: '#16A34A', borderColor: '#16A34A' } : { borderColor: '#ccc' }}
                    >
                      {done ? '✓' : ''}
                    </span>
                    "{phrase}"
                  </li>
                )
              })}
            </ol>
          </div>
          <div className="flex flex-wrap gap-2">
            <button
              type="button"
              className={darkButton}
              disabled={recording || samples.length >= MAX_SAMPLES}
              onClick={() => void record()}
            >
              {recording ? `Recording... ${countdown}s` : `Record Sample ${samples.length + 1}`}
            </button>
            {samples.length >= 2 && (
              <button type="button" className={lightButton} disabled={status === 'creating'} onClick={() => void create()}>
                {status === 'creating' ? 'Creating...' : 'Create Voice Profile'}
              </button>
            )}
          </div>
          {samples.length > 0 && (
            <ul className="flex flex-col gap-1.5">
              {samples.map((s) => (
                <li key={s.id} className="flex items-center justify-between gap-2 rounded-lg border border-[#EFEFEF] bg-white px-3 py-1.5">
                  <span className="truncate text-[12px] text-[#444]">{s.filename}</span>
                  <span className="flex shrink-0 gap-2">
                    <button type="button" className={lightButton} disabled={playingId !== null} onClick={() => void play(s.id)}>
                      {playingId === s.id ? 'Playing...' : 'Play'}
                    </button>
                    <button type="button" className={lightButton} onClick={() => void remove(s.id)}>
                      Delete
                    </button>
                  </span>
                </li>
              ))}
            </ul>
          )}
        </>
      )}
      {sampleRead.status === 'failed' && <ErrorLine text={sampleRead.error} />}
      <ErrorLine text={error} />
    </section>
  )
}

const GROUPS: Array<[string, string, string]> = [
  ['American Female', 'American', 'Female'],
  ['American Male', 'American', 'Male'],
  ['British Female', 'British', 'Female'],
  ['British Male', 'British', 'Male'],
]

export function SpeechOutputSection() {
  const s = SettingsStore()
  const voiceRead = VoiceProfileStore((v) => v.voices)
  const voices = voiceRead.data ?? []
  const [testing, setTesting] = useState(false)
  const [listeningTo, setListeningTo] = useState<string | null>(null)
  const [cloning, setCloning] = useState<'idle' | 'cloning' | 'done' | 'error'>('idle')
  const [error, setError] = useState('')
  const [word, setWord] = useState('')
  const [spoken, setSpoken] = useState('')
  const [keyText, setKeyText] = useState('')
  const persist = useKeysPersist()
  const speechKeyThisRun = KeyStorageStore((k) => k.speechKeyThisRun)

  useEffect(() => {
    void VoiceProfileStore.getState().loadVoices()
  }, [])

  const test = async (sid = s.kokoroVoiceSid) => {
    setTesting(true)
    await playKokoroTest(TEST_SENTENCE, sid)
    setTesting(false)
  }
  const listen = async (text: string) => {
    setListeningTo(text)
    await playKokoroTest(text, SettingsStore.getState().kokoroVoiceSid)
    setListeningTo(null)
  }
  const saveKey = async () => {
    if (keyText.trim() === '') return
    setError('')
    try {
      await setCloudKey(keyText)
      setKeyText('')
    } catch (e) {
      setError(errorText(e))
    }
  }
  const removeKey = async () => {
    setError('')
    try {
      await setCloudKey('')
    } catch (e) {
      setError(errorText(e))
    }
  }
  const clone = async () => {
    setCloning('cloning')
    setError('')
    try {
      await SettingsStore.getState().setElevenLabsVoiceId(await VoiceProfileStore.getState().cloneVoice())
      setCloning('done')
    } catch (e) {
      setCloning('error')
      setError(errorText(e))
    }
  }
  const add = () => {
    const w = word.trim()
    const p = spoken.trim()
    if (w === '' || p === '') return
    void SettingsStore.getState().setPronunciationEntry(w, p)
    setWord('')
    setSpoken('')
  }

  const entries = Object.entries(s.pronunciationDictionary ?? {})
  const keyConfigured = cloudKeyConfigured(s.elevenLabsApiKey, speechKeyThisRun)
  const rate = s.voiceRate || 1
  const pitch = s.voicePitch || 1
  const volume = s.voiceVolume ?? 1

  return (
    <section data-testid="speech-output" className="flex flex-col gap-3">
      <div>
        <h4 className="text-[13px] font-semibold text-[#1a1a1a]">TTS Provider</h4>
        <p className="text-[12px] text-[#666]">Choose how ORLO speaks — local Kokoro voice or ElevenLabs</p>
      </div>
      <div className="flex gap-2">
        {(
          [
            ['kokoro', 'Kokoro (Local)'],
            ['elevenlabs', 'ElevenLabs'],
          ] as const
        ).map(([id, name]) => (
          <button
            key={id}
            type="button"
            aria-pressed={s.ttsProvider === id}
            onClick={() => void SettingsStore.getState().setTtsProvider(id)}
            className={`rounded-lg border px-3 py-1.5 text-[12px] font-medium ${
              s.ttsProvider === id ? 'border-[#1a1a1a] bg-[#1a1a1a] text-white' : 'border-[#E8E8E8] bg-white text-[#555]'
            }`}
          >
            {name}
          </button>
        ))}
      </div>

      {s.ttsProvider === 'kokoro' && (
        <>
          <label className="flex flex-col gap-1">
            <span className={label}>Voice</span>
            <select
              value={s.kokoroVoiceSid}
              onChange={(e) => {
                const sid = Number(e.target.value)
                void SettingsStore.getState().setKokoroVoiceSid(sid)
                void test(sid)
              }}
              className="max-w-[320px] rounded-lg border border-[#E8E8E8] bg-white px-2 py-1.5 text-[12px]"
            >
              {voices.length === 0 ? (
                <option value={3}>{voiceRead.status === 'failed' ? 'Heart' : 'Heart (loading...)'}</option>
              ) : (
                GROUPS.map(([title, accent, gender]) => (
                  <optgroup key={title} label={title}>
                    {voices
                      .filter((v) => v.accent === accent && v.gender === gender)
                      .map((v) => (
                        <option key={v.sid} value={v.sid}>
                          {v.name}
                        </option>
                      ))}
                  </optgroup>
                ))
              )}
            </select>
          </label>
          {voiceRead.status === 'failed' && <ErrorLine text={voiceRead.error} />}
          <div className="flex flex-wrap items-end gap-4">
            <Slider label={`Speed: ${rate.toFixed(1)}x`} min={0.5} max={2} step={0.1} value={rate} onChange={(v) => void SettingsStore.getState().setVoiceRate(v)} />
            <button type="button" className={darkButton} disabled={testing} onClick={() => void test()}>
              {testing ? 'Playing...' : 'Test'}
            </button>
          </div>
          <div className="flex flex-wrap gap-4">
            <Slider label={`Pitch: ${pitch.toFixed(1)}x`} min={0.7} max={1.4} step={0.05} value={pitch} onChange={(v) => void SettingsStore.getState().setVoicePitch(v)} />
            <Slider label={`Volume: ${Math.round(volume * 100)}%`} min={0.3} max={1.5} step={0.05} value={volume} onChange={(v) => void SettingsStore.getState().setVoiceVolume(v)} />
          </div>
          <p className="text-[11px] text-[#666]">Local AI voice — runs on-device, no data sent externally</p>

          <div className="rounded-xl border border-[#EFEFEF] bg-[#FAFAFA] p-4">
            <div className="flex items-baseline justify-between gap-2">
              <div>
                <h5 className="text-[12px] font-semibold text-[#1a1a1a]">Pronunciation Dictionary</h5>
                <p className="text-[11px] text-[#666]">Teach ORLO how to pronounce specific words</p>
              </div>
              <span className="text-[11px] text-[#666]">
                {entries.length}
                {entries.length === 1 ? ' entry' : ' entries'}
              </span>
            </div>
            {entries.length > 0 && (
              <ul className="mt-2 flex flex-col gap-1">
                {entries.map(([w, p]) => (
                  <li key={w} className="flex items-center gap-2 text-[12px]">
                    <span className="text-[#1a1a1a]">{w}</span>
                    <span className="text-[#6B6B6B]">→</span>
                    <span className="italic text-[#7A5C12]">{p}</span>
                    <button
                      type="button"
                      title="Listen to pronunciation"
                      disabled={listeningTo !== null}
                      onClick={() => void listen(p)}
                      className="ml-auto text-[#666] disabled:opacity-40"
                    >
                      ▶
                    </button>
                    <button
                      type="button"
                      title="Remove"
                      onClick={() => void SettingsStore.getState().removePronunciationEntry(w)}
                      className="text-[#6B6B6B] hover:text-[#B91C1C]"
                    >
                      ×
                    </button>
                  </li>
                ))}
              </ul>
            )}
            <div className="mt-3 flex flex-wrap items-end gap-2">
              <label className="flex flex-col gap-1">
                <span className={label}>Word</span>
                <input
                  value={word}
                  onChange={(e) => setWord(e.target.value)}
                  placeholder="e.g. Vantel"
                  className="w-[140px] rounded-lg border border-[#E8E8E8] bg-white px-2 py-1.5 text-[12px]"
                />
              </label>
              <label className="flex flex-col gap-1">
                <span className={label}>Pronounce as</span>
                <input
                  value={spoken}
                  onChange={(e) => setSpoken(e.target.value)}
                  placeholder="e.g. van-tell"
                  className="w-[140px] rounded-lg border border-[#E8E8E8] bg-white px-2 py-1.5 text-[12px]"
                />
              </label>
              <button
                type="button"
                className={lightButton}
                disabled={listeningTo !== null || spoken.trim() === ''}
                onClick={() => void listen(spoken.trim())}
              >
                {listeningTo !== null && listeningTo === spoken.trim() ? 'Playing...' : 'Test'}
              </button>
              <button type="button" className={darkButton} onClick={add}>
                Add
              </button>
            </div>
          </div>
        </>
      )}

      {s.ttsProvider === 'elevenlabs' && (
        <>
          <label className="flex flex-col gap-1">
            <span className={label}>API Key</span>
            <input
              type="password"
              value={keyText}
              onChange={(e) => setKeyText(e.target.value)}
              onBlur={() => void saveKey()}
              onKeyDown={(e) => {
                if (e.key === 'Enter') void saveKey()
              }}
              placeholder="sk_..."
              autoComplete="off"
              className="max-w-[320px] rounded-lg border border-[#E8E8E8] bg-white px-2 py-1.5 text-[12px]"
            />
          </label>
          <KeyStorageNote className="max-w-[480px]" />
          {keyConfigured && (
            <p className="text-[11px] text-[#666]">
              {persist === true
                ? "A key is saved in the system's credential store."
                : persist === false
                  ? 'A key is set until ORLO Desktop closes.'
                  : 'A key is set.'}{' '}
              <button type="button" onClick={() => void removeKey()} className="text-[#B91C1C] underline">
                Remove
              </button>
            </p>
          )}
          {keyConfigured && (
            <label className="flex flex-col gap-1">
              <span className={label}>Voice ID</span>
              <input
                value={s.elevenLabsVoiceId}
                onChange={(e) => void SettingsStore.getState().setElevenLabsVoiceId(e.target.value)}
                placeholder="Enter voice ID or clone your voice below"
                className="max-w-[320px] rounded-lg border border-[#E8E8E8] bg-white px-2 py-1.5 text-[12px]"
              />
            </label>
          )}
          {keyConfigured && s.voiceProfileEnrolled && (
            <div className="flex flex-col gap-1">
              <button
                type="button"
                disabled={cloning === 'cloning'}
                onClick={() => void clone()}
                className={`w-fit rounded-lg px-3 py-1.5 text-[12px] font-medium text-white disabled:opacity-50 ${
                  cloning === 'done' ? 'bg-[#16A34A]' : 'bg-[#1a1a1a]'
                }`}
              >
                {cloning === 'cloning' ? 'Cloning...' : cloning === 'done' ? 'Voice Cloned' : 'Clone My Voice'}
              </button>
              <p className="text-[11px] text-[#666]">Uploads your voice samples to ElevenLabs to create a custom voice</p>
            </div>
          )}
          {keyConfigured && !s.voiceProfileEnrolled && (
            <p className="text-[11px] text-[#666]">Record voice samples above first, then you can clone your voice</p>
          )}
        </>
      )}
      <ErrorLine text={error} />
    </section>
  )
}

/** Both sections, or one of them when the page puts something between them. */
export function VoiceSettingsSection({ part }: { part?: 'profile' | 'output' } = {}) {
  return (
    <div className="flex flex-col gap-6">
      {part !== 'output' && <VoiceProfileSection />}
      {part !== 'profile' && <SpeechOutputSection />}
    </div>
  )
}
