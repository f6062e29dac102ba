import { beforeEach, describe, expect, it, vi } from 'vitest'
import type { Json } from '../frame/bridge'
import { ToastStore } from '../frame/toasts'
import type { Loadable } from '../frame/loadable'
import { fakeBackend, settle } from '../test/fakeBackend'
import { AdminConsoleStore, isEmptyValue, pickList } from './adminConsoleStore'
import { countLine } from './adminParts'
import { contrastRatio } from '../business/rules'
import { ageText, filterTools, formatValue, MEMORY_CATEGORIES, memoryLook, money, reportBody, riskLook, toolCategories, visibleEntries } from './adminRules'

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
  type Page = 'tools' | 'memory' | 'conversations'
  const pages: [Page, string, string, () => Promise<void>, () => unknown, string][] = [
    ['tools', 'tools:registry', 'tools', () => AdminConsoleStore.getState().loadTools(), () => AdminConsoleStore.getState().tools, 'Could not read the tool registry'],
    ['memory', 'memory:all', 'memories', () => AdminConsoleStore.getState().loadMemories(true), () => AdminConsoleStore.getState().memories, 'Could not read the memories'],
    ['conversations', 'conversations:list', 'conversations', () => AdminConsoleStore.getState().loadConversations(), () => AdminConsoleStore.getState().conversations, 'Could not read the conversations'],
  ]
  const items = (n: number) => Array.from({ length: n }, (_, i) => ({ id: `i${i}`, name: `i${i}` }))

  it.each(pages)('%s: every visit reads the list from the service, the cache showing meanwhile; a failed read is said beside the kept list', async (list, key, listKey, visit, state, failure) => {
    let cache: Json = { [listKey]: items(3) }
    let answer: (fail?: string) => void = () => {}
    const b = fakeBackend()
      .on('admin_get_cached', ({ cacheKey }: Record<string, unknown>) => (cacheKey === key ? cache : null))
      .on('admin_sync_now', () => new Promise<null>((resolve, reject) => (answer = (why) => (why ? reject(why) : resolve(null)))))
    AdminConsoleStore.getState().forget(list)
    const first = visit()
    await settle()
    expect(state()).toEqual({ status: 'loading', data: items(3) })
    cache = { [listKey]: items(2) }
    answer()
    await first
    expect(state()).toEqual({ status: 'ready', data: items(2) })

    // Left and visited again with the service now failing: read again, and said failed.
    AdminConsoleStore.getState().forget(list)
    const again = visit()
    await settle()
    answer('Admin tools sync failed: Admin API error: 503 Service Unavailable')
    await again
    expect(state()).toEqual({ status: 'failed', data: items(2), error: `${failure}: Admin tools sync failed: Admin API error: 503 Service Unavailable` })
    expect(countLine(state() as Loadable<unknown[]>, (l) => `${l.length} of them`)).toBe('2 of them, as last read: reading again failed')
    expect(b.callsOf('admin_sync_now')).toEqual([{ list }, { list }])
  })

  it.each(pages)('%s: a service failing from the start with nothing cached is "Not read", never an empty list', async (list, _key, _listKey, visit, state) => {
    fakeBackend()
      .on('admin_get_cached', null)
      .on('admin_sync_now', () => Promise.reject('Admin API unreachable: connection refused'))
    AdminConsoleStore.getState().forget(list)
    await visit()
    expect((state() as Loadable<unknown[]>).data).toBeUndefined()
    expect(countLine(state() as Loadable<unknown[]>, () => 'none')).toBe('Not read')
  })

  it('another memory category reads the cache, and the service only while the cache holds nothing', async () => {
    let cache: Json = null
    const b = fakeBackend()
      .on('admin_get_cached', () => cache)
      .on('admin_sync_now', () => {
        cache = [{ id: 'm1', category: 'fact' }, { id: 'm2', category: 'preference' }]
        return null
      })
    AdminConsoleStore.getState().forget('memory')
    AdminConsoleStore.getState().chooseMemoryCategory('fact')
    await settle()
    expect(AdminConsoleStore.getState().memories.data).toEqual([{ id: 'm1', category: 'fact' }])
    AdminConsoleStore.getState().chooseMemoryCategory('preference')
    await settle()
    expect(AdminConsoleStore.getState().memories.data).toEqual([{ id: 'm2', category: 'preference' }])
    expect(b.callsOf('admin_sync_now')).toEqual([{ list: 'memory' }])
  })

  it('reports, conversation details and system panels', async () => {
    const b = fakeBackend()
      .on('admin_get_cached', ({ cacheKey }: Record<string, unknown>) =>
        (({ 'intel:intelligence.revenue': { data: { arr: 1 } }, 'conversations:detail:c1': { id: 'c1' } }) as Record<string, Json>)[cacheKey as string] ?? null,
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
    await s.loadPanel('db.status')
    expect(AdminConsoleStore.getState().panels['db.status']).toEqual({
      status: 'failed',
      data: undefined,
      error: 'Could not read this panel: Admin API error: 500',
    })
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

describe('tag colours', () => {
  it.each([
    ...['read_only', 'local_write', 'external_send', 'operational', 'destructive'].map((r) => [`risk ${r}`, riskLook(r)] as const),
    ...MEMORY_CATEGORIES.map((c) => [`memory ${c}`, memoryLook(c)] as const),
  ])('the %s tag reads at 4.5:1', (_, look) => expect(contrastRatio(look.text, look.background)).toBeGreaterThanOrEqual(4.5))
})

describe('what the console holds', () => {
  const store = () => AdminConsoleStore.getState()
  const toasts = () => ToastStore.getState().toasts.map((t) => [t.type, t.message])
  beforeEach(() => {
    for (const page of ['analytics', 'tools', 'memory', 'conversations'] as const) store().forget(page)
    ToastStore.setState({ toasts: [] })
  })

  it('a report: loaded once, an empty one is no report, a failed refresh keeps the figures beside its error', async () => {
    let fresh: Json | Error = { mrr: 2 }
    const b = fakeBackend()
      .on('admin_get_cached', ({ cacheKey }) => (cacheKey === 'intel:intelligence.executive_dashboard' ? { mrr: 1 } : null))
      .on('admin_refresh_intelligence', ({ toolKey }) => {
        if (toolKey === 'intelligence.morning_briefing') return {}
        if (fresh instanceof Error) throw fresh.message
        return fresh
      })
    await store().loadReport('intelligence.executive_dashboard')
    await store().loadReport('intelligence.executive_dashboard')
    expect(b.callsOf('admin_get_cached')).toHaveLength(1)
    expect(store().reports['intelligence.executive_dashboard']).toEqual({ status: 'ready', data: { mrr: 1 } })
    await store().loadReport('intelligence.morning_briefing')
    expect(store().reports['intelligence.morning_briefing']).toEqual({ status: 'ready', data: null })

    fresh = new Error('FastAPI error: 500 Internal Server Error')
    await store().refreshReport('intelligence.executive_dashboard')
    expect(store().reports['intelligence.executive_dashboard']).toEqual({
      status: 'failed',
      data: { mrr: 1 },
      error: 'Could not refresh this report: FastAPI error: 500 Internal Server Error',
    })
    expect(store().refreshedAt).toBeNull()
    fresh = { mrr: 2 }
    await store().refreshReport('intelligence.executive_dashboard')
    expect(store().reports['intelligence.executive_dashboard']).toEqual({ status: 'ready', data: { mrr: 2 } })
    expect(store().refreshedAt).not.toBeNull()

    // A first read that fails is a failure without figures, not an empty report.
    fakeBackend().on('admin_get_cached', () => {
      throw 'DB lock error'
    })
    await store().loadReport('intelligence.revenue')
    expect(store().reports['intelligence.revenue']).toEqual({ status: 'failed', data: undefined, error: 'DB lock error' })
  })

  it('memories: a failed read is a failure, a category filters, a refused add or delete says so and changes nothing', async () => {
    let failing = true
    fakeBackend()
      .on('admin_get_cached', () => {
        if (failing) throw 'DB lock error'
        return [
          { id: 'm1', category: 'fact' },
          { id: 'm2', category: 'preference' },
        ]
      })
      .on('admin_add_memory', () => {
        throw 'Admin API unreachable: refused'
      })
      .on('admin_delete_memory', () => {
        throw 'Admin API error: 500'
      })
    await store().loadMemories()
    expect(store().memories).toEqual({ status: 'failed', data: undefined, error: 'Could not read the memories: DB lock error' })
    failing = false
    store().chooseMemoryCategory('preference')
    await vi.waitFor(() => expect(store().memories).toEqual({ status: 'ready', data: [{ id: 'm2', category: 'preference' }] }))

    expect(await store().addMemory('x', 'fact')).toBe(false)
    expect(await store().deleteMemory('m2')).toBe(false)
    expect(store().memories.data).toHaveLength(1)
    expect(toasts()).toEqual([
      ['error', 'Could not add the memory: Admin API unreachable: refused'],
      ['error', 'Could not delete the memory: Admin API error: 500'],
    ])
  })
})
