import { beforeEach, describe, expect, it, vi } from 'vitest'
import { resetAccountData } from '../account/accountReset'
import type { ArgsOf, ResultOf } from '../frame/commands'
import { ready } from '../frame/loadable'
import { ToastStore } from '../frame/toasts'
import { fakeBackend, settle, type FakeBackend } from '../test/fakeBackend'
import { ClientStore, IntelligenceStore, ProductActionStore } from './clientStore'
import { LeadStore } from './leadStore'
import type { ClientSummaryReply, Insight, Lead, ProductAction } from '../frame/businessRecords'

const client = (id: string) => ({ id, name: id, domain: `${id}.example`, plan: 'Pro', products: [], status: 'healthy', sites_by_product: {}, product_catalog: [] })
const summary = (id: string): ClientSummaryReply => ({ client: client(id), metrics: [{ label: id, value: '1', change: null, period: '', product: 'p' }], alerts: [] })
const insight = (id: string): Insight => ({ id, category: '', title: '', description: '', product: 'p', impact: '', suggested_action: null })
const lead = (over: Partial<Lead>): Lead => ({
  id: '', name: '', email: '', phone: '', company: '', source: 'manual', status: 'new', score: 0, value: 0,
  notes: '', product: '', site: '', created_at: '', updated_at: '', ...over,
})
const toasts = () => ToastStore.getState().toasts.map((t) => [t.type, t.message])

/** A command whose answers the test releases by hand, per client id. */
function held<K extends 'get_client_summary' | 'get_insights'>(
  backend: FakeBackend,
  cmd: K,
  answer: (args: ArgsOf<K>) => ResultOf<K>,
) {
  const waiting = new Map<string, () => void>()
  backend.on(cmd, (args: ArgsOf<K>) => new Promise<ResultOf<K>>((resolve) => waiting.set(args.clientId, () => resolve(answer(args)))))
  return (id: string) => {
    waiting.get(id)?.()
    waiting.delete(id)
  }
}

