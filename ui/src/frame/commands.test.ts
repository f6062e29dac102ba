import { readFileSync } from 'node:fs'
import { resolve } from 'node:path'
import { describe, expect, it } from 'vitest'
import { COMMAND_NAMES } from './commands'

// Commands the page is written against whose back-end rows are still being built elsewhere.
// Once a row exists the name must leave this list (the second test says so).
const AWAITING_BACK_END: string[] = []

function backEndTable(): Set<string> {
  const source = readFileSync(resolve(__dirname, '../../../src/core/command_table.cpp'), 'utf8')
  return new Set([...source.matchAll(/\{"([a-z0-9_]+)",\s*Mode::/g)].map((m) => m[1]))
}

describe('command map against the back end', () => {
  const table = backEndTable()
  const commands = COMMAND_NAMES.filter((n) => !n.startsWith('plugin:'))

  it('reads the table', () => expect(table.size).toBeGreaterThan(40))

  it('names only commands the back end has, or that are listed as awaited', () => {
    const unknown = commands.filter((n) => !table.has(n) && !AWAITING_BACK_END.includes(n))
    expect(unknown).toEqual([])
    expect(AWAITING_BACK_END.filter((n) => table.has(n))).toEqual([])
  })
})
