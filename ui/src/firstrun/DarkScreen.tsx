// The dark full-window frame of the first-run screens, with its card.
import type { ReactNode } from 'react'

export function DarkScreen({ children }: { children: ReactNode }) {
  return (
    <div
      className="fixed inset-0 z-[100] flex items-center justify-center overflow-auto"
      data-surface="dark"
      style={{ background: 'linear-gradient(135deg, #1a1a2e, #16213e, #1a1a2e)' }}
    >
      <div
        className="pointer-events-none absolute h-[600px] w-[600px] rounded-full"
        style={{ background: 'radial-gradient(circle, rgba(200,169,81,0.08), transparent 70%)' }}
      />
      {children}
    </div>
  )
}

export function DarkCard({ children }: { children: ReactNode }) {
  return (
    <div className="relative w-[520px] max-w-[calc(100vw-32px)] rounded-[20px] border border-white/10 bg-white/5 p-12 text-white backdrop-blur-xl">
      {children}
    </div>
  )
}
