// Which conversations the sidebar lists for a search text, and under which day group.
import type { Conversation } from '../chat/chatRules'

export type GroupName = 'Today' | 'Yesterday' | 'This Week' | 'Older'
const ORDER: GroupName[] = ['Today', 'Yesterday', 'This Week', 'Older']
const DAY = 24 * 60 * 60 * 1000

/** Title or any message content contains the search (lower-cased, spaces as typed). */
export function filterConversations(list: Conversation[], search: string): Conversation[] {
  if (search.trim() === '') return list
  const q = search.toLowerCase()
  return list.filter(
    (c) => c.title.toLowerCase().includes(q) || c.messages.some((m) => m.content.toLowerCase().includes(q)),
  )
}

/** Groups by creation time against local midnight; a missing time counts as now. */
export function groupConversations(list: Conversation[], now: Date = new Date()): { name: GroupName; items: Conversation[] }[] {
  const midnight = new Date(now.getFullYear(), now.getMonth(), now.getDate()).getTime()
  const groups = new Map<GroupName, Conversation[]>()
  for (const c of list) {
    const parsed = c.createdAt ? Date.parse(c.createdAt) : NaN
    const t = Number.isNaN(parsed) ? now.getTime() : parsed
    const name: GroupName =
      t >= midnight ? 'Today' : t >= midnight - DAY ? 'Yesterday' : t >= midnight - 7 * DAY ? 'This Week' : 'Older'
    groups.set(name, [...(groups.get(name) ?? []), c])
  }
  return ORDER.filter((n) => groups.has(n)).map((name) => ({ name, items: groups.get(name)! }))
}

/** Initials of a user: first letter of the first and of the last name, each when present. */
export function initialsOf(first?: string | null, last?: string | null): string {
  return `${(first ?? '').slice(0, 1)}${(last ?? '').slice(0, 1)}`.toUpperCase()
}
