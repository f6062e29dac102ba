// The console's pure rules: value and money texts, key labels, report bodies, ages and looks.

const DATE_TIME = /^\d{4}-\d{2}-\d{2}T/

/** A report value as text: "—" for nothing, grouped numbers, local date-times, else plain text. */
export function formatValue(value: unknown, locale?: string): string {
  if (value === null || value === undefined) return '—'
  if (typeof value === 'number') {
    if (Number.isInteger(value)) return Math.abs(value) >= 1000 ? value.toLocaleString(locale) : String(value)
    return value.toLocaleString(locale, { maximumFractionDigits: 2 })
  }
  if (typeof value === 'string' && DATE_TIME.test(value)) {
    const t = Date.parse(value)
    if (!Number.isNaN(t)) return new Date(t).toLocaleString(locale, { dateStyle: 'medium', timeStyle: 'short' })
  }
  if (typeof value === 'object') return JSON.stringify(value)
  return String(value)
}

export const humanizeKey = (key: string) => key.replaceAll('_', ' ')

/** Whether `key` is hidden because the object also holds `key_formatted`. */
export function hasFormattedTwin(obj: Record<string, unknown>, key: string): boolean {
  if (key.endsWith('_formatted')) return false
  return Object.hasOwn(obj, key + '_formatted')
}

/** The members of an object the generic layouts show. */
export function visibleEntries(obj: Record<string, unknown>): [string, unknown][] {
  return Object.entries(obj).filter(([k]) => !hasFormattedTwin(obj, k))
}

/** "$1.5k" from 1,000 on, else "$999". */
export function money(n: unknown): string {
  const v = num(n)
  if (Math.abs(v) >= 1000) return `$${(v / 1000).toFixed(1)}k`
  return `$${v.toFixed(0)}`
}

/** A number, or 0 for anything that is not one. */
export function num(v: unknown): number {
  return typeof v === 'number' && Number.isFinite(v) ? v : 0
}

export function list(v: unknown): Record<string, unknown>[] {
  return Array.isArray(v) ? (v as Record<string, unknown>[]) : []
}

export function obj(v: unknown): Record<string, unknown> {
  return v !== null && typeof v === 'object' && !Array.isArray(v) ? (v as Record<string, unknown>) : {}
}

/** What a report holds: its `output`, else `result`, else `data`, else the value itself. */
export function reportBody(report: unknown): unknown {
  if (report === null || typeof report !== 'object' || Array.isArray(report)) return report
  const r = report as Record<string, unknown>
  for (const k of ['output', 'result', 'data']) if (r[k] !== undefined && r[k] !== null) return r[k]
  return report
}

/** "just now", "5m ago", "3h ago", "12d ago" from `updated_at`, else `created_at`; "" for neither. */
export function ageText(updated: string | undefined, created: string | undefined, now: number = Date.now()): string {
  const at = updated || created
  if (!at) return ''
  const t = Date.parse(at)
  if (Number.isNaN(t)) return ''
  const minutes = Math.floor((now - t) / 60_000)
  if (minutes < 1) return 'just now'
  if (minutes < 60) return `${minutes}m ago`
  const hours = Math.floor(minutes / 60)
  if (hours < 24) return `${hours}h ago`
  return `${Math.floor(hours / 24)}d ago`
}

export const cut = (text: string, n: number) => (text.length > n ? text.slice(0, n) + '...' : text)

export interface Look {
  background: string
  text: string
}

const RISK: Record<string, Look> = {
  read_only: { background: '#F0FDF4', text: '#15803d' },
  local_write: { background: '#EFF6FF', text: '#2563EB' },
  external_send: { background: '#FFFBEB', text: '#B45309' },
  operational: { background: '#FFF1F2', text: '#BE123C' },
  destructive: { background: '#FEF2F2', text: '#B91C1C' },
}
export const riskLook = (risk: string | undefined) => (risk && Object.hasOwn(RISK, risk) ? RISK[risk] : RISK.read_only)

export const MEMORY_CATEGORIES = ['fact', 'preference', 'context', 'instruction']
const MEMORY: Record<string, Look> = {
  fact: { background: '#EFF6FF', text: '#2563EB' },
  preference: { background: '#F0FDF4', text: '#15803d' },
  context: { background: '#FFFBEB', text: '#B45309' },
  instruction: { background: '#FDF4FF', text: '#9333EA' },
}
export const memoryLook = (c: string | undefined) => (c && Object.hasOwn(MEMORY, c) ? MEMORY[c] : MEMORY.fact)

export const capitalise = (s: string) => s.charAt(0).toUpperCase() + s.slice(1)

/** Tools shown for the chosen category and the search text (name or description, any case). */
export function filterTools<T extends { name: string; description?: string; category?: string }>(
  tools: T[],
  category: string | null,
  search: string,
): T[] {
  const q = search.toLowerCase()
  return tools.filter(
    (t) =>
      (category === null || t.category === category) &&
      (q === '' || t.name.toLowerCase().includes(q) || (t.description ?? '').toLowerCase().includes(q)),
  )
}

/** The distinct categories, sorted. */
export function toolCategories(tools: { category?: string }[]): string[] {
  return [...new Set(tools.map((t) => t.category).filter((c): c is string => typeof c === 'string' && c !== ''))].sort()
}
