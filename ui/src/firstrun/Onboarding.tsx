// Four steps that greet a new user: the assistant, an optional cloud key, voice control, done.
import { MOD_KEY } from '../frame/keys'
import { useState, type ReactNode } from 'react'
import { OPENAI_CHAT_ENDPOINT, PRODUCT_TITLE } from '../frame/buildSettings'
import { logos } from '../frame/logos'
import { ToastStore } from '../frame/toasts'
import { SettingsStore } from '../config/settingsStore'
import { KeyStorageNote } from '../config/KeyStorageNote'
import { DarkCard, DarkScreen } from './DarkScreen'

const STEPS = ['welcome', 'llm', 'voice', 'ready'] as const
type Step = (typeof STEPS)[number]
const WAKE = '"Hey ORLO"'

const primary =
  'w-full rounded-[10px] px-6 py-3 text-[14px] font-semibold text-[#1a1a2e] disabled:opacity-60'
const primaryStyle = { background: 'linear-gradient(135deg, #C8A951, #B8963E)' }

function Primary(props: { children: ReactNode; onClick: () => void; disabled?: boolean }) {
  return (
    <button type="button" className={primary} style={primaryStyle} onClick={props.onClick} disabled={props.disabled}>
      {props.children}
    </button>
  )
}

const FEATURES = [
  ['Voice commands', `Say ${WAKE} to ask questions, get insights, or take actions hands-free`],
  ['Real business data', 'Your metrics, alerts, and reports are always available — no searching required'],
  ['System automation', 'Open apps, draft emails, create documents, set reminders — ORLO does it for you'],
  ['Skill packs', 'Extend ORLO with specialized knowledge for your workflow'],
]

