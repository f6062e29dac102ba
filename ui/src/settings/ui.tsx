// Pieces shared by the settings tabs: the white section card and the on/off switch.
import type { ReactNode } from 'react'

export function Card({ title, line, children, testId }: { title?: ReactNode; line?: ReactNode; children?: ReactNode; testId?: string }) {
  return (
    <section data-testid={testId} className="rounded-2xl border border-[#E8E8E8] bg-white p-6">
      {title && <h2 className="font-display text-[16px] font-semibold text-[#1a1a1a]">{title}</h2>}
      {line && <p className="mt-1 text-[13px] text-[#666]">{line}</p>}
      {children}
    </section>
  )
}

export function Switch({ on, onChange, label, offColor = '#E5E5E5' }: { on: boolean; onChange: () => void; label: string; offColor?: string }) {
  return (
    <button
      type="button"
      role="switch"
      aria-checked={on}
      aria-label={label}
      onClick={onChange}
      className="relative h-6 w-11 shrink-0 rounded-full transition-colors"
      style={{ background: on ? '#D4A843' : offColor }}
    >
      <span
        className="absolute top-0.5 h-5 w-5 rounded-full bg-white shadow transition-all"
        style={{ left: on ? 22 : 2 }}
      />
    </button>
  )
}

export const fieldClass =
  'w-full rounded-lg border border-[#E8E8E8] bg-white px-3 py-2 text-[13px] text-[#1a1a1a] outline-none placeholder:text-[#aaa] focus:border-[#D4A843]'

export function Label({ children }: { children: ReactNode }) {
  return <div className="mb-1.5 text-[12px] font-medium text-[#444]">{children}</div>
}
