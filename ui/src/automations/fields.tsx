// Small labelled form controls shared by the automation form and the definition editor.
import { useId, type ReactNode } from 'react'

export const inputClass =
  'w-full rounded-lg border border-[#E8E8E8] bg-white px-3 py-2 text-[13px] text-[#1a1a1a] outline-none placeholder:text-[#BBBBBB] focus:border-[#D4A843]'

export function Field({ label, children }: { label: string; children: (id: string) => ReactNode }) {
  const id = useId()
  return (
    <div className="flex min-w-0 flex-col gap-1">
      <label htmlFor={id} className="text-[11px] font-semibold uppercase tracking-wide text-[#666]">
        {label}
      </label>
      {children(id)}
    </div>
  )
}

export function TextField({
  label,
  value,
  onChange,
  placeholder,
  type = 'text',
  mono = false,
  readOnly = false,
  min,
}: {
  label: string
  value: string
  onChange?: (v: string) => void
  placeholder?: string
  type?: string
  mono?: boolean
  readOnly?: boolean
  min?: number
}) {
  return (
    <Field label={label}>
      {(id) => (
        <input
          id={id}
          type={type}
          value={value}
          min={min}
          readOnly={readOnly}
          placeholder={placeholder}
          onChange={(e) => onChange?.(e.target.value)}
          className={`${inputClass} ${mono ? 'font-mono' : ''} ${readOnly ? 'bg-[#FAFAFA]' : ''}`}
        />
      )}
    </Field>
  )
}

export function SelectField({
  label,
  value,
  onChange,
  options,
}: {
  label: string
  value: string
  onChange: (v: string) => void
  options: { value: string; label: string }[]
}) {
  return (
    <Field label={label}>
      {(id) => (
        <select id={id} value={value} onChange={(e) => onChange(e.target.value)} className={inputClass}>
          {options.map((o) => (
            <option key={o.value} value={o.value}>
              {o.label}
            </option>
          ))}
        </select>
      )}
    </Field>
  )
}

export function AreaField({
  label,
  value,
  onChange,
  placeholder,
  rows,
  minHeight,
}: {
  label: string
  value: string
  onChange: (v: string) => void
  placeholder?: string
  rows: number
  minHeight?: number
}) {
  return (
    <Field label={label}>
      {(id) => (
        <textarea
          id={id}
          rows={rows}
          value={value}
          placeholder={placeholder}
          onChange={(e) => onChange(e.target.value)}
          style={minHeight ? { minHeight } : undefined}
          className={`${inputClass} resize-y font-mono text-[12px]`}
        />
      )}
    </Field>
  )
}

export const goldButton =
  'rounded-lg bg-[#D4A843] px-3.5 py-2 text-[13px] font-semibold text-[#1a1a1a] hover:bg-[#C39832] disabled:cursor-not-allowed disabled:opacity-40'
export const plainButton =
  'rounded-lg border border-[#E8E8E8] bg-white px-3.5 py-2 text-[13px] text-[#555] hover:bg-[#F5F5F5] disabled:cursor-not-allowed disabled:opacity-40'
