import { describe, expect, it } from 'vitest'
import {
  actionSummary,
  shortDateTime,
  runDuration,
  scheduleText,
  shownAutomations,
  webhookTriggerId,
  type Automation,
} from './automationRules'
import { idFromLabel, idFromName, inputList, toolNameOf, type CustomTool } from './customAutomations'

describe('scheduleText', () => {
  it.each([
    ['schedule', {}, 'Every 1 hours'],
    ['schedule', { interval: '1', unit: 'days', time: '09:00' }, 'Every 1 days at 09:00'],
    ['schedule', { interval: '15', unit: 'minutes' }, 'Every 15 minutes'],
    ['event', { event: 'site_down' }, 'Site Down'],
    ['event', { event: 'custom_thing' }, 'custom_thing'],
    ['event', {}, 'Event'],
    ['threshold', { metric: 'lead_score', operator: '>=', value: '80' }, 'lead_score >= 80'],
    ['threshold', {}, 'metric > ?'],
    ['webhook', { webhook_id: 'auto-x' }, 'Webhook'],
    ['something_else', {}, 'Webhook'],
  ])('%s %j reads %s', (type, config, text) => {
    expect(scheduleText({ type, config })).toBe(text)
  })
})

describe('runDuration', () => {
  const start = '2026-01-01T10:00:00.000Z'
  it.each([
    ['2026-01-01T10:00:00.850Z', '850ms'],
    ['2026-01-01T10:00:02.340Z', '2.3s'],
    ['2026-01-01T10:00:01.000Z', '1.0s'],
    ['2026-01-01T10:00:00.000Z', '0ms'],
  ])('ended %s: %s', (end, text) => expect(runDuration(start, end)).toBe(text))
  it('reads the cache\'s "YYYY-MM-DD HH:MM:SS" end as UTC', () => {
    expect(runDuration('2026-01-01T10:00:00.000Z', '2026-01-01 10:00:03')).toBe('3.0s')
    expect(runDuration('2026-01-01T10:00:00.000+00:00', '2026-01-01 10:00:00.5')).toBe('500ms')
  })
  it('reads both times written with nanoseconds', () => {
    expect(runDuration('2026-01-01T10:00:00.123456789+00:00', '2026-01-01T10:00:00.973456789+00:00')).toBe('850ms')
  })
  it('an older end cut to the whole second, read before its start, is under a second', () => {
    expect(runDuration('2026-01-01T10:00:00.282716354+00:00', '2026-01-01 10:00:00')).toBe('<1s')
    expect(runDuration('2026-01-01T10:00:02.282Z', '2026-01-01 10:00:00')).toBeNull()
  })
  it('shows nothing for a run not ended, unreadable times, or an end before the start', () => {
    expect(runDuration(start, null)).toBeNull()
    expect(runDuration('garbage', start)).toBeNull()
    expect(runDuration('2026-01-01T10:00:00.282Z', '2026-01-01T10:00:00.000Z')).toBeNull()
  })
})

describe('webhookTriggerId', () => {
  it('is "auto-" and 25 base-36 characters from the cryptographic source (over 128 bits)', () => {
    expect(webhookTriggerId()).toMatch(/^auto-[0-9a-z]{25}$/)
    expect(25 * Math.log2(36)).toBeGreaterThan(128)
    const seen = new Set(Array.from({ length: 200 }, () => webhookTriggerId()))
    expect(seen.size).toBe(200)
  })
  it('draws again for bytes that would bias the characters', () => {
    // Every byte 252..255 must be skipped; 0 and 35 map to "0" and "z".
    let round = 0
    const fill = (b: Uint8Array) => {
      if (round++ === 0) {
        b.fill(255)
        b[0] = 0
      } else b.fill(35)
      return b
    }
    expect(webhookTriggerId(fill)).toBe('auto-0' + 'z'.repeat(24))
  })
})

describe('shortDateTime', () => {
  it('shows month, day, hour and minute in en-US for both stored forms; an unreadable text as is', () => {
    const iso = shortDateTime('2026-03-05T14:07:00Z')
    expect(iso).toMatch(/^Mar \d{1,2}, \d{1,2}:07 (AM|PM)$/)
    expect(shortDateTime('2026-03-05 14:07:00')).toBe(iso)
    expect(shortDateTime('yesterday')).toBe('yesterday')
  })
})

describe('shownAutomations', () => {
  const a = (id: string, site: string) => ({ id, site }) as Automation
  const list = [a('all', ''), a('one', 'one.com'), a('two', 'two.com')]
  it.each([
    ['', ['all']],
    ['one.com', ['all', 'one']],
    ['three.com', ['all']],
  ])('site %j shows %j', (site, ids) => expect(shownAutomations(list, site).map((x) => x.id)).toEqual(ids))
})

describe('actionSummary', () => {
  it('keeps at most two non-empty fields, values cut to 30 characters', () => {
    expect(actionSummary({ to: '', subject: 'x'.repeat(40), template: 'renewal_reminder', extra: 'y' })).toEqual([
      `subject: ${'x'.repeat(30)}`,
      'template: renewal_reminder',
    ])
  })
})

describe('custom definition ids and tool names', () => {
  it.each([
    ['Ableton Live', 'ableton-live'],
    ['My Mixer', 'my-mixer'],
    ['Mix: Studio 2', 'mix-studio-2'],
    ['DaVinci Resolve', 'davinci-resolve'],
    ['Mixer!', 'mixer-'],
    ['../../etc', '-etc'],
  ])('name %j gives the id %j', (name, id) => expect(idFromName(name)).toBe(id))

  it('a template label loses a trailing hyphen; a typed name keeps it', () => {
    expect(idFromLabel('Blank (Start from scratch)')).toBe('blank-start-from-scratch')
    expect(idFromName('Blank (Start from scratch)')).toBe('blank-start-from-scratch-')
  })

  it.each([
    ['create-Track 2', 'createrack2'],
    ['set_tempo', 'set_tempo'],
    ['<img src=x>', 'imgsrcx'],
  ])('tool name %j keeps %j', (typed, kept) => expect(toolNameOf(typed)).toBe(kept))

  it('lists input names in brackets, nothing without inputs', () => {
    const tool = (names: string[]) =>
      ({ inputs: names.map((name) => ({ name, type: 'string', description: '', required: false })) }) as unknown as CustomTool
    expect(inputList(tool([]))).toBe('')
    expect(inputList(tool(['bpm', 'name']))).toBe('(bpm, name)')
  })
})
