import { describe, expect, it } from 'vitest'
import type { SkillPackManifest } from '../frame/commands'
import { categoryChips, contextExcerpt, filterPacks, plural, serversUsed } from './packList'

const pack = (id: string, category: string, tags: string[] = [], description = ''): SkillPackManifest =>
  ({ id, name: id.toUpperCase(), description, category, tags }) as unknown as SkillPackManifest

const packs = [pack('a', 'Development', ['python']), pack('b', ''), pack('c', 'Business', [], 'Invoices'), pack('d', 'Development')]

describe('skill pack list rules', () => {
  it.each([
    ['no filter', null, '', ['a', 'b', 'c', 'd']],
    ['a tag only', null, 'PYTHON', ['a']],
    ['the description', null, 'invoice', ['c']],
    ['an empty category counts as Other', 'Other', '', ['b']],
    ['category and search', 'Development', 'd', ['d']],
  ])('%s', (_w, category, search, ids) => {
    expect(filterPacks(packs, category as string | null, search as string).map((p) => p.id)).toEqual(ids)
  })

  it('lists categories sorted by character code with counts', () => {
    expect(categoryChips(packs)).toEqual([
      ['Business', 1],
      ['Development', 2],
      ['Other', 1],
    ])
  })

  it('writes counts, servers used and context excerpts', () => {
    expect([plural(1, 'procedure'), plural(0, 'command'), plural(2, 'context file')]).toEqual([
      '1 procedure',
      '0 commands',
      '2 context files',
    ])
    expect(serversUsed({ steps: [{ server_id: 'files' }, {}, { server_id: 'web' }, { server_id: 'files' }] })).toEqual(['files', 'web'])
    const long = 'x'.repeat(2500)
    expect(contextExcerpt(long)).toBe(`${'x'.repeat(2000)}\n...[truncated]`)
    expect(contextExcerpt('short')).toBe('short')
    expect((2500).toLocaleString('en-US')).toBe('2,500')
  })
})
