import { describe, expect, it } from 'vitest'
import { makeCatalog } from './clientStore'
import { computeLeadStats, leadStatuses, statusLook } from './leadStore'
import { filterLeads, narrowLeads, readValue } from './LeadsPage'
import { orderMetrics } from './ReportsPage'
import { defaultTab, tabsFor } from './IntelligencePage'
import {
  badgeCount,
  blend,
  changeArrow,
  changeBarWidth,
  compareBars,
  contrastRatio,
  formatMoney,
  formatNumber,
  initials,
  parseTime,
  periodWords,
  productCount,
  readableOn,
  scoreColor,
  severityLook,
  signedChange,
  sortAlerts,
  timeSince,
} from './rules'
import type { Lead, Metric, ProductCatalogItem } from '../frame/businessRecords'
import { planLink } from './ui'

const MIN = 60_000
const NOW = Date.parse('2026-03-01T12:00:00Z')
const ago = (ms: number) => new Date(NOW - ms).toISOString()

describe('tags and colours', () => {
  it.each([
    ['critical', 'CRITICAL', '#B91C1C', '#FEF2F2'],
    ['warning', 'WARNING', '#B45309', '#FFFBEB'],
    ['info', 'INFO', '#2563EB', '#EFF6FF'],
    ['emergency', 'INFO', '#2563EB', '#EFF6FF'],
    ['', 'INFO', '#2563EB', '#EFF6FF'],
  ])('severity %j is %s', (severity, tag, color, background) => expect(severityLook(severity)).toEqual({ tag, color, background }))

  it.each([
    ...[...leadStatuses, statusLook('archived')].flatMap((s) => [
      [`lead status ${s.status}`, s.color, s.background],
      [`lead status ${s.status}`, s.color, '#FFFFFF'],
    ]),
    ...[90, 50, 10].map((score) => [`score ${score}`, scoreColor(score), '#FFFFFF']),
  ])('%s in %s reads at 4.5:1 on %s', (_, color, background) => expect(contrastRatio(color, background)).toBeGreaterThanOrEqual(4.5))

  it('orders alerts critical, warning, info, then the rest, keeping equal ranks in order', () => {
    const a = (severity: string, message: string) => ({ severity, message, product: 'p', timestamp: '' })
    const sorted = sortAlerts([a('odd', '1'), a('info', '2'), a('critical', '3'), a('warning', '4'), a('critical', '5')])
    expect(sorted.map((x) => x.message)).toEqual(['3', '5', '4', '2', '1'])
  })

  it.each([
    [0, '0'],
    [9, '9'],
    [10, '9+'],
    [12, '9+'],
  ])('%i alerts badge %s', (n, text) => expect(badgeCount(n)).toBe(text))
})

describe('numbers', () => {
  it.each([
    [0, '0'],
    [1234, '1,234'],
    [1234567.5, '1,234,567.5'],
    [NaN, '0'],
  ])('formatNumber(%s) = %s', (n, text) => expect(formatNumber(n)).toBe(text))

  it.each([
    [0, '—'],
    [-5, '—'],
    [12500, '$12,500'],
    [100.5, '$100.5'],
  ])('formatMoney(%s) = %s', (n, text) => expect(formatMoney(n)).toBe(text))

  it('pipeline value reads "$0" at zero', () => expect(formatMoney(0, '$0')).toBe('$0'))

  it.each([
    [4.5, '↑ 4.5%', '#15803d'],
    [-3.5, '↓ 3.5%', '#B91C1C'],
    [0, '0%', '#666'],
    [-0, '0%', '#666'],
  ])('changeArrow(%s)', (c, text, color) => expect(changeArrow(c)).toEqual({ text, color }))

  it.each([
    [5, '+5%', '#15803d'],
    [-12, '-12%', '#B91C1C'],
    [0, '0%', '#666'],
    [null, '0%', '#666'],
  ])('signedChange(%s)', (c, text, color) => expect(signedChange(c)).toEqual({ text, color }))

  it.each([
    ['12.5', 12.5],
    ['', 0],
    ['abc', 0],
  ])('estimated value %j sends %s', (t, v) => expect(readValue(t)).toBe(v))

  it.each([
    [0, '0 products'],
    [1, '1 product'],
    [3, '3 products'],
  ])('%i → %s', (n, text) => expect(productCount(n)).toBe(text))

  it.each([
    ['Ada', 'Lovelace', 'AL'],
    ['', 'lovelace', 'UL'],
    [null, null, 'U'],
    ['élodie', '', 'É'],
  ])('initials of %j %j', (f, l, text) => expect(initials(f, l)).toBe(text))
})

