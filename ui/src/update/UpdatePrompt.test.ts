import { describe, expect, it } from 'vitest'
import type { UpdateEvent } from '../frame/commands'
import { progressAfter } from './updateStore'

function run(events: UpdateEvent[]): string[] {
  let totals = { total: 0, received: 0 }
  const texts: string[] = []
  for (const e of events) {
    const next = progressAfter(e, totals)!
    totals = { total: next.total, received: next.received }
    if (next.text) texts.push(next.text)
  }
  return texts
}

describe('update progress', () => {
  it('counts a 10 MiB download up to 10.0MB before installing', () => {
    const pieces: UpdateEvent[] = Array.from({ length: 10 }, () => ({ event: 'Progress', data: { chunkLength: 1048576 } }))
    const texts = run([{ event: 'Started', data: { contentLength: 10 * 1048576 } }, ...pieces, { event: 'Finished' }])
    expect(texts.slice(-2)).toEqual(['Downloading... 10.0MB', 'Installing...'])
    expect(texts[0]).toBe('Downloading...')
  })

  it('shows "Downloading..." until "Installing..." without a content length', () => {
    expect(run([{ event: 'Started', data: {} }, { event: 'Progress', data: { chunkLength: 5 } }, { event: 'Finished' }])).toEqual([
      'Downloading...',
      'Installing...',
    ])
  })
})
