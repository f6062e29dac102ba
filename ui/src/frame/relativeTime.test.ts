import { describe, expect, it } from 'vitest'
import { timeAgo, timeAgoCapitalised, timeAgoLocalDate, timeAgoShortDate } from './relativeTime'

const NOW = Date.parse('2024-05-31T12:00:00.000Z')
const ago = (minutes: number, extraSeconds = 0) => new Date(NOW - minutes * 60_000 - extraSeconds * 1000).toISOString()
const M = 1
const H = 60
const D = 24 * 60

describe('relative time', () => {
  // [elapsed, capitalised, plain, short date, local date (en-GB)]
  const table: Array<[string, string, string, string, string, string]> = [
    ['0 s', ago(0), 'Just now', 'just now', 'just now', 'just now'],
    ['59 s', ago(0, 59), 'Just now', 'just now', 'just now', 'just now'],
    ['1 min', ago(M), '1m ago', '1m ago', '1m ago', '1m ago'],
    ['59 min 59 s', ago(59, 59), '59m ago', '59m ago', '59m ago', '59m ago'],
    ['60 min', ago(H), '1h ago', '1h ago', '1h ago', '1h ago'],
    ['23 h 59 min', ago(23 * H + 59), '23h ago', '23h ago', '23h ago', '23h ago'],
    ['24 h', ago(D), '1d ago', '1d ago', '1d ago', '1d ago'],
    ['29 d', ago(29 * D), '29d ago', '29d ago', '29d ago', '29d ago'],
    ['30 d', ago(30 * D), '30d ago', '30d ago', 'May 1', '01/05/2024'],
    ['400 d', ago(400 * D), '400d ago', '400d ago', 'Apr 27', '27/04/2023'],
    ['in the future', ago(-5), 'Just now', 'just now', 'just now', 'just now'],
  ]
  it.each(table)('%s', (_n, stamp, cap, plain, short, local) => {
    expect(timeAgoCapitalised(stamp, NOW)).toBe(cap)
    expect(timeAgo(stamp, NOW)).toBe(plain)
    expect(timeAgoShortDate(stamp, NOW)).toBe(short)
    expect(timeAgoLocalDate(stamp, NOW, 'en-GB')).toBe(local)
  })

  it('empty or unreadable times give an empty text', () => {
    expect(timeAgo('', NOW)).toBe('')
    expect(timeAgo(null, NOW)).toBe('')
    expect(timeAgo('yesterday-ish', NOW)).toBe('')
    expect(timeAgoCapitalised('nope', NOW)).toBe('')
  })
})
