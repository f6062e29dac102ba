import { describe, expect, it } from 'vitest'
import { addHeader, eventLabel, portText, portToStart, relayEndpoint, secretPreview, toggleAllEvents, toggleEvent } from './webhookRules'

describe('webhook rules', () => {
  it.each([
    ['98a7', '987'],
    ['', ''],
    ['12 34-', '1234'],
  ])('port field %j keeps %j', (typed, kept) => expect(portText(typed)).toBe(kept))

  it.each([
    ['', 9876],
    ['0', 9876],
    ['00', 9876],
    ['8080', 8080],
    ['70000', 70000],
  ])('starting with %j uses %j', (field, port) => expect(portToStart(field)).toBe(port))

  it('chooses events', () => {
    const two = toggleEvent(toggleEvent([], 'lead.created'), 'sync.completed')
    expect(two).toEqual(['lead.created', 'sync.completed'])
    expect(toggleAllEvents(two)).toEqual(['*'])
    expect(toggleAllEvents(['*'])).toEqual([])
    expect(toggleEvent(['*'], 'chat.message')).toEqual(['*', 'chat.message'])
    expect(toggleEvent(two, 'lead.created')).toEqual(['sync.completed'])
  })

  it('adds headers under trimmed names, the later value winning', () => {
    let h = addHeader({}, ' X-Team ', 'a')
    h = addHeader(h, 'X-Team', ' b ')
    expect(h).toEqual({ 'X-Team': ' b ' })
    expect(addHeader(h, '  ', 'c')).toBe(h)
  })

  it('labels, secret and relay texts', () => {
    expect(eventLabel('lead.status_changed')).toBe('Lead Updated')
    expect(eventLabel('test')).toBe('test')
    expect(secretPreview('0123456789abcdef')).toBe('0123456789ab...')
    expect(relayEndpoint('https://app.vantel.ca/')).toBe('https://app.vantel.ca/api/orlo/relay/webhook/ (routed via secure relay)')
  })
})
