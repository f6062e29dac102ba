// Tells the user when work nobody waits on failed in the back end (a task's state not saved,
// a webhook delivery not logged, a speech-recognition step), as an error toast.
import type { EventMap } from '../frame/events'
import { ToastStore } from '../frame/toasts'
import { TaskStore, tasksOf } from '../tasks/taskStore'

// Long enough to be read; the toast can be closed sooner.
export const BACKGROUND_FAILURE_TOAST_MS = 10_000

/** The toast's text for one `background-failure` payload. */
export function backgroundFailureText({ source, id, error }: EventMap['background-failure']): string {
  switch (source) {
    case 'tasks': {
      const title = tasksOf(TaskStore.getState()).find((t) => t.id === id)?.title
      return title
        ? `The state of the background task "${title}" could not be saved: ${error}`
        : `The state of a background task could not be saved: ${error}`
    }
    case 'webhooks':
      return `A webhook delivery could not be recorded in its log: ${error}`
    case 'stt':
      return `Speech recognition: ${error}`
    default:
      return `A background operation (${source}) failed: ${error}`
  }
}

/** Shows one failure; the same text already on screen is not shown twice. */
export function showBackgroundFailure(payload: EventMap['background-failure']): void {
  const message = backgroundFailureText(payload)
  const toasts = ToastStore.getState()
  if (toasts.toasts.some((t) => t.message === message)) return
  toasts.addToast({ message, type: 'error', duration: BACKGROUND_FAILURE_TOAST_MS })
}
