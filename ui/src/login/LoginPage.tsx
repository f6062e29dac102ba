// Sign-in with e-mail and password, then a six-digit code when the service asks for one.
import { useEffect, useRef, useState, type ClipboardEvent, type FormEvent, type KeyboardEvent } from 'react'
import { useNavigate } from 'react-router'
import { AdminBuildStore, isAdminBuild } from '../account/localModelStore'
import { AuthStore, checkFailure } from '../account/authStore'
import { isMakerAddress, MAKER_DOMAIN, SERVICE_ORIGIN } from '../frame/buildSettings'
import { logos } from '../frame/logos'
import { CODE_LENGTH, codeOf, fillFrom, typeInto, type BoxesChange } from './codeBoxes'
import { ToastStore } from '../frame/toasts'

const field =
  'w-full rounded-lg border border-[#E8E8E8] bg-white px-3 py-2.5 text-[14px] text-[#1a1a1a] outline-none focus:border-[#D4A843]'
const primary =
  'w-full rounded-lg bg-[#D4A843] py-2.5 text-[14px] font-semibold text-[#1a1a1a] disabled:cursor-not-allowed disabled:opacity-50'

function ErrorBox({ text }: { text: string }) {
  return (
    <div role="alert" className="rounded-lg border border-[#FECACA] bg-[#FEF2F2] p-3 text-[13px] text-[#B91C1C]">
      {text}
    </div>
  )
}

export function LoginPage() {
  const otpRequired = AuthStore((s) => s.otpRequired)
  const [email, setEmail] = useState('')
  return (
    <div className="flex h-full w-full items-center justify-center overflow-auto bg-[#F8F8F8] px-6">
      <div className="flex w-full max-w-[384px] flex-col items-center">
        <img src={logos.symbolDark} alt="ORLO" className="mb-4 h-12 w-auto" />
        {otpRequired ? <CodeStep email={email} /> : <PasswordStep email={email} setEmail={setEmail} />}
      </div>
    </div>
  )
}

function PasswordStep({ email, setEmail }: { email: string; setEmail: (v: string) => void }) {
  const navigate = useNavigate()
  const busy = AuthStore((s) => s.busy)
  // A start-up check that failed says so here until a sign-in attempt replaces it.
  const storeError = AuthStore((s) => s.error ?? checkFailure(s))
  const isAdmin = AdminBuildStore(isAdminBuild)
  const [password, setPassword] = useState('')
  const [localMessage, setLocalMessage] = useState<string | null>(null)
  const [advancedOpen, setAdvancedOpen] = useState(false)
  const [baseUrl, setBaseUrl] = useState('')
  const shownError = localMessage ?? storeError

  const submit = async (e: FormEvent) => {
    e.preventDefault()
    if (busy || !email || !password) return
    setLocalMessage(null)
    if (isAdmin && !isMakerAddress(email.toLowerCase())) {
      setLocalMessage('Admin access is restricted to authorized Vantel accounts only.')
      return
    }
    const auth = AuthStore.getState()
    // A refused address stops the sign-in: it must not go to the previous address unnoticed.
    if (baseUrl.trim() !== '') {
      const refused = await auth.setBaseUrl(baseUrl.trim())
      if (refused !== null) {
        setLocalMessage(`The API base URL was not accepted: ${refused}`)
        return
      }
    }
    if ((await auth.login(email, password)) === 'success') navigate('/dashboard')
  }

  return (
    <>
      <div className="flex items-center gap-2">
        <h1 className="font-display text-[24px] font-extrabold text-[#1a1a1a]">ORLO Desktop</h1>
        {isAdmin && (
          <span className="rounded-full bg-[#D4A843] px-2 py-0.5 text-[10px] font-bold uppercase text-[#1a1a1a]">Admin</span>
        )}
      </div>
      <p className="mb-6 mt-1 text-[14px] text-[#666]">
        {isAdmin ? 'Sign in with your Vantel admin account' : 'Sign in to your Vantel account'}
      </p>
      <form onSubmit={submit} className="flex w-full flex-col gap-4">
        <label className="flex flex-col gap-1.5 text-[12px] text-[#666]">
          Email
          <input
            type="email"
            className={field}
            placeholder={`you@company.com`}
            autoFocus
            required
            value={email}
            onChange={(e) => setEmail(e.target.value)}
          />
        </label>
        <label className="flex flex-col gap-1.5 text-[12px] text-[#666]">
          Password
          <input
            type="password"
            className={field}
            placeholder="••••••••"
            required
            value={password}
            onChange={(e) => setPassword(e.target.value)}
          />
        </label>
        {shownError && <ErrorBox text={shownError} />}
        <button type="submit" className={primary} disabled={busy || !email || !password}>
          {busy ? 'Signing in...' : 'Sign In'}
        </button>
      </form>
      {isMakerAddress(email) && (
        <div className="mt-6 flex w-full flex-col gap-2">
          <button type="button" className="self-center text-[12px] text-[#666]" onClick={() => setAdvancedOpen(!advancedOpen)}>
            {advancedOpen ? 'Hide options' : 'Advanced options'}
          </button>
          {advancedOpen && (
            <label className="flex flex-col gap-1.5 text-[12px] text-[#666]">
              API Base URL (dev only)
              <input
                type="url"
                className={field}
                placeholder={SERVICE_ORIGIN}
                value={baseUrl}
                onChange={(e) => setBaseUrl(e.target.value)}
              />
            </label>
          )}
        </div>
      )}
      <p className="mt-8 text-center text-[12px] text-[#666]">
        {isAdmin ? 'Vantel Admin — internal use only' : `ORLO Desktop for Vantel customers · ${MAKER_DOMAIN}`}
      </p>
    </>
  )
}

