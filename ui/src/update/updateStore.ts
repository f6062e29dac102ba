// The update of the program: checked once shortly after the window shows, downloaded and
// installed with its progress, then a restart the user asks for.
import { channel, errorText } from '../frame/bridge'
import { call, type UpdateEvent } from '../frame/commands'
import { createStore } from '../frame/store'
import { ToastStore } from '../frame/toasts'

/** The progress text after a download event, given the running totals. */
export function progressAfter(
  event: UpdateEvent,
  totals: { total: number; received: number },
): { text: string; total: number; received: number } | null {
  if (event.event === 'Started') return { text: 'Downloading...', total: event.data?.contentLength ?? 0, received: 0 }
  if (event.event === 'Progress') {
    const received = totals.received + (event.data?.chunkLength ?? 0)
    const text = totals.total > 0 ? `Downloading... ${(received / 1048576).toFixed(1)}MB` : null
    return text === null ? { text: '', total: totals.total, received } : { text, total: totals.total, received }
  }
  if (event.event === 'Finished') return { text: 'Installing...', ...totals }
  return null
}

interface UpdateState {
  /** The prompt is shown: an update is being installed, or was installed. */
  visible: boolean
  /** The download's progress as the prompt says it. */
  progress: string
  installed: boolean
  /** Looks for an update and installs one that is there; once per run, however often asked. */
  checkAndInstall: () => Promise<void>
  /** Restarts into the installed version; a refusal is shown as an error toast. */
  restart: () => Promise<void>
  /** "Later": the prompt goes away until the next start. */
  dismiss: () => void
}

const toast = (message: string, type: 'info' | 'success' | 'error') => ToastStore.getState().addToast({ message, type })

// The prompt is drawn again when the window's gates change; the check runs only the first time.
let checked = false

export const UpdateStore = createStore<UpdateState>((set) => ({
  visible: false,
  progress: '',
  installed: false,
  checkAndInstall: async () => {
    if (checked) return
    checked = true
    let update
    try {
      update = await call('plugin:updater|check')
    } catch (e) {
      // Deliberately quiet: the prompt is for an update that is there; a check that could not
      // reach the update service leaves the program as it is, and the next start asks again.
      console.error('[updater] check failed:', e)
      return
    }
    if (!update) return
    toast(`Update ${update.version} available — installing...`, 'info')
    set({ visible: true })
    let totals = { total: 0, received: 0 }
    const ch = channel<UpdateEvent>((event) => {
      const next = progressAfter(event, totals)
      if (!next) return
      totals = { total: next.total, received: next.received }
      if (next.text) set({ progress: next.text })
    })
    try {
      await call('plugin:updater|download_and_install', { onEvent: ch, rid: update.rid })
    } catch (e) {
      set({ visible: false, progress: '' })
      toast(`Update ${update.version} could not be installed: ${errorText(e)}`, 'error')
      return
    }
    toast('Update installed — restart ORLO when you are ready.', 'success')
    set({ installed: true })
  },
  restart: async () => {
    try {
      await call('plugin:process|restart')
    } catch (e) {
      toast(`Restart failed: ${errorText(e)} — close and open ORLO yourself.`, 'error')
    }
  },
  dismiss: () => set({ visible: false }),
}))
