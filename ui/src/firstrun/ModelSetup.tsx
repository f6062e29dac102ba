// Downloads the speech and voice models and sets up the local model server, side by side,
// then hands back to the gate. After an error the user may retry or skip, never locked out.
import { useCallback, useEffect, useRef, useState } from 'react'
import { listen, type Unlisten } from '../frame/bridge'
import type { ModelStatus } from '../frame/commands'
import { logos } from '../frame/logos'
import { DarkCard, DarkScreen } from './DarkScreen'
import { showListenFailure } from '../frame/useListen'
import { SetupStore } from './setupStore'
import { ErrorText } from '../frame/widgets/ErrorText'

const KNOWN = [
  { id: 'kokoro-tts', label: 'Kokoro TTS', description: 'Voice Synthesis' },
  { id: 'whisper-stt', label: 'Whisper', description: 'Speech Recognition' },
  { id: 'stt', label: 'STT Engine', description: 'Speech Processing' },
  { id: 'speaker-embedding', label: 'Speaker ID', description: 'Voice Identification' },
]

interface Progress {
  model_id: string
  model_name: string
  downloaded_bytes: number
  total_bytes: number
  overall_progress: number
  status: string
}

type LocalRow = 'pending' | 'active' | 'done' | 'error'

/** The rows: known models in table order, then the others in their own order. */
export function modelRows(list: ModelStatus[]): { id: string; label: string; description?: string }[] {
  const known = KNOWN.filter((k) => list.some((m) => m.id === k.id))
  const others = list.filter((m) => !KNOWN.some((k) => k.id === m.id)).map((m) => ({ id: m.id, label: m.name }))
  return [...known, ...others]
}

