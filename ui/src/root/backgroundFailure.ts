// Tells the user when work nobody waits on failed in the back end (a task's state not saved,
// a webhook delivery not logged, a speech-recognition step), as an error toast.
import type { EventMap } from '../frame/events'
import { ToastStore } from '../frame/toasts'
import { TaskStore, tasksOf } from '../tasks/taskStore'

// Long enough to be read; the toast can be closed sooner.
export const BACKGROUND_FAILURE_TOAST_MS = 10_000

/**
 * The toast's words for one `background-failure` payload, and what stands behind its Details:
 * the store's or the system's words ("Store error: No space left on device (os error 28)").
 */
export function backgroundFailureText({ source, id, error }: EventMap['background-failure']): { message: string; detail: string | null } {
  switch (source) {
    case 'tasks': {
      const title = tasksOf(TaskStore.getState()).find((t) => t.id === id)?.title
      const message = title ? `The state of the background task "${title}" could not be saved` : 'The state of a background task could not be saved'
      return { message, detail: error || null }
    }
    case 'webhooks':
      return { message: 'A webhook delivery could not be recorded in its log', detail: error || null }
    case 'stt':
      return { message: `Speech recognition: ${error}`, detail: null }
    default:
      return { message: `A background operation (${source}) failed`, detail: error || null }
  }
}

/** Shows one failure; the same failure already on screen is not shown twice. */
export function showBackgroundFailure(payload: EventMap['background-failure']): void {
  const { message, detail } = backgroundFailureText(payload)
  const toasts = ToastStore.getState()
  if (toasts.toasts.some((t) => t.message === message && (t.detail ?? null) === detail)) return
  toasts.addToast({ message, type: 'error', duration: BACKGROUND_FAILURE_TOAST_MS, ...(detail === null ? {} : { detail }) })
}