describe('bar widths', () => {
  it('change bars: the largest change is full width, zero is 3 %', () => {
    expect(changeBarWidth(-12, 12)).toBe(100)
    expect(changeBarWidth(5, 12)).toBeCloseTo(41.67, 1)
    expect(changeBarWidth(0, 0)).toBe(3)
    expect(changeBarWidth(null, 1)).toBe(3)
  })

  it('orders metrics by the size of their change, then by name', () => {
    const m = (label: string, change: number | null): Metric => ({ label, value: '1', change, period: '', product: 'p' })
    const list = [m('b', 5), m('a', -12), m('c', null)]
    expect(orderMetrics(list, 'change').map((x) => x.label)).toEqual(['a', 'b', 'c'])
    expect(orderMetrics(list, 'name').map((x) => x.label)).toEqual(['a', 'b', 'c'])
  })

  it.each([
    ['names, numbers and texts', [{ client_name: 'A', leads: 10 }, { name: 'B', leads: '5' }], [['A', '10', 100], ['B', '5', 50]]],
    ['zeros and missing names', [{ leads: 0 }, { leads: 0 }, { leads: 0 }], [['Client 1', '0', 2], ['Client 2', '0', 2], ['Client 3', '0', 2]]],
    ['formatted texts and the value field', [{ name: 'X', value: 2500, leads_formatted: '2.5k' }, { name: 'Y', value: 'n/a' }], [['X', '2.5k', 100], ['Y', '0', 2]]],
    ['thousands', [{ name: 'Z', leads: 12345 }], [['Z', '12,345', 100]]],
  ])('comparison bars: %s', (_, rows, want) => {
    expect(compareBars(rows as Record<string, unknown>[], 'leads').map((b) => [b.name, b.display, b.width])).toEqual(want)
  })
})

describe('relative time', () => {
  it.each([
    [30 * 1000, 'just now'],
    [59 * MIN, '59m ago'],
    [90 * MIN, '1h ago'],
    [24 * 60 * MIN, '1d ago'],
    [50 * 60 * MIN, '2d ago'],
  ])('%i ms ago reads %s', (ms, text) => expect(timeSince(ago(ms), NOW)).toBe(text))

  it('switches to a date from 30 days on', () => {
    expect(timeSince(ago(29 * 24 * 60 * MIN), NOW, { dateFrom30: true })).toBe('29d ago')
    expect(timeSince(ago(45 * 24 * 60 * MIN), NOW, { dateFrom30: true })).toBe('Jan 15')
  })

  it('reads the sync time "YYYY-MM-DD HH:MM:SS" as UTC', () => {
    expect(parseTime('2026-03-01 10:30:00')).toBe(Date.parse('2026-03-01T10:30:00Z'))
    expect(parseTime('2026-03-01 10:30')).toBe(Date.parse('2026-03-01T10:30:00Z'))
    expect(parseTime('2026-03-01T10:30:00.250')).toBe(Date.parse('2026-03-01T10:30:00.250Z'))
    expect(timeSince('2026-03-01 10:30:00', NOW)).toBe('1h ago')
    expect(timeSince('garbage', NOW)).toBe('')
    expect(timeSince(null, NOW)).toBe('')
  })

  it('capitalises "Just now" for the queued actions', () => expect(timeSince(ago(1000), NOW, { capital: true })).toBe('Just now'))
})

describe('product catalogue', () => {
  const item = (slug: string, over: Partial<ProductCatalogItem> = {}): ProductCatalogItem => ({
    slug,
    name: slug.toUpperCase(),
    description: '',
    color: '#123456',
    pricing_url: '',
    subscribed: true,
    tier_level: 1,
    tier_name: '',
    ...over,
  })

  it('falls back to the colour table, then #888, and labels a slug without an item', () => {
    const none = makeCatalog(null)
    expect(none.catalog).toEqual([])
    expect(none.getColor('morphic')).toBe('#10B981')
    expect(none.getColor('nope')).toBe('#888')
    expect(none.getLabel('rank-reach-pro')).toBe('Rank Reach Pro')
    const c = makeCatalog({ products: [], product_catalog: [item('morphic', { color: '', name: '' }), item('storefront', { subscribed: false })] })
    expect(c.getColor('morphic')).toBe('#10B981')
    expect(c.getLabel('morphic')).toBe('Morphic')
    expect(c.getColor('storefront')).toBe('#123456')
    expect(c.subscribedProducts.map((i) => i.slug)).toEqual(['morphic'])
    expect(c.unsubscribedProducts.map((i) => i.slug)).toEqual(['storefront'])
  })

  it('tabs of a site: its products, then the products nobody subscribes to; the first subscribed tab is chosen', () => {
    const catalog = [item('pipewise'), item('morphic'), item('clickscape'), item('storefront', { subscribed: false })]
    const tabs = tabsFor(catalog, ['morphic', 'pipewise'])
    expect(tabs.map((t) => t.slug)).toEqual(['pipewise', 'morphic', 'storefront'])
    expect(defaultTab(tabs)).toBe('pipewise')
    expect(tabsFor(catalog, []).length).toBe(4)
    expect(defaultTab([item('x', { subscribed: false })])).toBe('x')
  })
})