describe('business stores', () => {
  let backend: FakeBackend
  beforeEach(() => {
    backend = fakeBackend()
    resetAccountData()
    ToastStore.setState({ toasts: [] })
    vi.spyOn(console, 'error').mockImplementation(() => {})
  })

  it('get_clients answering null leaves an empty list; a failure keeps the list and warns', async () => {
    backend.on('get_clients', null)
    ClientStore.setState({ clients: ready([client('old')]) })
    await ClientStore.getState().fetchClients()
    expect(ClientStore.getState().clients.data).toEqual([])
    ClientStore.setState({ clients: ready([client('kept')]) })
    backend.on('get_clients', () => Promise.reject('disk'))
    await ClientStore.getState().fetchClients()
    expect(ClientStore.getState().clients.data?.map((c) => c.id)).toEqual(['kept'])
    expect(ClientStore.getState().clients.status).toBe('failed')
    expect(ClientStore.getState().clients.error).toBe('Could not load client data: disk')
    expect(toasts()).toEqual([['warning', 'Could not load client data']])
  })

  it('a failing set_active_client keeps the previous summary on screen while the new id is already active', async () => {
    ClientStore.setState({ activeClientId: 'a', summary: ready(summary('a')) })
    backend.on('set_active_client', () => Promise.reject('Store error: locked'))
    await ClientStore.getState().setActiveClient('b')
    const s = ClientStore.getState()
    expect([s.activeClientId, s.summary.data?.client.id, s.summary.status]).toEqual(['b', 'a', 'failed'])
    expect(toasts()).toEqual([['warning', 'Could not load client details']])
  })

  it('switching clients fast never shows the old client under the new one', async () => {
    backend.on('set_active_client', null).on('get_activity_feed', [])
    const release = held(backend, 'get_client_summary', (a) => summary(String(a.clientId)))
    const first = ClientStore.getState().setActiveClient('a')
    await settle()
    const second = ClientStore.getState().setActiveClient('b')
    await settle()
    release('b')
    await second
    release('a')
    await first
    expect(ClientStore.getState().summary.data?.client.id).toBe('b')

    // The same for a late summary, insights and a report asked for the client left behind.
    const releaseInsights = held(backend, 'get_insights', (a) => [insight(`ins-${a.clientId}`)])
    const late = IntelligenceStore.getState().fetchInsights('a')
    const current = IntelligenceStore.getState().fetchInsights('b')
    releaseInsights('b')
    await current
    releaseInsights('a')
    await late
    const insightsOf = (id: string) => IntelligenceStore.getState().insightsByClient[id]?.data?.map((i) => i.id)
    expect(insightsOf('b')).toEqual(['ins-b'])
    expect(insightsOf('a')).toBeUndefined()
    // The account-wide read after a sync fills its own slot, never the chosen client's.
    const all = IntelligenceStore.getState().fetchInsights('')
    releaseInsights('')
    await all
    expect([insightsOf(''), insightsOf('b')]).toEqual([['ins-'], ['ins-b']])

    backend.on('get_product_report', (a) => ({
      product: a.product, product_label: '', report_type: '', generated_at: '', sections: [], tier_level: 0, tier_name: '',
    }))
    ClientStore.setState({ activeClientId: 'c' })
    await IntelligenceStore.getState().fetchProductReport('b', 'seo', null)
    expect(IntelligenceStore.getState().report.data).toBeUndefined()
    expect(IntelligenceStore.getState().report.status).not.toBe('loading')
  })

  it('a report request shows no report while it loads; a failed comparison is an empty list', async () => {
    IntelligenceStore.setState({ report: ready({ product: 'seo' } as never) })
    backend.on('get_product_report', () => new Promise(() => {}))
    void IntelligenceStore.getState().fetchProductReport('a', 'seo')
    expect(IntelligenceStore.getState().report.data).toBeUndefined()
    expect(backend.callsOf('get_product_report')).toEqual([{ clientId: 'a', product: 'seo', domain: null }])
    backend.on('compare_clients', () => Promise.reject('HTTP 500'))
    await IntelligenceStore.getState().compareClients('leads')
    expect(IntelligenceStore.getState().compareData.data ?? []).toEqual([])
    expect(IntelligenceStore.getState().compareData.error).toBe('Could not compare the clients: HTTP 500')
  })

  const action: ProductAction = {
    id: 'products:uptime_sentinel_check',
    product: 'uptime-sentinel',
    label: 'Check',
    description: '',
    server_id: 'products',
    tool_name: 'uptime_sentinel_check',
    requires_input: false,
    input_schema: null,
  }

  it.each([
    ['a plain answer', { content: [{ type: 'text', text: 'ok' }], is_error: false }, ['success', 'Check completed']],
    ['an answer flagged as an error', { content: [{ type: 'text', text: 'site unreachable' }], is_error: true }, ['error', 'Check failed: site unreachable']],
    ['a flagged answer without text', { content: [], is_error: true }, ['error', 'Check failed']],
  ])('an action with %s toasts %j', async (_, answer, toast) => {
    backend.on('mcp_call_tool', answer)
    const got = await ProductActionStore.getState().executeAction(action, { channel: '#ops' })
    expect(got).toEqual(answer)
    expect(toasts()).toEqual([toast])
    expect(backend.callsOf('mcp_call_tool')).toEqual([{ serverId: 'products', toolName: 'uptime_sentinel_check', argumentsJson: '{"channel":"#ops"}' }])
    expect(ProductActionStore.getState().executingId).toBeNull()
  })

  it('a failing action toasts its text and passes the failure on', async () => {
    backend.on('mcp_call_tool', () => Promise.reject("MCP server 'products' is not running"))
    await expect(ProductActionStore.getState().executeAction(action)).rejects.toBe("MCP server 'products' is not running")
    expect(toasts()).toEqual([['error', "MCP server 'products' is not running"]])
  })

  it('a lead is created under the client shown, put first, and counted by the page', async () => {
    backend.on('get_leads', {
      leads: [lead({ id: 'l1', status: 'won', score: 10, value: 5 })],
      stats: { total: 1, new_count: 0, contacted: 0, qualified: 0, won: 1, lost: 0, total_value: 5, avg_score: 10 },
    })
    await LeadStore.getState().fetchLeads('c2')
    backend.on('create_lead', (a) => lead({ id: 'l2', ...JSON.parse(a.data), status: 'new', score: 11 }))
    await LeadStore.getState().createLead({ name: '  Ann ', email: 'not-an-email', phone: '', company: '', source: 'manual', value: 12.5 })
    expect(backend.callsOf('create_lead')).toEqual([
      { data: JSON.stringify({ name: '  Ann ', email: 'not-an-email', phone: '', company: '', source: 'manual', value: 12.5 }), clientId: 'c2' },
    ])
    const s = LeadStore.getState().list.data
    expect(s?.leads.map((l) => l.id)).toEqual(['l2', 'l1'])
    expect([s?.stats?.total, s?.stats?.won, s?.stats?.new_count, s?.stats?.avg_score, s?.stats?.total_value]).toEqual([2, 1, 1, 11, 17.5])
  })

  it('a lead refused for want of a client says so and adds nothing', async () => {
    backend.on('create_lead', () => Promise.reject('No client to add the lead to: choose a client first'))
    const form = { name: 'Ann', email: '', phone: '', company: '', source: 'manual', value: 0 }
    expect(await LeadStore.getState().createLead(form)).toBe(false)
    expect(backend.callsOf('create_lead')[0]).not.toHaveProperty('clientId')
    expect(LeadStore.getState().list.data?.leads ?? []).toEqual([])
    expect(toasts()).toEqual([['error', 'Could not add the lead: No client to add the lead to: choose a client first']])
  })

  it('a status change is kept only when the back end took it; a failed load empties the list', async () => {
    LeadStore.setState({ list: ready({ leads: [{ id: 'l1', status: 'new' } as never], stats: null }) })
    const held = () => LeadStore.getState().list.data
    backend.on('update_lead_status', () => Promise.reject('locked'))
    await LeadStore.getState().updateLeadStatus('l1', 'won')
    expect(held()?.leads[0].status).toBe('new')
    expect(toasts()).toEqual([['error', "Could not change the lead's status: locked"]])
    backend.on('update_lead_status', null)
    await LeadStore.getState().updateLeadStatus('l1', 'won')
    expect(held()?.leads[0].status).toBe('won')
    expect(held()?.stats?.won).toBe(1)
    backend.on('get_leads', () => Promise.reject('gone'))
    await LeadStore.getState().fetchLeads('c1')
    expect([held()?.leads ?? [], held()?.stats ?? null]).toEqual([[], null])
    expect(LeadStore.getState().list.error).toBe('Could not read the leads: gone')
  })
})
