// The pure rules of the business pages: tags, colours, number and time texts, bar widths.
import { timeAgo, timeAgoCapitalised, timeAgoShortDate } from '../frame/relativeTime'
import type { Alert, CompareRow, Insight } from '../frame/businessRecords'

export interface Look {
  tag: string
  color: string
  background: string
}

const SEVERITY: Record<string, Look> = {
  critical: { tag: 'CRITICAL', color: '#B91C1C', background: '#FEF2F2' },
  warning: { tag: 'WARNING', color: '#B45309', background: '#FFFBEB' },
  info: { tag: 'INFO', color: '#2563EB', background: '#EFF6FF' },
}

/** Alert severity look; any unknown severity is drawn as info. */
export function severityLook(severity: string): Look {
  return SEVERITY[severity] ?? SEVERITY.info
}

const SEVERITY_RANK: Record<string, number> = { critical: 0, warning: 1, info: 2 }
const IMPACT_RANK: Record<string, number> = { high: 0, medium: 1, low: 2 }

/** Alerts ordered critical, warning, info, then the rest; equal ranks keep their order. */
export function sortAlerts(alerts: Alert[]): Alert[] {
  return [...alerts].sort((a, b) => (SEVERITY_RANK[a.severity] ?? 3) - (SEVERITY_RANK[b.severity] ?? 3))
}

/** Insights ordered high, medium, low, then the rest; equal ranks keep their order. */
export function sortInsights(insights: Insight[]): Insight[] {
  return [...insights].sort((a, b) => (IMPACT_RANK[a.impact] ?? 3) - (IMPACT_RANK[b.impact] ?? 3))
}

const IMPACT: Record<string, { color: string; background: string }> = {
  high: { color: '#B91C1C', background: '#FEF2F2' },
  medium: { color: '#B45309', background: '#FFFBEB' },
  low: { color: '#15803d', background: '#F0FDF4' },
}

/** Insight impact colours; any unknown impact is drawn as medium. */
export function impactLook(impact: string): { color: string; background: string } {
  return IMPACT[impact] ?? IMPACT.medium
}

/** The bell badge: the count, or "9+" above 9. */
export function badgeCount(n: number): string {
  return n > 9 ? '9+' : String(n)
}

/** Thousands separators, US style: 12345.5 → "12,345.5". */
export function formatNumber(n: number): string {
  return Number.isFinite(n) ? n.toLocaleString('en-US') : '0'
}

/** "$12,345" for a value above 0, else the given empty text. */
export function formatMoney(n: number | null | undefined, empty = '—'): string {
  const v = typeof n === 'number' && Number.isFinite(n) ? n : 0
  return v > 0 ? `$${formatNumber(v)}` : empty
}

/** A change as an arrow and its absolute value: "↑ 4.5%" above 0, "↓ 3.5%" below, "0%" for none. */
export function changeArrow(change: number): { text: string; color: string } {
  if (change === 0) return { text: '0%', color: '#666' }
  const up = change > 0
  return { text: `${up ? '↑' : '↓'} ${Math.abs(change)}%`, color: up ? '#15803d' : '#B91C1C' }
}

/** A signed change for the reports table: "+4.5%", "-3%", "0%" (null counts as 0). */
export function signedChange(change: number | null): { text: string; color: string } {
  const c = change ?? 0
  if (c > 0) return { text: `+${c}%`, color: '#15803d' }
  if (c < 0) return { text: `${c}%`, color: '#B91C1C' }
  return { text: '0%', color: '#666' }
}

/** Width in per cent of a change bar: share of the largest change, at least 3. */
export function changeBarWidth(change: number | null, largest: number): number {
  const max = Math.max(1, largest)
  return Math.max(3, (Math.abs(change ?? 0) / max) * 100)
}

/** The value of a comparison row for `metric`: a number, a text read as a number, else 0. */
export function compareValue(row: CompareRow, metric: string): number {
  const raw = row[metric] !== undefined ? row[metric] : row.value
  if (typeof raw === 'number') return Number.isFinite(raw) ? raw : 0
  if (typeof raw === 'string') {
    const n = parseFloat(raw)
    return Number.isFinite(n) ? n : 0
  }
  return 0
}

export interface CompareBar {
  key: string
  name: string
  display: string
  width: number
}

/** The bars of the client comparison: name, display text and width (share of the largest, at least 2 %). */
export function compareBars(rows: CompareRow[], metric: string): CompareBar[] {
  const values = rows.map((r) => compareValue(r, metric))
  const largest = Math.max(1, ...values)
  return rows.map((row, i) => {
    const name = typeof row.client_name === 'string' ? row.client_name : typeof row.name === 'string' ? row.name : `Client ${i + 1}`
    const formatted = row[`${metric}_formatted`] ?? row.formatted_value
    const display = typeof formatted === 'string' || typeof formatted === 'number' ? String(formatted) : formatNumber(values[i])
    const id = typeof row.id === 'string' || typeof row.id === 'number' ? String(row.id) : ''
    return { key: `${i}-${id}`, name, display, width: Math.max(2, (values[i] / largest) * 100) }
  })
}

/**
 * A time stamp as milliseconds. The cache and the sync keep some times as SQLite's UTC
 * "YYYY-MM-DD HH:MM:SS", which Date.parse would read as local time or not at all.
 */
export function parseTime(t: string | null | undefined): number {
  if (!t) return NaN
  const m = /^(\d{4}-\d{2}-\d{2})[ T](\d{2}:\d{2}(?::\d{2}(?:\.\d+)?)?)$/.exec(t.trim())
  if (m) return Date.parse(`${m[1]}T${m[2]}Z`)
  return Date.parse(t)
}

