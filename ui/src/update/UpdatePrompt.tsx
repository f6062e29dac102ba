// Checks for a newer version shortly after the application shows, installs it with its progress
// in a small box, and then asks before restarting (a restart loses the chats held in memory).
import { useEffect, useState } from 'react'
import { channel, errorText } from '../frame/bridge'
import { call, type UpdateEvent } from '../frame/commands'
import { ToastStore } from '../frame/toasts'

export const CHECK_DELAY_MS = 5000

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

export function UpdatePrompt() {
  const [visible, setVisible] = useState(false)
  const [text, setText] = useState('')
  const [installed, setInstalled] = useState(false)

  useEffect(() => {
    let gone = false
    const timer = setTimeout(async () => {
      try {
        const update = await call('plugin:updater|check')
        if (!update || gone) return
        ToastStore.getState().addToast({ message: `Update ${update.version} available — installing...`, type: 'info' })
        setVisible(true)
        let totals = { total: 0, received: 0 }
        const ch = channel<UpdateEvent>((event) => {
          const next = progressAfter(event, totals)
          if (!next) return
          totals = { total: next.total, received: next.received }
          if (next.text) setText(next.text)
        })
        await call('plugin:updater|download_and_install', { onEvent: ch, rid: update.rid })
        if (gone) return
        ToastStore.getState().addToast({ message: 'Update installed — restart ORLO when you are ready.', type: 'success' })
        setInstalled(true)
      } catch (e) {
        // Deliberately quiet: the prompt appears only for an update that is there and installed.
        console.error('[updater] check failed:', e)
        setVisible(false)
      }
    }, CHECK_DELAY_MS)
    return () => {
      gone = true
      clearTimeout(timer)
    }
  }, [])

  if (!visible) return null
  if (installed)
    return (
      <div
        role="dialog"
        aria-label="Update installed"
        className="fixed bottom-20 right-6 z-[1000] flex items-center gap-3 rounded-[10px] bg-[#1a1a2e] px-5 py-3 text-[13px] text-white shadow-lg"
      >
        <span>Update installed. Restart now? Open chats will be lost.</span>
        <button
          type="button"
          className="rounded-md bg-[#D4A843] px-3 py-1 font-semibold"
          onClick={() =>
            call('plugin:process|restart').catch((e) =>
              ToastStore.getState().addToast({ message: `Restart failed: ${errorText(e)} — close and open ORLO yourself.`, type: 'error' }),
            )
          }
        >
          Restart
        </button>
        <button type="button" className="text-white/60" onClick={() => setVisible(false)}>
          Later
        </button>
      </div>
    )
  if (!text) return null
  return (
    <div className="fixed bottom-20 right-6 z-[1000] rounded-[10px] bg-[#1a1a2e] px-5 py-3 text-[13px] text-white shadow-lg">
      {text}
    </div>
  )
}
