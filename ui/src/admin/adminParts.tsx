// The console pages' shared look: header, gold button, chips and a bin icon.
import type { ReactNode } from 'react'
import type { Loadable } from '../frame/loadable'

export function AdminHeader({ title, subtitle, right }: { title: string; subtitle: ReactNode; right?: ReactNode }) {
  return (
    <header className="flex flex-wrap items-start gap-3 px-10 pb-4 pt-6">
      <div className="min-w-0 flex-1">
        <h1 className="font-display text-[22px] font-bold text-[#1a1a1a]">{title}</h1>
        <p className="text-[13px] text-[#666]" data-testid="admin-subtitle">
          {subtitle}
        </p>
      </div>
      <div className="flex items-center gap-3">{right}</div>
    </header>
  )
}

/**
 * A header's count of what a read found: no figure until the read has answered, so a failed read
 * never reads as none; a count kept from an earlier read beside a failed one says so.
 */
export function countLine<T>(state: Loadable<T>, line: (data: T) => string): string {
  if (state.data !== undefined) return state.status === 'failed' ? `${line(state.data)}, as last read: reading again failed` : line(state.data)
  return state.status === 'failed' ? 'Not read' : 'Loading...'
}

export function GoldButton({ children, onClick, disabled }: { children: ReactNode; onClick: () => void; disabled?: boolean }) {
  return (
    <button
      type="button"
      onClick={onClick}
      disabled={disabled}
      className="rounded-lg bg-[#D4A843] px-4 py-2 text-[13px] font-medium text-[#1a1a1a] hover:bg-[#C49A3A] disabled:opacity-50"
    >
      {children}
    </button>
  )
}

export function Chip({ label, chosen, onClick, gold }: { label: string; chosen: boolean; onClick: () => void; gold?: boolean }) {
  const look = chosen
    ? gold
      ? 'border-[#D4A843] bg-[#D4A843] text-[#1a1a1a]'
      : 'border-[#1a1a1a] bg-[#F5F5F5] text-[#1a1a1a]'
    : 'border-[#E8E8E8] bg-white text-[#666]'
  return (
    <button type="button" aria-pressed={chosen} onClick={onClick} className={`rounded-full border px-3 py-1 text-[11px] ${look}`}>
      {label}
    </button>
  )
}

export function BinIcon() {
  return (
    <svg width="14" height="14" viewBox="0 0 24 24" fill="none" stroke="currentColor" strokeWidth="1.8" strokeLinecap="round" aria-hidden>
      <path d="M3 6h18M8 6V4h8v2M19 6l-1 14H6L5 6M10 11v6M14 11v6" />
    </svg>
  )
}

export const pre = 'overflow-auto whitespace-pre-wrap break-words rounded-lg bg-[#FAFAFA] p-3 font-mono text-[11px] text-[#333]'

/** A panel answer as text: a text as it came, anything else as indented JSON. */
export const panelText = (v: unknown) => (typeof v === 'string' ? v : JSON.stringify(v, null, 2))

/** The question a delete asks before anything leaves the service. */
export function ConfirmDelete({ what, onConfirm, onCancel }: { what: string; onConfirm: () => void; onCancel: () => void }) {
  return (
    <div className="flex flex-wrap items-center gap-2 border-t border-[#FEE2E2] bg-[#FEF2F2] px-4 py-2 text-[12px]" role="alertdialog" aria-label={`Delete this ${what}?`}>
      <span className="flex-1 text-[#B91C1C]">Delete this {what}? This cannot be undone.</span>
      <button type="button" onClick={onCancel} className="rounded-lg border border-[#E8E8E8] bg-white px-3 py-1">
        Cancel
      </button>
      <button type="button" onClick={onConfirm} className="rounded-lg bg-[#DC2626] px-3 py-1 text-white">
        Delete
      </button>
    </div>
  )
}
