import { describe, expect, it } from 'vitest'
import type { Conversation } from '../chat/chatRules'
import { filterConversations, groupConversations, initialsOf } from './conversationList'

const at = (id: string, createdAt: string, title = id, content = ''): Conversation => ({
  id,
  title,
  createdAt,
  messages: content ? [{ id: 'm', role: 'user', content, llmTier: 'local', createdAt }] : [],
})

describe('conversation list', () => {
  it('groups by local day, keeping the store order, and skips empty groups', () => {
    const now = new Date(2026, 4, 20, 10, 0)
    const list = [
      at('today', new Date(2026, 4, 20, 0, 0).toISOString()),
      at('no-time', ''),
      at('yesterday-late', new Date(2026, 4, 19, 23, 59).toISOString()),
      at('eight-days', new Date(2026, 4, 12, 9, 0).toISOString()),
    ]
    expect(groupConversations(list, now).map((g) => [g.name, g.items.map((c) => c.id)])).toEqual([
      ['Today', ['today', 'no-time']],
      ['Yesterday', ['yesterday-late']],
      ['Older', ['eight-days']],
    ])
  })

  it.each([
    ['a word only inside a message', 'pricing', ['b']],
    ['a trailing space does not match a title ending in the word', 'plan ', []],
    ['case is ignored', 'PLAN', ['a']],
    ['a blank search lists all', '  ', ['a', 'b']],
  ])('search: %s', (_, search, ids) => {
    const list = [at('a', '', 'Quarterly plan'), at('b', '', 'Other', 'what about pricing?')]
    expect(filterConversations(list, search).map((c) => c.id)).toEqual(ids)
  })

  it.each([
    ['Ada', 'Lovelace', 'AL'],
    ['', 'Lovelace', 'L'],
    [null, null, ''],
  ])('initials of %s %s', (first, last, initials) => {
    expect(initialsOf(first, last)).toBe(initials)
  })
})
