import { describe, expect, it } from 'vitest'
import { fakeBackend } from '../test/fakeBackend'
import { AdminConsoleStore, isEmptyValue, pickList } from './adminConsoleStore'
import { ageText, filterTools, formatValue, money, reportBody, toolCategories, visibleEntries } from './adminRules'

describe('cache values', () => {
  it.each([
    [null, true],
    [undefined, true],
    [{}, true],
    [[], true],
    [{ a: 1 }, false],
    [[1], false],
    [0, false],
    ['', false],
  ])('isEmptyValue(%j) is %s', (v, empty) => expect(isEmptyValue(v)).toBe(empty))

  it('pickList takes the value itself when it is a list, else the first listed key holding one', () => {
    expect(pickList([{ name: 't' }], 'tools')).toEqual([{ name: 't' }])
    expect(pickList({ tools: 'no', items: [1] }, 'tools', 'items')).toEqual([1])
    expect(pickList({ tools: {} }, 'tools')).toEqual([])
    expect(pickList(null, 'tools')).toEqual([])
  })
})

describe('the console store', () => {
  it('an empty cache runs one admin sync and reads again; a filled one calls no service', async () => {
    let cache: Record<string, unknown> = { 'tools:registry': {} }
    const b = fakeBackend()
      .on('admin_get_cached', ({ cacheKey }: Record<string, unknown>) => cache[cacheKey as string] ?? null)
      .on('admin_sync_now', () => {
        cache = { 'tools:registry': [{ name: 'reindex' }] }
        return null
      })
    expect(await AdminConsoleStore.getState().getTools()).toEqual([{ name: 'reindex' }])
    expect(await AdminConsoleStore.getState().getTools()).toEqual([{ name: 'reindex' }])
    expect(b.callsOf('admin_sync_now')).toHaveLength(1)
  })

  it('a failing sync gives what it left in the cache; a failing first cache read reaches the page', async () => {
    fakeBackend()
      .on('admin_get_cached', null)
      .on('admin_sync_now', () => {
        throw 'Admin API unreachable: refused'
      })
    expect(await AdminConsoleStore.getState().getMemories()).toEqual([])
    let synced = false
    fakeBackend()
      .on('admin_get_cached', () => (synced ? [{ id: 'm1' }] : null))
      .on('admin_sync_now', () => {
        synced = true
        throw 'Admin sync incomplete: 1 of 35 requests failed'
      })
    expect(await AdminConsoleStore.getState().getMemories()).toEqual([{ id: 'm1' }])
    fakeBackend().on('admin_get_cached', () => {
      throw 'DB lock error'
    })
    await expect(AdminConsoleStore.getState().getConversations()).rejects.toBe('DB lock error')
  })

  it('reports, conversation details and system panels', async () => {
    const b = fakeBackend()
      .on('admin_get_cached', ({ cacheKey }: Record<string, unknown>) =>
        ({ 'intel:intelligence.revenue': { data: { arr: 1 } }, 'conversations:detail:c1': { id: 'c1' } })[cacheKey as string] ?? null,
      )
      .on('admin_refresh_intelligence', { fresh: true })
      .on('admin_execute_tool', () => {
        throw 'Admin API error: 500'
      })
    const s = AdminConsoleStore.getState()
    expect(await s.getIntelligence('intelligence.revenue')).toEqual({ data: { arr: 1 } })
    expect(await s.getIntelligence('intelligence.billing')).toEqual({ fresh: true })
    expect(b.callsOf('admin_refresh_intelligence')).toEqual([{ toolKey: 'intelligence.billing' }])
    expect(await s.getConversationMessages('c1')).toEqual({ messages: [] })
    expect(await s.getConversationMessages('c2')).toBeNull()
    expect(await s.getSystemPanel('db.status')).toEqual({ error: 'Failed to load' })
  })
})

describe('report texts', () => {
  it.each([
    [null, '—'],
    [undefined, '—'],
    [999, '999'],
    [1234.5, (1234.5).toLocaleString(undefined, { maximumFractionDigits: 2 })],
    [12345, (12345).toLocaleString()],
    [0.126, (0.126).toLocaleString(undefined, { maximumFractionDigits: 2 })],
    [true, 'true'],
    ['<script>x</script>', '<script>x</script>'],
    ['2026-05-01T10:30:00Z', new Date('2026-05-01T10:30:00Z').toLocaleString(undefined, { dateStyle: 'medium', timeStyle: 'short' })],
    ['2026-05-01', '2026-05-01'],
  ])('formatValue(%j)', (v, text) => expect(formatValue(v)).toBe(text))

  it.each([
    [1500, '$1.5k'],
    [999, '$999'],
    [undefined, '$0'],
  ])('money(%j) is %s', (v, text) => expect(money(v)).toBe(text))

  it('a key with a formatted twin is hidden, the twin shown', () => {
    expect(visibleEntries({ revenue: 1, revenue_formatted: '$1', other: 2 }).map(([k]) => k)).toEqual(['revenue_formatted', 'other'])
  })

  it('the report body is output, else result, else data, else the value', () => {
    expect(reportBody({ output: { a: 1 }, data: { b: 2 } })).toEqual({ a: 1 })
    expect(reportBody({ result: 'r' })).toBe('r')
    expect(reportBody({ data: [1] })).toEqual([1])
    expect(reportBody({ x: 1 })).toEqual({ x: 1 })
    expect(reportBody('text')).toBe('text')
  })

  it('ages', () => {
    const now = Date.parse('2026-05-10T12:00:00Z')
    expect(ageText(undefined, '2026-05-10T11:59:30Z', now)).toBe('just now')
    expect(ageText('2026-05-10T11:15:00Z', '2020-01-01T00:00:00Z', now)).toBe('45m ago')
    expect(ageText('2026-04-10T12:00:00Z', undefined, now)).toBe('30d ago')
    expect(ageText(undefined, undefined, now)).toBe('')
  })
})

describe('tool filters', () => {
  const tools = Array.from({ length: 12 }, (_, i) => ({ name: `tool${i}`, description: i === 11 ? 'Rebuild the search index' : '', category: `cat${String(i).padStart(2, '0')}` }))
  it('sorts categories and finds a tool by description in any case, whatever chips show', () => {
    expect(toolCategories(tools).slice(0, 10)).toHaveLength(10)
    expect(toolCategories(tools)[11]).toBe('cat11')
    expect(filterTools(tools, null, 'INDEX').map((t) => t.name)).toEqual(['tool11'])
    expect(filterTools(tools, 'cat03', '').map((t) => t.name)).toEqual(['tool3'])
  })
})
