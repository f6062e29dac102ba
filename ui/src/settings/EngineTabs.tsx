// The "AI Engine" and "Cloud LLM" tabs.
import { useEffect, useRef, useState } from 'react'
import { LocalModelStore } from '../account/localModelStore'
import { ToastStore } from '../frame/toasts'
import { webAddressProblem } from '../integrations/urlChecks'
import { ENGINES, type EngineId } from '../config/settingsDocument'
import { OutlineIcon } from '../frame/widgets/icons'
import { KeyStorageNote } from '../config/KeyStorageNote'
import { SettingsStore } from '../config/settingsStore'
import { CloudProviderStore } from '../config/cloudProviderStore'
import {
  CLOUD_PROVIDERS,
  cloudKeysLine,
  localEngineLine,
  modelSize,
  SERVICE_DATA_LINE,
  providerSaveArgs,
  type CloudProviderSpec,
  type ProviderForm,
} from './settingsRules'
import { cloudProviderOf } from '../chat/chatRules'
import { Card, fieldClass } from '../frame/widgets/controls'
import { LoadError } from '../frame/widgets/LoadView'

const ENGINE_TEXT: Record<EngineId, { icon: string; description: string }> = {
  ollama: { icon: 'cpu', description: '' }, // said by localEngineLine, as the stored keys make it
  claude: { icon: 'terminal', description: 'Anthropic Claude via CLI. Requires `claude` installed.' },
  gemini: { icon: 'terminal', description: 'Google Gemini via CLI. Requires `gemini` installed.' },
  copilot: { icon: 'terminal', description: 'GitHub Copilot via CLI. Requires `copilot` installed.' },
}

/** The provider whose stored key serves cloud messages: null with none, undefined until read. */
function useKeyedProvider(): string | null | undefined {
  useEffect(() => void CloudProviderStore.getState().fetchProviders(), [])
  const providers = CloudProviderStore((s) => s.providers.data)
  return providers ? cloudProviderOf(providers) : undefined
}

