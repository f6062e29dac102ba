// Short messages shown at the bottom right; each goes away after its duration.
import { createStore } from './store'
import { randomBase36 } from './ids'

export type ToastType = 'success' | 'info' | 'warning' | 'error'

export interface Toast {
  id: string
  message: string
  /** What stands behind the message's "Details" when it is given apart from the message. */
  detail?: string
  /** One of the four types; anything else is drawn as "info". */
  type: ToastType | (string & {})
  /** Milliseconds until it goes away; 3000 when absent. */
  duration?: number
}

export const DEFAULT_TOAST_DURATION = 3000

export interface ToastState {
  toasts: Toast[]
  addToast: (toast: Omit<Toast, 'id'>) => string
  removeToast: (id: string) => void
}

// Ids whose removal timer has not fired yet. Four random characters can repeat within one
// millisecond; a repeated id would let the first toast's timer remove the second toast early,
// so a new id is drawn until it is unused.
const liveIds = new Set<string>()

function newToastId(): string {
  const ms = Date.now()
  let id: string
  let tries = 0
  do {
    id = `${ms}-${randomBase36(4)}`
    // A stuck random source must not hang the page: fall back to a counter suffix.
    if (++tries > 50) id = `${ms}-${randomBase36(4)}${tries}`
  } while (liveIds.has(id))
  return id
}

export const ToastStore = createStore<ToastState>((set) => ({
  toasts: [],
  addToast: (toast) => {
    const id = newToastId()
    liveIds.add(id)
    set((s) => ({ toasts: [...s.toasts, { ...toast, id }] }))
    setTimeout(() => {
      liveIds.delete(id)
      set((s) => ({ toasts: s.toasts.filter((t) => t.id !== id) }))
    }, toast.duration ?? DEFAULT_TOAST_DURATION)
    return id
  },
  removeToast: (id) => set((s) => ({ toasts: s.toasts.filter((t) => t.id !== id) })),
}))