function CodeStep({ email }: { email: string }) {
  const navigate = useNavigate()
  const busy = AuthStore((s) => s.busy)
  const error = AuthStore((s) => s.error)
  const [digits, setDigits] = useState<string[]>(() => Array(CODE_LENGTH).fill(''))
  const [countdown, setCountdown] = useState(0)
  const boxes = useRef<(HTMLInputElement | null)[]>([])

  useEffect(() => boxes.current[0]?.focus(), [])
  useEffect(() => {
    if (countdown <= 0) return
    const t = setTimeout(() => setCountdown((n) => n - 1), 1000)
    return () => clearTimeout(t)
  }, [countdown])

  // A refused code stays in its boxes beside the error, so one mistyped digit can be mended.
  const verify = async (code: string) => {
    if (await AuthStore.getState().verifyOtp(code)) navigate('/dashboard')
  }
  // Every change that completes the six digits verifies at once.
  const apply = (change: BoxesChange | null) => {
    if (!change) return
    setDigits(change.digits)
    if (change.focus !== null) boxes.current[change.focus]?.focus()
    const code = codeOf(change.digits)
    if (code && !AuthStore.getState().busy) void verify(code)
  }
  const onPaste = (e: ClipboardEvent) => {
    e.preventDefault()
    apply(fillFrom(digits, e.clipboardData.getData('text')))
  }
  const onKeyDown = (i: number) => (e: KeyboardEvent<HTMLInputElement>) => {
    if (e.key === 'Backspace' && digits[i] === '' && i > 0) boxes.current[i - 1]?.focus()
  }
  const pasteCode = async () => {
    try {
      apply(fillFrom(digits, await navigator.clipboard.readText()))
    } catch {
      ToastStore.getState().addToast({ message: 'The clipboard could not be read — paste the code into the boxes.', type: 'error' })
    }
  }
  const resend = async () => {
    if (countdown > 0) return
    if (await AuthStore.getState().resendOtp()) setCountdown(60)
  }
  const code = codeOf(digits)

  return (
    <>
      <h1 className="font-display text-[22px] font-extrabold text-[#1a1a1a]">Verify Your Identity</h1>
      <p className="mb-6 mt-1 text-center text-[14px] text-[#666]">
        We sent a 6-digit code to <span className="font-medium text-[#1a1a1a]">{email}</span>
      </p>
      <div className="flex gap-2" data-testid="code-boxes">
        {digits.map((d, i) => (
          <input
            key={i}
            ref={(el) => {
              boxes.current[i] = el
            }}
            aria-label={`Digit ${i + 1}`}
            inputMode="numeric"
            autoComplete={i === 0 ? 'one-time-code' : 'off'}
            maxLength={i === 0 ? CODE_LENGTH : 1}
            value={d}
            onChange={(e) => apply(typeInto(digits, i, e.target.value))}
            onPaste={onPaste}
            onKeyDown={onKeyDown(i)}
            className={`h-14 w-12 rounded-lg bg-white text-center text-[22px] font-bold text-[#1a1a1a] outline-none ${
              d ? 'border-2 border-[#D4A843]' : 'border border-[#E8E8E8] focus:border-[#D4A843]'
            }`}
          />
        ))}
      </div>
      <button type="button" onClick={pasteCode} className="mt-3 flex items-center gap-1 text-[12px] font-medium text-[#7A5C12]">
        <svg width="14" height="14" viewBox="0 0 24 24" fill="none" stroke="currentColor" strokeWidth="1.5" aria-hidden>
          <rect x="8" y="3" width="8" height="4" rx="1" />
          <path d="M8 5H6a2 2 0 0 0-2 2v12a2 2 0 0 0 2 2h12a2 2 0 0 0 2-2V7a2 2 0 0 0-2-2h-2" />
        </svg>
        Paste code
      </button>
      <div className="mt-4 flex w-full flex-col gap-4">
        {error && <ErrorBox text={error} />}
        <button type="button" className={primary} disabled={busy || !code} onClick={() => code && verify(code)}>
          {busy ? 'Verifying...' : 'Verify Code'}
        </button>
      </div>
      <p className="mt-4 text-[12px] text-[#666]">
        Didn't receive it?{' '}
        <button type="button" className="font-medium text-[#7A5C12] disabled:text-[#666]" disabled={countdown > 0} onClick={resend}>
          {countdown > 0 ? `Resend in ${countdown}s` : 'Resend code'}
        </button>
      </p>
      <p className="mt-6 text-[12px] text-[#666]">Check your spam folder if you don't see the email</p>
      <button
        type="button"
        onClick={() => AuthStore.setState({ otpRequired: false, error: null })}
        className="mt-4 text-[12px] text-[#666] hover:text-[#7A5C12]"
      >
        ← Use a different e-mail
      </button>
    </>
  )
}
