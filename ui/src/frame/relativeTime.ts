// "How long ago" texts. All four variants count whole minutes since the time stamp and show
// "just now" under a minute, "{m}m ago" under an hour, "{h}h ago" under a day and "{d}d ago"
// after that; the two date variants show a date from 30 days on.

const MINUTE = 60_000
const DAY_MINUTES = 24 * 60

type Moment = string | number | Date

function toMillis(t: Moment): number {
  return t instanceof Date ? t.getTime() : typeof t === 'number' ? t : Date.parse(t)
}

function core(then: number, now: number, justNow: string): { text: string; days: number } {
  const minutes = Math.floor((now - then) / MINUTE)
  if (minutes < 1) return { text: justNow, days: 0 }
  if (minutes < 60) return { text: `${minutes}m ago`, days: 0 }
  if (minutes < DAY_MINUTES) return { text: `${Math.floor(minutes / 60)}h ago`, days: 0 }
  const days = Math.floor(minutes / DAY_MINUTES)
  return { text: `${days}d ago`, days }
}

/** "Just now", "5m ago", "3h ago", "40d ago". An unreadable time gives an empty text. */
export function timeAgoCapitalised(t: Moment, now: number = Date.now()): string {
  const then = toMillis(t)
  if (Number.isNaN(then)) return ''
  return core(then, now, 'Just now').text
}

/** "just now", "5m ago", "3h ago", "40d ago". An empty or unreadable time gives an empty text. */
export function timeAgo(t: Moment | '' | null | undefined, now: number = Date.now()): string {
  if (t === '' || t === null || t === undefined) return ''
  const then = toMillis(t)
  if (Number.isNaN(then)) return ''
  return core(then, now, 'just now').text
}

/** Like `timeAgo`, but from 30 days on the date as "May 1" (US English). */
export function timeAgoShortDate(t: Moment, now: number = Date.now()): string {
  const then = toMillis(t)
  if (Number.isNaN(then)) return ''
  const r = core(then, now, 'just now')
  if (r.days < 30) return r.text
  return new Date(then).toLocaleDateString('en-US', { month: 'short', day: 'numeric' })
}

/** Like `timeAgo`, but from 30 days on the date in the system's locale format. */
export function timeAgoLocalDate(t: Moment, now: number = Date.now(), locale?: string): string {
  const then = toMillis(t)
  if (Number.isNaN(then)) return ''
  const r = core(then, now, 'just now')
  if (r.days < 30) return r.text
  return new Date(then).toLocaleDateString(locale)
}
