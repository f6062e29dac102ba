import { describe, expect, it } from 'vitest'
import { type Loadable, idle, load } from './loadable'

function slot<T>() {
  let state: Loadable<T> = idle<T>()
  const seen: Loadable<T>['status'][] = []
  return {
    get: () => state,
    put: (next: Loadable<T>) => {
      state = next
      seen.push(next.status)
    },
    seen,
  }
}

describe('load', () => {
  it('reports loading then ready, and keeps the last good data through a failed refresh', async () => {
    const s = slot<number[]>()
    expect(await load(s.get, s.put, async () => [1, 2])).toBe(true)
    expect(s.get()).toEqual({ status: 'ready', data: [1, 2] })
    expect(await load(s.get, s.put, async () => Promise.reject(new Error('503 Service Unavailable')), { failure: 'Could not load' })).toBe(false)
    expect(s.seen).toEqual(['loading', 'ready', 'loading', 'failed'])
    expect(s.get()).toEqual({ status: 'failed', data: [1, 2], error: 'Could not load: 503 Service Unavailable' })
  })

  it('a quiet refresh leaves what is shown, error and all, until it settles; a first read still shows loading', async () => {
    const s = slot<number[]>()
    const quietly = (read: () => Promise<number[]>) => load(s.get, s.put, read, { failure: 'Could not load', quiet: true })
    expect(await quietly(async () => Promise.reject('503 Service Unavailable'))).toBe(false)
    expect(s.seen).toEqual(['loading', 'failed'])
    let answer!: (v: number[]) => void
    const refresh = quietly(() => new Promise((r) => (answer = r)))
    expect(s.get()).toEqual({ status: 'failed', error: 'Could not load: 503 Service Unavailable' })
    answer([3])
    expect(await refresh).toBe(true)
    expect(await quietly(async () => Promise.reject('gone'))).toBe(false)
    expect(s.seen).toEqual(['loading', 'failed', 'ready', 'failed'])
    expect(s.get()).toEqual({ status: 'failed', data: [3], error: 'Could not load: gone' })
  })

  it('drops an answer that is no longer current, whether it worked or failed', async () => {
    for (const read of [async () => 1, async () => Promise.reject('gone')]) {
      const s = slot<number>()
      expect(await load(s.get, s.put, read, { isCurrent: () => false })).toBe(false)
      expect(s.seen).toEqual(['loading'])
    }
  })
})
