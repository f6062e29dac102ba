// The controls shared across pages: the search field, the modal, the button styles, and
// the section card, switch, field style and "add" form buttons of the settings-like pages.
import type { ReactNode } from 'react'
import { DialogFrame } from './DialogFrame'
import { OutlineIcon } from './icons'

/** A search field with a magnifier at its left. */
export function SearchField({
  label,
  placeholder,
  value,
  onChange,
  dense = false,
}: {
  label: string
  placeholder: string
  value: string
  onChange: (text: string) => void
  dense?: boolean
}) {
  return (
    <div className="relative">
      <span className={`pointer-events-none absolute top-1/2 -translate-y-1/2 text-[#666] ${dense ? 'left-2.5' : 'left-3'}`}>
        <OutlineIcon name="search" size={14} />
      </span>
      <input
        aria-label={label}
        value={value}
        onChange={(e) => onChange(e.target.value)}
        placeholder={placeholder}
        className={`w-full rounded-lg border border-[#E8E8E8] bg-white pl-8 text-[13px] outline-none focus:border-[#D4A843] ${
          dense ? 'py-1.5 pr-2' : 'py-2 pr-3'
        }`}
      />
    </div>
  )
}

/** A modal over a half-black backdrop in the shared dialog frame: it closes on Escape, through
 *  its own buttons, and also on a click beside it when `onBackdrop` is given. */
export function Modal({
  width,
  maxHeight,
  label,
  children,
  padded = false,
  onClose,
  onBackdrop,
}: {
  width: number
  maxHeight?: string
  label: string
  children: ReactNode
  padded?: boolean
  onClose: () => void
  onBackdrop?: () => void
}) {
  return (
    <DialogFrame
      label={label}
      onClose={onClose}
      onBackdrop={onBackdrop}
      overlayClassName="fixed inset-0 z-[900] flex items-center justify-center bg-black/50 p-4"
      className={`flex w-full flex-col overflow-hidden rounded-2xl bg-white shadow-xl ${padded ? 'p-6' : ''}`}
      style={{ maxWidth: width, maxHeight: maxHeight ?? '90vh' }}
    >
      {children}
    </DialogFrame>
  )
}

export const goldButton =
  'rounded-lg bg-[#D4A843] px-4 py-2 text-[13px] font-semibold text-[#1a1a1a] hover:bg-[#c39a3a] disabled:cursor-not-allowed disabled:opacity-50'
export const whiteButton =
  'rounded-lg border border-[#E8E8E8] bg-white px-4 py-2 text-[13px] font-medium text-[#1a1a1a] hover:bg-[#F5F5F5]'

export function Card({ title, line, children, testId }: { title?: ReactNode; line?: ReactNode; children?: ReactNode; testId?: string }) {
  return (
    <section data-testid={testId} className="rounded-2xl border border-[#E8E8E8] bg-white p-6">
      {title && <h2 className="font-display text-[16px] font-semibold text-[#1a1a1a]">{title}</h2>}
      {line && <p className="mt-1 text-[13px] text-[#666]">{line}</p>}
      {children}
    </section>
  )
}

/** The 44 × 24 on/off switch of the settings and connections pages. */
export function Switch({
  on,
  onChange,
  label,
  onColor = '#D4A843',
  offColor = '#E5E5E5',
  knob = 20,
  disabled = false,
}: {
  on: boolean
  onChange: () => void
  label: string
  onColor?: string
  offColor?: string
  knob?: number
  disabled?: boolean
}) {
  const gap = (24 - knob) / 2
  return (
    <button
      type="button"
      role="switch"
      aria-checked={on}
      aria-label={label}
      onClick={onChange}
      disabled={disabled}
      className={`relative h-6 w-11 shrink-0 rounded-full transition-colors${disabled ? ' cursor-not-allowed opacity-50' : ''}`}
      style={{ background: on ? onColor : offColor }}
    >
      <span
        className="absolute rounded-full bg-white shadow transition-all"
        style={{ top: gap, width: knob, height: knob, left: on ? 44 - knob - gap : gap }}
      />
    </button>
  )
}

export const fieldClass =
  'w-full rounded-lg border border-[#E8E8E8] bg-white px-3 py-2 text-[13px] text-[#1a1a1a] outline-none placeholder:text-[#6B6B6B] focus:border-[#D4A843]'

export function Label({ children }: { children: ReactNode }) {
  return <div className="mb-1.5 text-[12px] font-medium text-[#444]">{children}</div>
}

/** The dashed full-width button that opens an "add" form. */
export function DashedButton({ children, onClick }: { children: ReactNode; onClick: () => void }) {
  return (
    <button
      type="button"
      onClick={onClick}
      className="rounded-2xl border-2 border-dashed border-[#E0E0E0] py-3 text-[13px] font-medium text-[#666] hover:border-[#D4A843] hover:text-[#7A5C12]"
    >
      {children}
    </button>
  )
}

/** "Cancel" and the gold confirm button under an "add" form. */
/** `busy`: the confirmed action is under way, and a second press would do it twice. */
export function FormButtons({
  confirm,
  onConfirm,
  onCancel,
  busy = false,
}: {
  confirm: string
  onConfirm: () => void
  onCancel: () => void
  busy?: boolean
}) {
  return (
    <div className="mt-4 flex justify-end gap-2">
      <button type="button" onClick={onCancel} className="rounded-lg border border-[#E8E8E8] px-4 py-1.5 text-[13px] text-[#444]">
        Cancel
      </button>
      <button
        type="button"
        onClick={onConfirm}
        disabled={busy}
        className="rounded-lg bg-[#D4A843] px-4 py-1.5 text-[13px] font-medium text-[#1a1a1a] disabled:opacity-50"
      >
        {confirm}
      </button>
    </div>
  )
}
