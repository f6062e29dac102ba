// Identifiers and time stamps that the page makes itself.

const BASE36 = '0123456789abcdefghijklmnopqrstuvwxyz'

/** `count` random base-36 characters. */
export function randomBase36(count: number, random: () => number = Math.random): string {
  let out = ''
  for (let i = 0; i < count; i++) out += BASE36[Math.floor(random() * 36) % 36]
  return out
}

/** Milliseconds, a hyphen and 7 random base-36 characters: conversations and chat messages. */
export function timeRandomId(now: number = Date.now(), random?: () => number): string {
  return `${now}-${randomBase36(7, random)}`
}

export type TimeIdPrefix = 'ws' | 'rule' | 'custom'

/** A prefix, a hyphen and the milliseconds: "ws-…" workspaces, "rule-…", "custom-…". */
export function prefixedTimeId(prefix: TimeIdPrefix, now: number = Date.now()): string {
  return `${prefix}-${now}`
}

/** UTC ISO 8601 with milliseconds and "Z", e.g. "2024-05-01T12:00:00.000Z". */
export function isoTimestamp(now: number | Date = Date.now()): string {
  return new Date(now).toISOString()
}