export function ModelSetup({ onComplete }: { onComplete: () => void }) {
  const [models, setModels] = useState<ModelStatus[]>([])
  const [ready, setReady] = useState<Set<string>>(new Set())
  const [progress, setProgress] = useState<Progress | null>(null)
  const [localRow, setLocalRow] = useState<LocalRow>('pending')
  const [localLabel, setLocalLabel] = useState('Pending')
  const [setupError, setSetupError] = useState<string | null>(null)
  const [done, setDone] = useState(false)
  const finished = useRef({ models: false, local: false })
  const complete = useRef(onComplete)
  complete.current = onComplete

  const checkFinish = useCallback(() => {
    if (finished.current.models && finished.current.local) setDone(true)
  }, [])

  useEffect(() => {
    if (!done) return
    const t = setTimeout(() => complete.current(), 1000)
    return () => clearTimeout(t)
  }, [done])

  const attempt = useRef(0)
  const start = useCallback(async () => {
    const mine = ++attempt.current
    setSetupError(null)
    try {
      const { models: modelList, local: status } = await SetupStore.getState().readState()
      if (mine !== attempt.current) return
      setModels(modelList)
      setReady(new Set(modelList.filter((m) => m.ready).map((m) => m.id)))
      const allReady = modelList.every((m) => m.ready)
      const localReady =
        status?.installed === true && status.running === true && (status.models ?? []).some((m) => m.name.startsWith('qwen3'))
      if (allReady && localReady) {
        complete.current()
        return
      }
      if (localReady) {
        setLocalRow('done')
        setLocalLabel('Ready')
        finished.current.local = true
      }
      if (allReady) finished.current.models = true
      const local = localReady
        ? Promise.resolve()
        : SetupStore.getState().setUpLocalModel().catch((e) => {
            console.error('Ollama setup error:', e)
            setLocalRow('error')
            setLocalLabel(typeof e === 'string' ? e : 'Setup failed — install Ollama manually')
            finished.current.local = true
            checkFinish()
          })
      await Promise.all([allReady ? Promise.resolve() : SetupStore.getState().downloadModels(), local])
    } catch (e) {
      console.error('Setup error:', e)
      if (mine === attempt.current) setSetupError(typeof e === 'string' ? e : 'Failed to start setup. Please restart ORLO.')
    }
  }, [checkFinish])

  // Both listeners are in place before any command is called, so no progress is missed.
  const started = useRef(false)
  useEffect(() => {
    let gone = false
    const releases: Unlisten[] = []
    // Releases are best-effort clean-up: a handler left behind ignores what it hears once gone.
    const keep = (u: Unlisten) => (gone ? void u().catch(() => {}) : void releases.push(u))
    Promise.all([
      listen('model-download-progress', ({ payload }) => {
        if (gone) return
        setProgress(payload)
        if (payload.status === 'complete') {
          setReady((r) => new Set(r).add(payload.model_id))
          if (payload.overall_progress >= 1) {
            finished.current.models = true
            checkFinish()
          }
        }
      }).then(keep),
      listen('ollama-setup-progress', ({ payload }) => {
        if (gone) return
        setLocalLabel(payload.label)
        if (payload.step === 'complete') {
          setLocalRow('done')
          finished.current.local = true
          checkFinish()
        } else setLocalRow('active')
      }).then(keep),
    ])
      .catch((e) => showListenFailure('Set-up progress', e))
      .finally(() => {
        if (gone || started.current) return
        started.current = true
        void start()
      })
    return () => {
      gone = true
      // Best-effort: a registration that cannot be released ends with the page anyway.
      for (const u of releases.splice(0)) u().catch(() => {})
    }
  }, [checkFinish, start])

  const p = Math.min(100, (progress?.overall_progress ?? 0) * 100)
  const rows = modelRows(models)
  return (
    <DarkScreen>
      <DarkCard>
        <div className="flex flex-col items-center text-center">
          <img
            src={logos.symbolLight}
            alt="ORLO"
            className="h-16 w-auto"
            style={done ? { filter: 'drop-shadow(0 0 16px rgba(200,169,81,0.6))' } : undefined}
          />
          <h1 className="mt-5 text-[22px] text-white">{done ? 'Ready to go' : 'Setting up ORLO Desktop…'}</h1>
          <p className="mt-2 text-[14px] text-white/65">
            {done ? 'All models downloaded. Launching…' : 'Downloading AI models for voice and speech…'}
          </p>
        </div>
        {setupError ? (
          <div className="mt-6 flex flex-col gap-3">
            <div
              role="alert"
              className="rounded-xl border p-3 text-[13px] text-[#FCA5A5]"
              style={{ borderColor: 'rgba(220,38,38,0.3)', background: 'rgba(220,38,38,0.1)' }}
            >
              <ErrorText text={setupError} />
            </div>
            <div className="flex gap-2">
              <button
                type="button"
                onClick={() => void start()}
                className="flex-1 rounded-[10px] px-6 py-3 text-[14px] font-semibold text-[#1a1a2e]"
                style={{ background: 'linear-gradient(135deg, #C8A951, #B8963E)' }}
              >
                Retry
              </button>
              <button
                type="button"
                onClick={() => complete.current()}
                className="whitespace-nowrap rounded-[10px] border border-white/10 px-6 py-3 text-[14px] text-white/65"
              >
                Skip for now
              </button>
            </div>
          </div>
        ) : (
          <div className="mt-6">
            <div className="h-1.5 overflow-hidden rounded-full bg-white/[0.08]">
              <div
                className="h-full rounded-full transition-[width] duration-500"
                style={{
                  width: `${p}%`,
                  background: done ? 'linear-gradient(90deg,#22C55E,#16A34A)' : 'linear-gradient(90deg,#C8A951,#E0C068)',
                }}
              />
            </div>
            <div className="mt-2 flex justify-between text-[12px]">
              <span className="text-white/60">{done ? 'Complete' : (progress?.model_name ?? 'Preparing...')}</span>
              <span className="tabular-nums text-[#C8A951]">{Math.round(p)}%</span>
            </div>
            {!done && (progress?.total_bytes ?? 0) > 0 && (
              <div className="text-right text-[11px] text-white/60">
                {Math.round(progress!.downloaded_bytes / 1048576)} MB / {Math.round(progress!.total_bytes / 1048576)} MB
              </div>
            )}
            <div className="mt-4 rounded-[14px] bg-white/[0.03] p-2">
              {rows.map((r) => {
                const isReady = ready.has(r.id)
                const current = !isReady && progress?.model_id === r.id
                return (
                  <Row
                    key={r.id}
                    label={r.label}
                    description={r.description}
                    state={isReady ? 'done' : current ? 'active' : 'pending'}
                    activeText="Downloading…"
                  />
                )
              })}
              <Row
                label="Ollama + qwen3:8b"
                description={localRow === 'done' ? 'Local AI Engine' : localRow === 'pending' ? undefined : localLabel}
                state={localRow}
                activeText="Setting up…"
              />
            </div>
          </div>
        )}
        <p className="mt-6 text-center text-[12px] text-white/60">
          {done ? 'Models are stored locally for fast, private processing.' : 'This only happens once. Models are stored locally for offline use.'}
        </p>
      </DarkCard>
    </DarkScreen>
  )
}

function Row(props: { label: string; description?: string; state: LocalRow; activeText: string }) {
  const { state } = props
  const status =
    state === 'done'
      ? { text: 'Ready', color: '#22C55E', mark: '✓' }
      : state === 'active'
        ? { text: props.activeText, color: '#E0C068', mark: '' }
        : state === 'error'
          ? { text: 'Manual setup needed', color: '#FCA5A5', mark: '!' }
          : { text: 'Pending', color: 'rgba(255,255,255,0.6)', mark: '·' }
  return (
    <div
      className="flex items-center gap-3 rounded-lg px-3 py-2"
      data-state={state}
      style={state === 'active' ? { background: 'rgba(200,169,81,0.06)' } : undefined}
    >
      <span
        className={`flex h-[22px] w-[22px] items-center justify-center rounded-full text-[12px] ${
          state === 'active' ? 'animate-spin border-2 border-[#C8A951] border-t-transparent' : ''
        }`}
        style={{ color: status.color }}
      >
        {status.mark}
      </span>
      <div className="min-w-0 flex-1">
        <div className={`text-[13px] ${state === 'active' ? 'font-bold text-white' : 'text-white/80'}`}>{props.label}</div>
        {props.description && (
          <div className="break-words text-[11px]" style={{ color: state === 'error' ? '#FCA5A5' : 'rgba(255,255,255,0.65)' }}>
            <ErrorText text={props.description} />
          </div>
        )}
      </div>
      <span className="text-[11px]" style={{ color: status.color }}>
        {status.text}
      </span>
    </div>
  )
}
