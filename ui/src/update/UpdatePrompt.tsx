// Checks for a newer version shortly after the application shows, installs it with its progress
// in a small box, and then asks before restarting (a restart loses the chats held in memory).
import { useEffect } from 'react'
import { UpdateStore } from './updateStore'

export const CHECK_DELAY_MS = 5000

export function UpdatePrompt() {
  const visible = UpdateStore((s) => s.visible)
  const text = UpdateStore((s) => s.progress)
  const installed = UpdateStore((s) => s.installed)

  useEffect(() => {
    const timer = setTimeout(() => void UpdateStore.getState().checkAndInstall(), CHECK_DELAY_MS)
    return () => clearTimeout(timer)
  }, [])

  if (!visible) return null
  if (installed)
    return (
      <div
        role="dialog"
        aria-label="Update installed"
        data-surface="dark"
        className="fixed bottom-20 right-6 z-[1000] flex items-center gap-3 rounded-[10px] bg-[#1a1a2e] px-5 py-3 text-[13px] text-white shadow-lg"
      >
        <span>Update installed. Restart now? Open chats will be lost.</span>
        <button
          type="button"
          className="rounded-md bg-[#D4A843] px-3 py-1 font-semibold text-[#1a1a1a]"
          onClick={() => void UpdateStore.getState().restart()}
        >
          Restart
        </button>
        <button type="button" className="text-white/60" onClick={() => UpdateStore.getState().dismiss()}>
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