/** Whole minutes since `t`: "just now", "5m ago", "3h ago", "2d ago"; `dateFrom30` switches to "May 1". */
export function timeSince(t: string | null | undefined, now = Date.now(), opts: { capital?: boolean; dateFrom30?: boolean } = {}): string {
  const then = parseTime(t)
  if (Number.isNaN(then)) return ''
  if (opts.dateFrom30) return timeAgoShortDate(then, now)
  return opts.capital ? timeAgoCapitalised(then, now) : timeAgo(then, now)
}

/** "Jan 31" (US English), or an empty text for an unreadable time. */
export function shortDate(t: string | null | undefined): string {
  const ms = parseTime(t)
  if (Number.isNaN(ms)) return ''
  return new Date(ms).toLocaleDateString('en-US', { month: 'short', day: 'numeric' })
}

/** The date in the user's local format, or an empty text. */
export function localDate(t: string | null | undefined): string {
  const ms = parseTime(t)
  if (Number.isNaN(ms)) return ''
  return new Date(ms).toLocaleDateString()
}

/** Badge initials: first letter of the first name (else "U") and of the last name, upper case. */
export function initials(first: string | null | undefined, last: string | null | undefined): string {
  const a = first ? Array.from(first)[0] : 'U'
  const b = last ? (Array.from(last)[0] ?? '') : ''
  return `${a}${b}`.toUpperCase()
}

/** "Pipe Wise" from "pipe-wise": each hyphen-separated piece with its first character upper-cased. */
export function labelFromSlug(slug: string): string {
  return slug
    .split('-')
    .map((p) => (p ? p[0].toUpperCase() + p.slice(1) : p))
    .join(' ')
}

/** "page_views" → "Page Views". */
export function headLabel(key: string): string {
  return key
    .replaceAll('_', ' ')
    .split(' ')
    .map((w) => (w ? w[0].toUpperCase() + w.slice(1) : w))
    .join(' ')
}

/** The score colour of a lead: green from 70, amber from 40, red below. */
export function scoreColor(score: number): string {
  return score >= 70 ? '#15803d' : score >= 40 ? '#B45309' : '#B91C1C'
}

/** "1 product", "3 products", "0 products". */
export function productCount(n: number): string {
  return `${n} product${n === 1 ? '' : 's'}`
}

/**
 * A metric's period in words, for a title and for what its change compares against: "30d" reads
 * "Last 30 days" and "vs previous 30 days", "1d" (or "today") "Today" and "vs yesterday". A
 * period in another form is shown as it came, and an empty one says nothing.
 */
export function periodWords(period: string): { title: string; versus: string } {
  const p = period.trim().toLowerCase()
  if (p === '') return { title: '', versus: '' }
  if (p === '1d' || p === 'today' || p === '24h') return { title: 'Today', versus: 'vs yesterday' }
  const days = /^(\d+)\s*d(ays?)?$/.exec(p)
  if (days) return { title: `Last ${days[1]} days`, versus: `vs previous ${days[1]} days` }
  return { title: period.trim(), versus: `vs previous ${period.trim()}` }
}


/** The red, green and blue of "#RGB", "#RRGGBB" or "#RRGGBBAA" (its alpha left out), else null. */
function channels(color: string): [number, number, number] | null {
  const short = /^#([0-9a-f])([0-9a-f])([0-9a-f])$/i.exec(color)
  const hex = short ? short.slice(1).map((c) => c + c).join('') : /^#([0-9a-f]{6})(?:[0-9a-f]{2})?$/i.exec(color)?.[1]
  if (!hex) return null
  const n = parseInt(hex, 16)
  return [(n >> 16) & 255, (n >> 8) & 255, n & 255]
}

const hexOf = (rgb: number[]) => `#${rgb.map((v) => Math.round(v).toString(16).padStart(2, '0')).join('')}`

function luminance([r, g, b]: number[]): number {
  const lin = (v: number) => (v / 255 <= 0.03928 ? v / 255 / 12.92 : ((v / 255 + 0.055) / 1.055) ** 2.4)
  return 0.2126 * lin(r) + 0.7152 * lin(g) + 0.0722 * lin(b)
}

/** The contrast ratio of two colours as the accessibility guidelines define it (1 to 21). */
export function contrastRatio(a: string, b: string): number {
  const [x, y] = [luminance(channels(a) ?? [0, 0, 0]), luminance(channels(b) ?? [0, 0, 0])]
  return (Math.max(x, y) + 0.05) / (Math.min(x, y) + 0.05)
}

/** `color` laid at `alpha` over `base`, as one opaque colour. */
export function blend(color: string, alpha: number, base = '#FFFFFF'): string {
  const [c, b] = [channels(color) ?? [136, 136, 136], channels(base) ?? [255, 255, 255]]
  return hexOf(c.map((v, i) => v * alpha + b[i] * (1 - alpha)))
}

/**
 * A product's colour made fit for small text on `background` (or for a fill under white text,
 * with the white background): the colour itself when it reads at 4.5:1, else mixed towards
 * black a step at a time until it does, so its hue stays. A colour that is no hex form gives #666.
 */
export function readableOn(color: string, background = '#FFFFFF'): string {
  const rgb = channels(color)
  if (!rgb) return '#666666'
  for (let dark = 0; dark <= 1; dark += 0.05) {
    const candidate = hexOf(rgb.map((v) => v * (1 - dark)))
    if (contrastRatio(candidate, background) >= 4.5) return candidate
  }
  return '#000000'
}
