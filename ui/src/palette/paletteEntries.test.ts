import { describe, expect, it } from 'vitest'
import type { Conversation } from '../chat/chatRules'
import { modifierName } from '../frame/keys'
import { filterEntries, paletteEntries, SHORTCUTS } from './paletteEntries'

const conv = (i: number, title = `Talk ${i}`): Conversation => ({ id: `c${i}`, title, messages: [], createdAt: '' })
const ten = Array.from({ length: 10 }, (_, i) => conv(i, i === 0 ? 'Chat about SEO' : `Talk ${i}`))

describe('palette filter', () => {
  it.each([
    ['engine', ['Engine'], ['Switch to Ollama (Local)', 'Switch to Claude CLI', 'Switch to Gemini CLI', 'Switch to Copilot CLI']],
    ['chat', ['Chat', 'Navigation', 'Recent Chats'], ['New Chat', 'Go to Chat', 'Chat about SEO', 'Talk 1', 'Talk 2', 'Talk 3', 'Talk 4', 'Talk 5', 'Talk 6', 'Talk 7']],
    ['REVENUE', ['Intelligence'], ['Revenue Breakdown', 'Revenue Forecast']],
    ['zzz', [], []],
  ])('"%s" lists its sections and entries in order', (query, sections, labels) => {
    const groups = filterEntries(paletteEntries(ten), query)
    expect(groups.map((g) => g.section)).toEqual(sections)
    expect(groups.flatMap((g) => g.entries.map((e) => e.label))).toEqual(labels)
  })

  it('lists everything for a blank query, with only the eight newest chats', () => {
    const groups = filterEntries(paletteEntries(ten), '   ')
    expect(groups.map((g) => [g.section, g.entries.length])).toEqual([
      ['Chat', 1],
      ['Navigation', 9],
      ['Engine', 4],
      ['Intelligence', 15],
      ['Recent Chats', 8],
    ])
  })

  it('compares the query as typed, spaces included', () => {
    expect(filterEntries(paletteEntries([]), 'go to ').flatMap((g) => g.entries)).toHaveLength(9)
    expect(filterEntries(paletteEntries([]), 'dashboard ').flatMap((g) => g.entries)).toHaveLength(0)
  })
})

describe('shortcut keys', () => {
  it('Ctrl+8 goes where the palette says', () => expect(SHORTCUTS['8']).toEqual({ kind: 'go', path: '/code' }))
  it.each([
    ['Linux x86_64', 'Ctrl'],
    ['Win32', 'Ctrl'],
    ['MacIntel', '⌘'],
    ['macOS', '⌘'],
  ])('the modifier on %s reads %s', (platform, name) => expect(modifierName(platform)).toBe(name))
})