export function EngineTab() {
  const keyed = useKeyedProvider()
  const active = SettingsStore((s) => s.activeEngine)
  const engineModels = SettingsStore((s) => s.engineModels)
  const setEngine = SettingsStore((s) => s.setEngine)
  const setEngineModel = SettingsStore((s) => s.setEngineModel)
  const status = LocalModelStore((s) => s.status.data)
  const statusError = LocalModelStore((s) => (s.status.status === 'failed' ? s.status.error : null))
  const setModel = LocalModelStore((s) => s.setModel)
  const engine = ENGINES.find((e) => e.id === active) ?? ENGINES[0]
  const current = engineModels[engine.id] ?? ''

  return (
    <>
      <Card title="Active AI Engine" line="Choose which AI engine powers ORLO chat. The status bar and sidebar reflect your choice.">
        <div className="mt-4 flex flex-col gap-2">
          {ENGINES.map((e) => {
            const on = e.id === active
            return (
              <button
                key={e.id}
                type="button"
                aria-pressed={on}
                onClick={() => void setEngine(e.id)}
                className="flex items-center gap-3 rounded-xl border-2 p-3 text-left"
                style={{ borderColor: on ? '#D4A843' : '#F0F0F0', background: on ? '#FFF7ED' : '#fff' }}
              >
                <span className="flex h-9 w-9 shrink-0 items-center justify-center rounded-lg bg-[#F5F5F5] text-[#666]">
                  <OutlineIcon name={ENGINE_TEXT[e.id].icon} />
                </span>
                <span className="min-w-0 flex-1">
                  <span className="block text-[14px] font-medium text-[#1a1a1a]">{e.name}</span>
                  <span className="block text-[12px] text-[#666]">
                    {e.id === 'ollama' ? localEngineLine(keyed) : ENGINE_TEXT[e.id].description}
                  </span>
                </span>
                {on && <OutlineIcon name="check" className="shrink-0 text-[#7A5C12]" />}
              </button>
            )
          })}
        </div>
        <p className="mt-3 text-[12px] text-[#6B6B6B]" data-testid="service-data-line">
          {SERVICE_DATA_LINE}
        </p>
      </Card>
      <Card title={`${engine.name} — Model`} testId="engine-model-card">
        {engine.id === 'ollama' ? (
          <>
            <p className="mt-1 text-[13px] text-[#666]">Select from locally installed Ollama models.</p>
            {/* With no status read, the failure says so instead of a guess. */}
            {(status || !statusError) && (
              <div className="mt-3 flex items-center gap-2 text-[13px] text-[#444]">
                <span className="h-2 w-2 rounded-full" style={{ background: status?.running ? '#22c55e' : '#ef4444' }} />
                {status?.running ? 'Running' : status?.installed ? 'Installed but not running' : 'Not installed'}
              </div>
            )}
            {statusError && (
              <div className="mt-3">
                <LoadError message={statusError} onRetry={() => void LocalModelStore.getState().fetchStatus()} />
              </div>
            )}
            {status?.running && (
              <div className="mt-3 flex flex-col gap-2">
                {status.models.map((m) => {
                  const on = m.name === current
                  return (
                    <button
                      key={m.name}
                      type="button"
                      aria-pressed={on}
                      onClick={() => {
                        void setEngineModel('ollama', m.name)
                        void setModel(m.name)
                      }}
                      className="flex items-center gap-2 rounded-lg border px-3 py-2 text-left text-[13px]"
                      style={{ borderColor: on ? '#D4A843' : '#E8E8E8' }}
                    >
                      <span className="h-2 w-2 rounded-full" style={{ background: on ? '#D4A843' : '#E5E5E5' }} />
                      <span className="flex-1 text-[#1a1a1a]">{m.name}</span>
                      <span className="text-[#666]">{modelSize(m.size)}</span>
                    </button>
                  )
                })}
              </div>
            )}
          </>
        ) : (
          <>
            <p className="mt-1 text-[13px] text-[#666]">{`Choose which ${engine.name} model to use.`}</p>
            <div className="mt-3 flex flex-col gap-2">
              {engine.models.map((m) => {
                const on = m === current
                return (
                  <button
                    key={m}
                    type="button"
                    aria-pressed={on}
                    onClick={() => void setEngineModel(engine.id, m)}
                    className="flex items-center gap-2 rounded-lg border px-3 py-2 text-left text-[13px] text-[#1a1a1a]"
                    style={{ borderColor: on ? '#D4A843' : '#E8E8E8' }}
                  >
                    <span className="h-2 w-2 rounded-full" style={{ background: on ? '#D4A843' : '#E5E5E5' }} />
                    {m}
                  </button>
                )
              })}
            </div>
            <div className="mt-4 text-[12px] font-medium text-[#444]">Custom model ID</div>
            <input
              aria-label="Custom model ID"
              className={fieldClass + ' mt-1.5 font-mono'}
              placeholder="Enter model ID..."
              value={current}
              onChange={(e) => void setEngineModel(engine.id, e.target.value)}
            />
          </>
        )}
      </Card>
    </>
  )
}