describe('plan links open only https addresses on the maker host', () => {
  it.each([
    ['/pricing/morphic', 'https://vantel.ca/pricing/morphic'],
    ['pricing', 'https://vantel.ca/pricing'],
    ['https://vantel.ca/plans', 'https://vantel.ca/plans'],
    ['https://shop.vantel.ca/plans', 'https://shop.vantel.ca/plans'],
    ['@evil.example/x', 'https://vantel.ca/@evil.example/x'],
    ['//evil.example/x', 'https://vantel.ca//evil.example/x'],
    ['javascript:alert(1)', null],
    ['http://vantel.ca/plans', null],
    ['https://vantel.ca.evil.example/', null],
    ['https://user:pw@vantel.ca/', null],
    ['data:text/html,<b>x</b>', null],
    ['', null],
    [null, null],
  ])('%j → %j', (url, want) => expect(planLink(url)).toBe(want))
})

describe('leads', () => {
  const lead = (over: Partial<Lead>): Lead => ({
    id: Math.random().toString(36),
    name: '',
    email: '',
    phone: '',
    company: '',
    source: 'manual',
    status: 'new',
    score: 0,
    value: 0,
    notes: '',
    product: 'pipewise',
    site: '',
    created_at: '',
    updated_at: '',
    ...over,
  })

  it('counts the page its own way: rounded average, proposal only in the total', () => {
    const s = computeLeadStats([lead({ score: 10, value: 5 }), lead({ score: 10, status: 'proposal' }), lead({ score: 11, status: 'won', value: 7.5 })])
    expect(s).toEqual({ total: 3, new_count: 1, contacted: 0, qualified: 0, won: 1, lost: 0, total_value: 12.5, avg_score: 10 })
    expect(computeLeadStats([]).avg_score).toBe(0)
  })

  it('narrows to the site: leads without a site, of its domain, or of its products', () => {
    const site = { domain: 'a.example', name: 'A', products: ['pipewise'] }
    const leads = [lead({ name: 'none' }), lead({ name: 'mine', site: 'a.example', product: 'x' }), lead({ name: 'other-same-product', site: 'b.example' }), lead({ name: 'other', site: 'b.example', product: 'x' })]
    expect(narrowLeads(leads, site).map((l) => l.name)).toEqual(['none', 'mine', 'other-same-product'])
    expect(narrowLeads(leads, null)).toHaveLength(4)
  })

  it('searches name, email and company regardless of case, after the status filter', () => {
    const leads = [lead({ name: 'Ann', company: 'acme corp' }), lead({ name: 'Bob', email: 'BOB@X.IO', status: 'won' })]
    expect(filterLeads(leads, 'all', 'ACME').map((l) => l.name)).toEqual(['Ann'])
    expect(filterLeads(leads, 'all', 'bob@x').map((l) => l.name)).toEqual(['Bob'])
    expect(filterLeads(leads, 'new', 'bob')).toEqual([])
  })
})

describe('periodWords', () => {
  it.each([
    ['30d', 'Last 30 days', 'vs previous 30 days'],
    ['7 days', 'Last 7 days', 'vs previous 7 days'],
    ['1d', 'Today', 'vs yesterday'],
    ['Today', 'Today', 'vs yesterday'],
    ['MTD', 'MTD', 'vs previous MTD'],
    ['', '', ''],
  ])('%j reads %j, %j', (period, title, versus) => expect(periodWords(period)).toEqual({ title, versus }))
})


describe('a product colour for text', () => {
  it.each([
    ['#D4A843', '#FFFFFF'],
    ['#22C55E', '#FFFFFF'],
    ['#3B82F6', blend('#3B82F6', 0.12)],
    ['#FFFFFF', '#FFFFFF'],
    ['#fc0', '#FFFFFF'],
    ['#10B981CC', '#FFFFFF'],
  ])('%s on %s reads at 4.5:1 and keeps its hue', (color, background) => {
    const text = readableOn(color, background)
    expect(contrastRatio(text, background)).toBeGreaterThanOrEqual(4.5)
    const [r, g, b] = [1, 3, 5].map((i) => parseInt(text.slice(i, i + 2), 16))
    // darkened towards black: the channels keep their order
    const full = color.length === 4 ? [...color.slice(1)].map((c) => parseInt(c + c, 16)) : [1, 3, 5].map((i) => parseInt(color.slice(i, i + 2), 16))
    expect([r >= g, g >= b, r >= b]).toEqual([full[0] >= full[1], full[1] >= full[2], full[0] >= full[2]])
  })

  it('keeps a colour that already reads, and gives grey for one that is no colour', () => {
    expect([readableOn('#1a1a1a'), readableOn('red')]).toEqual(['#1a1a1a', '#666666'])
  })
})
