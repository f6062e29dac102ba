// Reports errors that nothing in the page caught to the back end (`send_frontend_error`).
import { errorText, invoke as bridgeInvoke } from './bridge'

type Invoke = (cmd: string, args: Record<string, unknown>) => Promise<unknown>

interface ErrorTarget {
  addEventListener(type: string, listener: (event: Event) => void): void
  removeEventListener(type: string, listener: (event: Event) => void): void
}

function stackOf(value: unknown): string {
  if (value && typeof value === 'object' && 'stack' in value) {
    const s = (value as { stack: unknown }).stack
    if (typeof s === 'string') return s
  }
  return ''
}

/** Reports a page that threw while drawing (the error boundary shows it on screen). */
export function reportRenderError(error: Error, componentStack: string, invoke: Invoke = bridgeInvoke): void {
  // Best-effort: nobody waits for the report, and the error itself is on screen.
  invoke('send_frontend_error', {
    message: error?.message ?? String(error),
    stack: error?.stack ?? '',
    component: componentStack ? componentStack.slice(0, 200) : 'unknown',
  }).catch(() => {})
}

/** Installs the window's error and unhandled-rejection reporters; returns their removal. */
export function installErrorReporting(target: ErrorTarget = window, invoke: Invoke = bridgeInvoke): () => void {
  const report = (message: string, stack: string, component: string) => {
    // Nobody waits for the report, so its own failure is dropped.
    invoke('send_frontend_error', { message, stack, component }).catch(() => {})
  }
  const onError = (event: Event) => {
    const e = event as ErrorEvent
    report(String(e.message ?? ''), stackOf(e.error), `${e.filename ?? ''}:${e.lineno ?? 0}`)
  }
  const onRejection = (event: Event) => {
    const reason = (event as PromiseRejectionEvent).reason
    const message = reason instanceof Error ? reason.message : errorText(reason, String(reason))
    report(message, stackOf(reason), 'unhandled-rejection')
  }
  target.addEventListener('error', onError)
  target.addEventListener('unhandledrejection', onRejection)
  return () => {
    target.removeEventListener('error', onError)
    target.removeEventListener('unhandledrejection', onRejection)
  }
}
