// The toast column: fixed 24 px from the bottom right, newest at the bottom. Clicks pass
// through the column except on the toasts themselves.
import type { ReactNode } from 'react'
import { ToastStore, type Toast, type ToastType } from './toasts'
import { ErrorText } from './widgets/ErrorText'

interface ToastLook {
  background: string
  border: string
  color: string
  icon: ReactNode
}

const circle = <circle cx="12" cy="12" r="9" />

export const toastLooks: Record<ToastType, ToastLook> = {
  success: {
    background: '#F0FDF4',
    border: '#BBF7D0',
    color: '#15803D',
    icon: (
      <>
        {circle}
        <path d="M8 12.5l2.5 2.5L16 9.5" />
      </>
    ),
  },
  info: {
    background: '#EFF6FF',
    border: '#BFDBFE',
    color: '#1D4ED8',
    icon: (
      <>
        {circle}
        <path d="M12 11v5M12 8h.01" />
      </>
    ),
  },
  warning: {
    background: '#FFFBEB',
    border: '#FDE68A',
    color: '#B45309',
    icon: (
      <>
        <path d="M10.3 4.2L2.6 17.5A2 2 0 004.3 20.5h15.4a2 2 0 001.7-3L13.7 4.2a2 2 0 00-3.4 0z" />
        <path d="M12 9.5v4M12 17h.01" />
      </>
    ),
  },
  error: {
    background: '#FEF2F2',
    border: '#FECACA',
    color: '#B91C1C',
    icon: (
      <>
        {circle}
        <path d="M12 7.5v5M12 16h.01" />
      </>
    ),
  },
}

/** The look of a toast type; unknown types are drawn as "info". */
export function toastLook(type: string): ToastLook & { type: ToastType } {
  const known = Object.prototype.hasOwnProperty.call(toastLooks, type)
  const t = (known ? type : 'info') as ToastType
  return { ...toastLooks[t], type: t }
}

function ToastItem({ toast, onClose }: { toast: Toast; onClose: () => void }) {
  const look = toastLook(toast.type)
  return (
    <div
      role={look.type === 'error' ? 'alert' : 'status'}
      data-testid="toast"
      data-type={look.type}
      className="animate-in pointer-events-auto flex max-w-[380px] items-center gap-2.5 rounded-xl border px-4 py-3 text-[13px] font-medium shadow-lg"
      style={{ background: look.background, borderColor: look.border, color: look.color }}
    >
      <svg
        width="16"
        height="16"
        viewBox="0 0 24 24"
        fill="none"
        stroke="currentColor"
        strokeWidth="2"
        strokeLinecap="round"
        strokeLinejoin="round"
        className="shrink-0"
        aria-hidden="true"
      >
        {look.icon}
      </svg>
      <span className="min-w-0 break-words">
        <ErrorText text={toast.message} detail={toast.detail ?? null} />
      </span>
      <button
        type="button"
        aria-label="Close"
        onClick={onClose}
        className="ml-1 shrink-0 cursor-pointer opacity-50 hover:opacity-100"
        style={{ color: look.color }}
      >
        <svg width="14" height="14" viewBox="0 0 24 24" fill="none" stroke="currentColor" strokeWidth="2" strokeLinecap="round" aria-hidden="true">
          <path d="M6 6l12 12M18 6L6 18" />
        </svg>
      </button>
    </div>
  )
}

export function ToastView() {
  const toasts = ToastStore((s) => s.toasts)
  const removeToast = ToastStore((s) => s.removeToast)
  if (toasts.length === 0) return null
  return (
    <div
      data-testid="toast-view"
      className="pointer-events-none fixed right-6 bottom-6 z-[9999] flex flex-col items-end gap-2"
    >
      {toasts.map((t) => (
        <ToastItem key={t.id} toast={t} onClose={() => removeToast(t.id)} />
      ))}
    </div>
  )
}
