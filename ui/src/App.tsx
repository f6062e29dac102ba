// The page until the application root with its gates takes over: the frame's look, the
// administration flag read from the back end, and the toast view.
import { useEffect, useState } from 'react'
import { errorText, invoke } from './frame/bridge'
import { installErrorReporting } from './frame/errorReporting'
import { logos } from './frame/logos'
import { ToastView } from './frame/ToastView'
import { ToastStore } from './frame/toasts'

type AdminFlag = { state: 'loading' } | { state: 'done'; value: boolean } | { state: 'failed'; error: string }

export function App() {
  const [admin, setAdmin] = useState<AdminFlag>({ state: 'loading' })

  useEffect(() => installErrorReporting(), [])

  useEffect(() => {
    let live = true
    invoke<boolean>('is_admin_build')
      .then((value) => live && setAdmin({ state: 'done', value: value === true }))
      .catch((e) => {
        if (!live) return
        const error = errorText(e, 'Could not reach ORLO Desktop')
        setAdmin({ state: 'failed', error })
        ToastStore.getState().addToast({ message: `Connection failed: ${error}`, type: 'error' })
      })
    return () => {
      live = false
    }
  }, [])

  return (
    <div className="flex h-full w-full items-center justify-center bg-[#F8F8F8]">
      <div className="flex w-[360px] flex-col items-center gap-4 rounded-xl border border-[#EFEFEF] bg-white px-8 py-10 shadow-sm">
        <img src={logos.symbolDark} alt="ORLO" className="h-16 w-auto" />
        <h1 className="font-display text-[22px] font-semibold text-[#1a1a1a]">ORLO Desktop</h1>
        <div className="h-0.5 w-10 rounded bg-orlo-gold" />
        <p className="text-[13px] text-[#555]">
          Administration build:{' '}
          <span
            data-testid="admin-build"
            data-state={admin.state}
            className={admin.state === 'failed' ? 'text-[#DC2626]' : 'font-medium text-[#D4A843]'}
          >
            {admin.state === 'loading' ? '…' : admin.state === 'done' ? String(admin.value) : admin.error}
          </span>
        </p>
        {/* The dark first-run look, with the light logo images. */}
        <div
          className="mt-2 flex w-full items-center justify-center gap-4 rounded-xl px-4 py-5"
          style={{ background: 'linear-gradient(135deg, #1a1a2e, #16213e, #1a1a2e)' }}
        >
          <img src={logos.symbolLight} alt="" className="h-10 w-auto" />
          <img src={logos.fullLogo} alt="ORLO" className="h-10 w-auto" />
        </div>
      </div>
      <ToastView />
    </div>
  )
}