export function Onboarding({ onComplete }: { onComplete: () => void }) {
  const [step, setStep] = useState<Step>('welcome')
  const [provider, setProvider] = useState<'anthropic' | 'openai'>('anthropic')
  const [key, setKey] = useState('')
  const [saving, setSaving] = useState(false)
  const next = () => setStep((s) => STEPS[Math.min(STEPS.indexOf(s) + 1, STEPS.length - 1)])

  const saveKey = async () => {
    const apiKey = key.trim()
    if (apiKey === '') return next()
    setSaving(true)
    try {
      await SettingsStore.getState().saveCloudProvider({
        providerId: provider,
        apiKey,
        model: provider === 'anthropic' ? 'claude-sonnet-4-20250514' : 'gpt-4.1',
        baseUrl: provider === 'anthropic' ? '' : OPENAI_CHAT_ENDPOINT,
      })
      // Only the local engine's routing sends messages to a cloud key; a command-line engine would not use it, so
      // the engine becomes the local one whatever was chosen before.
      if (SettingsStore.getState().activeEngine !== 'ollama') void SettingsStore.getState().setEngine('ollama')
    } catch {
      ToastStore.getState().addToast({
        message: 'Failed to save API key — you can add it later in Settings',
        type: 'warning',
        duration: 5000,
      })
    }
    setSaving(false)
    next()
  }

  return (
    <DarkScreen>
      <DarkCard>
        <div data-step={step} data-testid="onboarding">
          {step === 'welcome' && (
            <div className="flex flex-col gap-5">
              <img src={logos.fullLogo} alt={`ORLO — ${PRODUCT_TITLE}`} className="h-16 w-auto self-start" />
              <h1 className="text-[22px] font-semibold">Welcome to {PRODUCT_TITLE}</h1>
              <p className="text-[14px] text-white/60">
                ORLO is your AI-powered business assistant. It connects to your Vantel products, analyzes your data, and
                helps you take action — by voice or text.
              </p>
              <ul className="flex flex-col gap-3">
                {FEATURES.map(([title, line]) => (
                  <li key={title} className="flex gap-3">
                    <span className="mt-1.5 h-1.5 w-1.5 shrink-0 rounded-full bg-[#C8A951]" />
                    <div>
                      <div className="text-[13px] font-bold">{title}</div>
                      <div className="text-[12px] text-white/65">{line}</div>
                    </div>
                  </li>
                ))}
              </ul>
              <Primary onClick={next}>Get Started</Primary>
            </div>
          )}
          {step === 'llm' && (
            <div className="flex flex-col gap-5">
              <h2 className="text-[20px] font-semibold">Connect an AI Provider</h2>
              <p className="text-[14px] text-white/60">
                ORLO works with local models (Ollama) out of the box. For the best experience, add a cloud AI key. You can
                always change this in Settings.
              </p>
              <div className="flex gap-2">
                {(
                  [
                    ['anthropic', 'Anthropic (Claude)'],
                    ['openai', 'OpenAI (GPT)'],
                  ] as const
                ).map(([id, label]) => (
                  <button
                    key={id}
                    type="button"
                    aria-pressed={provider === id}
                    onClick={() => setProvider(id)}
                    className="flex-1 rounded-[10px] border px-3 py-2.5 text-[13px]"
                    style={
                      provider === id
                        ? { background: 'rgba(200,169,81,0.2)', borderColor: '#C8A951', color: '#E0C068' }
                        : { background: 'rgba(255,255,255,0.05)', borderColor: 'rgba(255,255,255,0.1)', color: 'rgba(255,255,255,0.6)' }
                    }
                  >
                    {label}
                  </button>
                ))}
              </div>
              <input
                type="password"
                aria-label="API key"
                value={key}
                onChange={(e) => setKey(e.target.value)}
                placeholder={provider === 'anthropic' ? 'sk-ant-...' : 'sk-...'}
                className="rounded-[10px] border border-white/10 bg-white/5 px-4 py-3 text-[14px] text-white outline-none focus:border-[#C8A951]"
              />
              {/* Without a credential store the key lasts only until the program closes: said here too. */}
              <KeyStorageNote />
              <div className="flex gap-2">
                <button
                  type="button"
                  onClick={next}
                  className="whitespace-nowrap rounded-[10px] border border-white/10 px-6 py-3 text-[14px] text-white/65"
                >
                  Skip for now
                </button>
                <Primary onClick={saveKey} disabled={saving}>
                  {saving ? 'Saving...' : key !== '' ? 'Save & Continue' : 'Continue with Ollama'}
                </Primary>
              </div>
            </div>
          )}
          {step === 'voice' && (
            <div className="flex flex-col gap-5">
              <h2 className="text-[20px] font-semibold">Voice Control</h2>
              <p className="text-[14px] text-white/60">
                ORLO listens for {WAKE} and responds to voice commands. For security, you can enroll your voice so ORLO
                only responds to you.
              </p>
              <div
                className="rounded-xl border p-5"
                style={{ background: 'rgba(200,169,81,0.1)', borderColor: 'rgba(200,169,81,0.2)' }}
              >
                <div className="mb-2 text-[14px] font-semibold text-[#E0C068]">How it works</div>
                <ol className="flex list-decimal flex-col gap-1 pl-5 text-[13px] text-white/70">
                  <li>
                    Say <b className="text-white">{WAKE}</b> to activate
                  </li>
                  <li>Speak your command naturally</li>
                  <li>ORLO processes and responds (or reads the answer aloud)</li>
                  <li>Stay in conversation — no need to repeat the wake word</li>
                </ol>
              </div>
              <p className="text-[12px] text-white/60">You can enroll your voice profile anytime in Settings → Features, under Talk Mode (switch it on first).</p>
              <Primary onClick={next}>Continue</Primary>
            </div>
          )}
          {step === 'ready' && (
            <div className="flex flex-col items-center gap-5 text-center">
              <img src={logos.symbolLight} alt="ORLO" className="h-[72px] w-auto" />
              <h2 className="text-[20px] font-semibold">You're all set</h2>
              <p className="text-[14px] text-white/60">ORLO is ready to work with you.</p>
              <div className="w-full rounded-xl bg-white/5 p-5 text-left text-[13px] text-white/70">
                <b className="text-white">Quick tips:</b>
                <div>
                  • Press <kbd className="rounded bg-white/10 px-1 font-mono text-[12px]">{MOD_KEY} K</kbd> to open the command palette
                </div>
                <div>
                  • Say <b className="text-[#C8A951]">{WAKE}</b> for voice commands
                </div>
                <div>
                  • Check <b className="text-white">Settings</b> to customize your experience
                </div>
                <div>• Your business data syncs automatically from Vantel</div>
              </div>
              <Primary onClick={onComplete}>Open ORLO</Primary>
            </div>
          )}
          <div className="mt-6 flex justify-center gap-1.5" aria-hidden>
            {STEPS.map((s) => (
              <span key={s} className="h-2 w-2 rounded-full" style={{ background: s === step ? '#C8A951' : 'rgba(255,255,255,0.15)' }} />
            ))}
          </div>
        </div>
      </DarkCard>
    </DarkScreen>
  )
}
