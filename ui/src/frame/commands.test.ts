import { describe, expect, it } from 'vitest'
import { COMMAND_NAMES } from './commands'
import { commandRows, handlerFacts } from '../test/backEndSource'
import { commandTypes } from '../test/mapTypes'

// Commands the page is written against whose back-end rows are still being built elsewhere.
// Once a row exists the name must leave this list (the second test says so).
const AWAITING_BACK_END: string[] = []

describe('command map against the back end', () => {
  const table = commandRows()
  const commands = COMMAND_NAMES.filter((n) => !n.startsWith('plugin:'))

  it('reads the table and the handlers', () => {
    expect(table.size).toBeGreaterThan(40)
    // The reading of the sources must keep finding what it looks for.
    const facts = handlerFacts()
    expect(facts.get('chat_cloud')?.keys).toEqual(
      new Set(['message', 'conversationId', 'history', 'providerId', 'siteDomain', 'siteProducts', 'attachments']),
    )
    expect(facts.get('chat_cloud')?.optionalKeys).toEqual(new Set(['attachments']))
    expect(facts.get('chat_local')?.answer).toBe('null')
    expect(facts.get('get_sync_status')?.answer).toBe('value')
  })

  it('names only commands the back end has, or that are listed as awaited', () => {
    const unknown = commands.filter((n) => !table.has(n) && !AWAITING_BACK_END.includes(n))
    expect(unknown).toEqual([])
    expect(AWAITING_BACK_END.filter((n) => table.has(n))).toEqual([])
  })

  // Each handler's argument reads (directly or through a helper handed the invocation) and its
  // returns, against the map's argument keys and answer type.
  it('sends the keys each handler reads and types what it answers', () => {
    const types = commandTypes()
    const facts = handlerFacts()
    const drift: string[] = []
    for (const name of commands) {
      const t = types.get(name)!
      const f = facts.get(name)
      if (!f) continue
      for (const key of t.args.keys()) if (!f.keys.has(key)) drift.push(`${name}: the page sends \`${key}\`, the back end never reads it`)
      for (const key of f.keys) {
        if (!t.args.has(key)) drift.push(`${name}: the back end reads \`${key}\`, the map has no such argument`)
        else if (t.args.get(key) && !f.optionalKeys.has(key))
          drift.push(`${name}: \`${key}\` is required by the back end but optional in the map`)
      }
      if (f.answer === 'null' && !t.resultIsNull) drift.push(`${name}: answers null, the map says ${t.result}`)
      if (f.answer === 'value' && t.resultIsNull) drift.push(`${name}: answers a value, the map says null`)
    }
    expect(drift).toEqual([])
  })

  // Where a handler writes its answer out as a JSON object, the map's result type has the same
  // members: none the back end never sends, and every key it sends.
  it('types the members of the objects the handlers answer', () => {
    const types = commandTypes()
    const facts = handlerFacts()
    const drift: string[] = []
    let compared = 0
    for (const name of commands) {
      const answered = facts.get(name)?.objectKeys
      const typed = types.get(name)!.resultMembers
      if (!answered || !typed) continue
      compared++
      for (const key of answered) if (!typed.has(key)) drift.push(`${name}: answers \`${key}\`, the map's result has no such member`)
      for (const [key, optional] of typed) if (!optional && !answered.has(key)) drift.push(`${name}: the map's result needs \`${key}\`, the back end never sends it`)
    }
    expect(drift).toEqual([])
    // The reading of the sources must keep finding object answers to compare.
    expect(compared).toBeGreaterThanOrEqual(6)
  })
})
