import { describe, expect, it } from 'vitest'
import { isoTimestamp, prefixedTimeId, randomBase36, timeRandomId } from './ids'

describe('ids', () => {
  it('time-and-random ids: milliseconds, hyphen, seven base-36 characters', () => {
    expect(timeRandomId(1714564800123)).toMatch(/^1714564800123-[0-9a-z]{7}$/)
    // The extremes of the random source stay inside the alphabet.
    expect(timeRandomId(5, () => 0)).toBe('5-0000000')
    expect(timeRandomId(5, () => 0.9999999999)).toBe('5-zzzzzzz')
    expect(randomBase36(4, () => 1)).toMatch(/^[0-9a-z]{4}$/)
  })

  it.each([
    ['ws', 'ws-1714564800123'],
    ['rule', 'rule-1714564800123'],
    ['custom', 'custom-1714564800123'],
  ] as const)('prefixed time id %s', (prefix, id) => {
    expect(prefixedTimeId(prefix, 1714564800123)).toBe(id)
  })

  it('time stamps are UTC ISO texts with milliseconds', () => {
    expect(isoTimestamp(Date.UTC(2024, 0, 2, 3, 4, 5, 6))).toBe('2024-01-02T03:04:05.006Z')
  })
})