function ProviderBlock({ spec }: { spec: CloudProviderSpec }) {
  // No entry until the user types, and none again once it is saved: a save then sends nothing.
  // A save sends the key only when its field was edited (emptied, it removes the stored key), so
  // a change of the model alone keeps the key. Fields not typed in show what is stored.
  const [form, setForm] = useState<Partial<ProviderForm>>({})
  const [typed, setTyped] = useState(false)
  const [state, setState] = useState<'idle' | 'saving' | 'saved'>('idle')
  const [removed, setRemoved] = useState(false) // the last save removed the stored key
  const [problem, setProblem] = useState<string | null>(null)
  const [note, setNote] = useState<string | null>(null)
  const timer = useRef<ReturnType<typeof setTimeout> | null>(null)
  useEffect(() => () => {
    if (timer.current) clearTimeout(timer.current)
  }, [])
  const stored = CloudProviderStore((s) => s.providers.data?.find((p) => p.id === spec.id))
  const keyStored = stored?.configured === true
  // Until the list is read, an empty key field may stand for a stored key that a save would remove.
  const keyKnown = stored !== undefined
  const shown: ProviderForm = {
    apiKey: form.apiKey ?? '',
    model: form.model ?? (stored?.model || spec.model),
    baseUrl: form.baseUrl ?? spec.baseUrl,
  }
  const keyEdited = form.apiKey !== undefined
  // What a press of the button would do to the stored key.
  const removesKey = typed && keyEdited && keyStored && shown.apiKey === ''
  const edit = (fields: Partial<ProviderForm>) => {
    setForm({ ...form, ...fields })
    setTyped(true)
    setProblem(null)
    setNote(null)
    // "Saved!" speaks of the last save, not of the fields typed since.
    if (state === 'saved') {
      if (timer.current) clearTimeout(timer.current)
      setState('idle')
    }
  }

  const save = async () => {
    // Nothing typed since the last save: nothing is sent, and the card says so.
    if (!typed)
      return setNote(keyStored ? 'Nothing changed: the stored key is kept. Type a new key to replace it.' : 'Nothing to save: type an API key first.')
    if (!keyKnown && keyEdited && shown.apiKey === '')
      return setProblem('Enter the API key to save: whether one is stored could not be read')
    const args = providerSaveArgs(spec, shown, keyEdited)
    if (args.baseUrl) {
      const p = webAddressProblem(args.baseUrl)
      if (p) return setProblem(p)
    }
    setState('saving')
    try {
      await SettingsStore.getState().saveCloudProvider(args)
      // The key typed is not kept in the page once it is stored, and the next save keeps it.
      setForm((f) => ({ model: f.model, baseUrl: f.baseUrl }))
      setTyped(false)
      setRemoved(removesKey)
      setState('saved')
      timer.current = setTimeout(() => setState('idle'), 2000)
    } catch {
      setState('idle')
      ToastStore.getState().addToast({ message: 'Failed to save API key — please try again', type: 'error' })
    }
  }

  return (
    <div className="rounded-xl border border-[#F0F0F0] p-4" data-testid={`provider-${spec.id}`}>
      <div className="text-[14px] font-medium text-[#1a1a1a]">{spec.label}</div>
      <div className="mt-3 grid grid-cols-1 gap-2 sm:grid-cols-2">
        <input
          type="password"
          autoComplete="off"
          aria-label={`${spec.label} API key`}
          className={fieldClass + ' font-mono'}
          placeholder={keyStored ? 'Key stored — empty removes it' : spec.keyPlaceholder}
          value={shown.apiKey}
          onChange={(e) => edit({ apiKey: e.target.value })}
        />
        <input
          aria-label={`${spec.label} model`}
          className={fieldClass + ' font-mono'}
          placeholder={spec.model || 'Model'}
          value={shown.model}
          onChange={(e) => edit({ model: e.target.value })}
        />
        {spec.id === 'custom' && (
          <input
            aria-label={`${spec.label} base URL`}
            className={fieldClass + ' font-mono sm:col-span-2'}
            placeholder="https://api.example.com/v1/chat/completions"
            value={shown.baseUrl}
            onChange={(e) => edit({ baseUrl: e.target.value })}
          />
        )}
      </div>
      {problem && <div className="mt-2 text-[12px] text-[#B91C1C]">{problem}</div>}
      {note && (
        <div className="mt-2 text-[12px] text-[#6B6B6B]" role="status" data-testid="save-note">
          {note}
        </div>
      )}
      <div className="mt-3 flex justify-end">
        <button
          type="button"
          disabled={state === 'saving'}
          onClick={() => void save()}
          className="rounded-lg px-4 py-1.5 text-[13px] font-medium text-[#1a1a1a] disabled:opacity-60"
          style={{ background: state === 'saved' ? '#16A34A' : '#D4A843' }}
        >
          {state === 'saving' ? 'Saving...' : state === 'saved' ? (removed ? 'Saved, key removed' : 'Saved!') : removesKey ? 'Save and remove key' : 'Save'}
        </button>
      </div>
    </div>
  )
}

export function CloudTab() {
  // Which providers hold a key, and their saved models, as the fields start from them.
  const keyed = useKeyedProvider()
  const providers = CloudProviderStore((s) => s.providers)
  return (
    <Card title="Cloud LLM API Keys" line={cloudKeysLine(keyed)}>
      <KeyStorageNote className="mt-3" />
      {providers.status === 'failed' && (
        <div className="mt-3">
          <LoadError message={providers.error} onRetry={() => void CloudProviderStore.getState().fetchProviders()} />
        </div>
      )}
      <div className="mt-4 flex flex-col gap-3">
        {CLOUD_PROVIDERS.map((p) => (
          <ProviderBlock key={p.id} spec={p} />
        ))}
      </div>
    </Card>
  )
}
