import { act, fireEvent, render, screen, waitFor, within } from '@testing-library/react'
import { beforeEach, describe, expect, it } from 'vitest'
import { ToastStore } from '../frame/toasts'
import { SettingsStore } from '../config/settingsStore'
import { fakeBackend, settle, type FakeBackend } from '../test/fakeBackend'
import { disconnectIntegration } from '../integrations/IntegrationsTab'
import { WebhookStore } from '../integrations/webhookStore'
import type { McpServerStatus } from '../frame/commands'
import { ConnectionsPage } from './ConnectionsPage'
import { ServerStatusStore } from './serverStatusStore'

const fresh = SettingsStore.getInitialState()
let backend: FakeBackend
// The credential store of the fake: server id → key → value.
let vault: Map<string, Map<string, string>>
// What the fake back end says runs.
let rows: McpServerStatus[]
const row = (server_id: string, status: McpServerStatus['status'], tool_count = 0, error: string | null = null) => ({ server_id, name: server_id, status, tool_count, error })

beforeEach(async () => {
  SettingsStore.setState(fresh, true)
  WebhookStore.setState(WebhookStore.getInitialState(), true)
  ToastStore.setState({ toasts: [] })
  ServerStatusStore.setState(ServerStatusStore.getInitialState(), true)
  vault = new Map()
  rows = []
  backend = fakeBackend()
    .on('load_orlo_settings', '{}')
    .on('save_orlo_settings', null)
    .on('mcp_sync_enabled', null)
    .on('mcp_check_command', null)
    .on('mcp_get_status', () => rows)
    .on('mcp_stop_server', null)
    .on('mcp_store_credential', ({ serverId, key, value }: Record<string, unknown>) => {
      if (value === 'refuse') throw 'Failed to store credential'
      if (!vault.has(serverId as string)) vault.set(serverId as string, new Map())
      vault.get(serverId as string)!.set(key as string, value as string)
      return null
    })
    .on('mcp_check_credentials', ({ serverId, keys }: Record<string, unknown>) =>
      (keys as string[]).filter((k) => vault.get(serverId as string)?.has(k)),
    )
    .on('mcp_delete_server_credentials', ({ serverId, keys }: Record<string, unknown>) => {
      for (const k of keys as string[]) vault.get(serverId as string)?.delete(k)
      return null
    })
  await SettingsStore.getState().loadAll()
})

const lastDoc = () => JSON.parse(backend.callsOf('save_orlo_settings').at(-1)!.settingsJson as string)
const server = (id: string) => SettingsStore.getState().mcpServers.find((s) => s.id === id)!
const card = (id: string) => document.querySelector(`[data-server-id="${id}"]`) as HTMLElement

describe('connections page', () => {
  it('asks for the missing secret before switching a server on, and stores it trimmed', async () => {
    render(<ConnectionsPage />)
    fireEvent.click(within(card('github')).getByRole('switch'))
    const dialog = await screen.findByRole('dialog', { name: 'GitHub requires credentials' })
    expect(server('github').enabled).toBe(false)
    const connect = within(dialog).getByRole('button', { name: 'Connect' }) as HTMLButtonElement
    const field = within(dialog).getByLabelText('Personal Access Token') as HTMLInputElement
    fireEvent.change(field, { target: { value: '   ' } })
    expect(connect.disabled).toBe(true)
    fireEvent.change(field, { target: { value: '  ghp_test0token  ' } })
    fireEvent.click(connect)
    await waitFor(() => expect(server('github').enabled).toBe(true))
    expect(vault.get('github')!.get('GITHUB_PERSONAL_ACCESS_TOKEN')).toBe('ghp_test0token')
    expect(screen.queryByRole('dialog')).toBeNull()
    expect(JSON.stringify(lastDoc())).not.toContain('ghp_test0token')
    expect(backend.callsOf('mcp_sync_enabled').length).toBeGreaterThan(0)
  })

  it('keeps the prompt open with its values when the store refuses a key', async () => {
    SettingsStore.setState({
      mcpServers: [
        ...SettingsStore.getState().mcpServers,
        { id: 'two', name: 'Two', description: '', transport: 'stdio', command: 'node', args: [], envVars: { A_KEY: '', B_KEY: '' }, secureKeys: ['A_KEY', 'B_KEY'], enabled: false, builtin: false, source: 'custom', category: '' },
      ],
    })
    render(<ConnectionsPage />)
    fireEvent.click(within(card('two')).getByRole('switch'))
    const dialog = await screen.findByRole('dialog', { name: 'Two requires credentials' })
    fireEvent.change(within(dialog).getByLabelText('A KEY'), { target: { value: 'first' } })
    fireEvent.change(within(dialog).getByLabelText('B KEY'), { target: { value: 'refuse' } })
    fireEvent.click(within(dialog).getByRole('button', { name: 'Connect' }))
    await waitFor(() => expect(ToastStore.getState().toasts.map((t) => t.message)).toContain('Failed to save credentials: Failed to store credential'))
    expect(vault.get('two')!.get('A_KEY')).toBe('first')
    expect((within(dialog).getByLabelText('B KEY') as HTMLInputElement).value).toBe('refuse')
    expect(server('two').enabled).toBe(false)
  })

  it('saves card credentials to the store, never into the document or back into a field', async () => {
    render(<ConnectionsPage />)
    fireEvent.click(within(card('slack')).getByRole('button', { name: 'Expand Slack' }))
    fireEvent.click(within(card('slack')).getByRole('button', { name: 'Configure' }))
    fireEvent.change(within(card('slack')).getByLabelText('SLACK_BOT_TOKEN'), { target: { value: 'xoxb-secret-1' } })
    fireEvent.change(within(card('slack')).getByLabelText('SLACK_TEAM_ID'), { target: { value: 'T0TEAM' } })
    fireEvent.click(within(card('slack')).getByRole('button', { name: 'Save Credentials' }))
    await waitFor(() => expect(within(card('slack')).queryByRole('button', { name: 'Save Credentials' })).toBeNull())
    expect(vault.get('slack')!.get('SLACK_BOT_TOKEN')).toBe('xoxb-secret-1')
    expect(server('slack').envVars).toEqual({ SLACK_BOT_TOKEN: '', SLACK_TEAM_ID: 'T0TEAM' })
    expect(lastDoc().mcpServers.find((s: { id: string }) => s.id === 'slack').envVars).toEqual({ SLACK_BOT_TOKEN: '', SLACK_TEAM_ID: 'T0TEAM' })
    // The stored token reads as set, and editing again starts with an empty secret field.
    await waitFor(() => expect(within(card('slack')).queryByText('Not configured')).toBeNull())
    fireEvent.click(within(card('slack')).getByRole('button', { name: 'Configure' }))
    expect((within(card('slack')).getByLabelText('SLACK_BOT_TOKEN') as HTMLInputElement).value).toBe('')
    expect((within(card('slack')).getByLabelText('SLACK_TEAM_ID') as HTMLInputElement).value).toBe('T0TEAM')
  })

  it('moves a typed value of a variable that looks secret into the credential store', async () => {
    SettingsStore.setState({
      mcpServers: [
        { id: 'x', name: 'X', description: '', transport: 'stdio', command: 'node', args: [], envVars: { SERVICE_API_KEY: '', REGION: 'eu' }, enabled: false, builtin: false, source: 'custom', category: '' },
      ],
    })
    render(<ConnectionsPage />)
    fireEvent.click(within(card('x')).getByRole('button', { name: 'Expand X' }))
    fireEvent.click(within(card('x')).getByRole('button', { name: 'Configure' }))
    fireEvent.change(within(card('x')).getByLabelText('SERVICE_API_KEY'), { target: { value: 'k-123' } })
    fireEvent.click(within(card('x')).getByRole('button', { name: 'Save Credentials' }))
    await waitFor(() => expect(server('x').secureKeys).toEqual(['SERVICE_API_KEY']))
    expect(vault.get('x')!.get('SERVICE_API_KEY')).toBe('k-123')
    expect(JSON.stringify(SettingsStore.getState().mcpServers)).not.toContain('k-123')
    expect(JSON.stringify(lastDoc())).not.toContain('k-123')
  })

  it('removing a server deletes its stored credentials', async () => {
    vault.set('ext-a', new Map([['TOKEN', 't'], ['PLAIN_SECRET', 's']]))
    const record = { id: 'ext-a', name: 'A', description: '', transport: 'stdio' as const, command: 'node', args: [], envVars: { TOKEN: '', PLAIN_SECRET: '' }, secureKeys: ['TOKEN'], enabled: false, builtin: false, source: 'custom' as const, category: '' }
    await SettingsStore.getState().addMcpServer(record)
    await SettingsStore.getState().removeMcpServer(record.id)
    expect(SettingsStore.getState().mcpServers.some((s) => s.id === 'ext-a')).toBe(false)
    expect(backend.callsOf('mcp_delete_server_credentials')).toEqual([{ serverId: 'ext-a', keys: ['TOKEN', 'PLAIN_SECRET'] }])
    expect(vault.get('ext-a')!.size).toBe(0)
  })

  it('disconnecting an integration switches off the servers it set up and stops them', async () => {
    SettingsStore.setState((s) => ({
      integrations: s.integrations.map((i) => (i.id === 'slack' ? { ...i, connected: true } : i)),
      mcpServers: s.mcpServers.map((m) => (m.id === 'slack' || m.id === 'memory' ? { ...m, enabled: true } : m)),
    }))
    const syncs = backend.callsOf('mcp_sync_enabled').length
    await disconnectIntegration(SettingsStore.getState().integrations.find((i) => i.id === 'slack')!)
    expect(server('slack').enabled).toBe(false)
    expect(server('memory').enabled).toBe(true)
    expect(SettingsStore.getState().integrations.find((i) => i.id === 'slack')!.connected).toBe(false)
    expect(backend.callsOf('mcp_sync_enabled').length).toBe(syncs + 1)
  })

  it('counts the webhooks once they are read, and shows no count while it is not known', async () => {
    const hook = { id: 'w1', name: 'Zap', direction: 'outgoing', url: 'https://example.com/h', secret: 's', events: [], headers: {}, enabled: true, created_at: '', updated_at: '' }
    const webhooksTab = () => screen.getByRole('tab', { name: /Webhooks/ }).textContent
    backend.on('webhook_list', () => Promise.reject('database is locked'))
    const view = render(<ConnectionsPage />)
    await act(settle)
    expect(webhooksTab()).toBe('Webhooks')
    view.unmount()
    backend.on('webhook_list', [hook])
    render(<ConnectionsPage />)
    await waitFor(() => expect(webhooksTab()).toBe('Webhooks1'))
  })

  it('shows the run state of each server from its events', async () => {
    SettingsStore.setState((s) => ({ mcpServers: s.mcpServers.map((m) => (m.id === 'memory' ? { ...m, enabled: true } : m)) }))
    rows = [row('memory', 'stopped')]
    render(<ConnectionsPage />)
    await waitFor(() => expect(within(card('memory')).getByTestId('status-badge').textContent).toBe('Stopped'))
    // Switched on and not running with no failure told: the card says what happened and what to do.
    expect(within(card('memory')).getByTestId('stopped-reason').textContent).toMatch(/^Switched on but not running: .*Switch it off and on again/)
    backend.emit('mcp-server-status', { server_id: 'memory', status: 'running', tool_count: 9 })
    await waitFor(() => expect(within(card('memory')).getByTestId('status-badge').textContent).toBe('Running (9 tools)'))
    expect(within(card('memory')).queryByTestId('stopped-reason')).toBeNull()
    backend.emit('mcp-server-status', { server_id: 'memory', status: 'error', tool_count: 0, error: 'spawn failed' })
    await waitFor(() => expect(within(card('memory')).getByTestId('status-badge').textContent).toBe('Error'))
    fireEvent.click(within(card('memory')).getByRole('button', { name: 'Expand Memory' }))
    expect(within(card('memory')).getByText('spawn failed')).toBeTruthy()
  })

  it('shows a shipped server this build cannot run as not available, with the reason, not switched on and not counted', async () => {
    const reason = "Not available in this build: its script 'web-search.mjs' is not installed, and this build pins no digest to check a downloaded copy against"
    expect(server('web-search').enabled).toBe(true)
    rows = [row('web-search', 'unavailable', 0, reason), row('system-automation', 'running', 3)]
    render(<ConnectionsPage />)
    await waitFor(() => expect(within(card('web-search')).getByTestId('status-badge').textContent).toBe('Not available in this build'))
    expect(within(card('web-search')).getByTestId('unavailable-reason').textContent).toBe(reason)
    const toggle = within(card('web-search')).getByRole('switch') as HTMLButtonElement
    expect([toggle.getAttribute('aria-checked'), toggle.disabled]).toEqual(['false', true])
    fireEvent.click(toggle)
    expect(server('web-search').enabled).toBe(true)
    expect(screen.getByText(/ active$/).textContent).toBe('1 active')
    // The mirror: a server that runs keeps its switch.
    const running = within(card('system-automation')).getByRole('switch') as HTMLButtonElement
    expect([running.getAttribute('aria-checked'), running.disabled]).toEqual(['true', false])
  })

  it('says in its words why a server ended, the transport detail behind Details', async () => {
    SettingsStore.setState((s) => ({ mcpServers: s.mcpServers.map((m) => (m.id === 'memory' ? { ...m, enabled: true } : m)) }))
    rows = [row('memory', 'running', 9)]
    render(<ConnectionsPage />)
    await waitFor(() => expect(within(card('memory')).getByTestId('status-badge').textContent).toBe('Running (9 tools)'))
    backend.emit('mcp-server-status', {
      server_id: 'memory',
      status: 'stopped',
      tool_count: 0,
      error: "MCP server 'Memory' has ended its session (details: 404 Not Found: Session not found)",
    })
    await waitFor(() => expect(within(card('memory')).getByTestId('status-badge').textContent).toBe('Stopped'))
    const said = within(card('memory')).getByTestId('stopped-reason')
    expect(said.textContent).toMatch(/^MCP server 'Memory' has ended its session.*Switch it off and on again to start it\.$/)
    const detail = within(said).getByTestId('error-details')
    expect([detail.hidden, detail.textContent]).toEqual([true, '404 Not Found: Session not found'])
    fireEvent.click(within(said).getByTestId('error-details-toggle'))
    expect(detail.hidden).toBe(false)
  })

  it('reads what runs on every visit, follows a server that ends later, and counts only running servers', async () => {
    const on = ['memory', 'filesystem', 'github']
    SettingsStore.setState((s) => ({ mcpServers: s.mcpServers.map((m) => (on.includes(m.id) ? { ...m, enabled: true } : m)) }))
    rows = [row('memory', 'running', 9), row('filesystem', 'error', 0, 'spawn node ENOENT')]
    const badge = (id: string) => within(card(id)).getByTestId('status-badge').textContent
    const active = () => screen.getByText(/ active$/).textContent
    const view = render(<ConnectionsPage />)
    await waitFor(() => expect(badge('memory')).toBe('Running (9 tools)'))
    expect([badge('filesystem'), badge('github'), active()]).toEqual(['Error', 'Stopped', '1 active'])
    fireEvent.click(within(card('filesystem')).getByRole('button', { name: 'Expand Filesystem' }))
    expect(within(card('filesystem')).getByText('spawn node ENOENT')).toBeTruthy()
    // The server dies: its event says so, and it is no longer counted.
    backend.emit('mcp-server-status', { server_id: 'memory', status: 'stopped', tool_count: 0 })
    await waitFor(() => expect(badge('memory')).toBe('Stopped'))
    expect(active()).toBe('0 active')
    // Away and back: events meanwhile went unheard, the page reads again.
    view.unmount()
    rows = [row('memory', 'running', 4), row('filesystem', 'stopped'), row('github', 'running', 26)]
    render(<ConnectionsPage />)
    await waitFor(() => expect(badge('memory')).toBe('Running (4 tools)'))
    expect([badge('filesystem'), badge('github'), active()]).toEqual(['Stopped', 'Running (26 tools)', '2 active'])
    expect(backend.callsOf('mcp_get_status')).toHaveLength(2)
  })

  it('keeps an event that is newer than the read in flight, and says when the read fails', async () => {
    SettingsStore.setState((s) => ({ mcpServers: s.mcpServers.map((m) => (m.id === 'memory' ? { ...m, enabled: true } : m)) }))
    let answer!: (r: McpServerStatus[]) => void
    backend.on('mcp_get_status', () => new Promise<McpServerStatus[]>((r) => (answer = r)))
    render(<ConnectionsPage />)
    await act(settle)
    expect(within(card('memory')).queryByTestId('status-badge')).toBeNull()
    expect(screen.queryByText(/ active$/)).toBeNull()
    backend.emit('mcp-server-status', { server_id: 'memory', status: 'running', tool_count: 9 })
    await act(async () => answer([row('memory', 'stopped')]))
    expect(within(card('memory')).getByTestId('status-badge').textContent).toBe('Running (9 tools)')

    backend.on('mcp_get_status', () => Promise.reject('the back end went away'))
    await act(() => ServerStatusStore.getState().refresh())
    expect(screen.getByRole('alert').textContent).toContain('Could not read which servers run: the back end went away')
    expect(within(card('memory')).getByTestId('status-badge').textContent).toBe('Running (9 tools)')
    backend.on('mcp_get_status', [row('memory', 'error', 0, 'exited with status 3')])
    fireEvent.click(screen.getByRole('button', { name: 'Try again' }))
    await waitFor(() => expect(within(card('memory')).getByTestId('status-badge').textContent).toBe('Error'))
    expect(screen.queryByRole('alert')).toBeNull()
  })

  it('shows no count of running servers when the first read failed', async () => {
    SettingsStore.setState((s) => ({ mcpServers: s.mcpServers.map((m) => (m.id === 'memory' ? { ...m, enabled: true } : m)) }))
    backend.on('mcp_get_status', () => Promise.reject('the back end went away'))
    render(<ConnectionsPage />)
    await screen.findByRole('alert')
    expect(within(card('memory')).getByTestId('status-badge').textContent).toBe('Status unknown')
    expect(screen.queryByText(/ active$/)).toBeNull()
  })

  it('shows a server being switched on as starting until its start is answered', async () => {
    let synced!: () => void
    backend.on('mcp_sync_enabled', () => new Promise<null>((r) => (synced = () => r(null))))
    render(<ConnectionsPage />)
    await act(settle)
    fireEvent.click(within(card('memory')).getByRole('switch'))
    await waitFor(() => expect(within(card('memory')).getByTestId('status-badge').textContent).toBe('Starting…'))
    // No event came for it (it ran already, say): the read after the answer tells.
    rows = [row('memory', 'running', 9)]
    await act(async () => synced())
    await waitFor(() => expect(within(card('memory')).getByTestId('status-badge').textContent).toBe('Running (9 tools)'))
  })

  it('saving an edit starts that server alone again, after the save; a server that ended stays stopped, a name-only edit starts nothing', async () => {
    const record = (id: string) => ({ id, name: id.toUpperCase(), description: 'd', transport: 'stdio' as const, command: 'node', args: ['old.js'], enabled: true, builtin: false, source: 'custom' as const, category: '' })
    await SettingsStore.getState().addMcpServer(record('ext-e'))
    // Switched on, but it ended on its own: it is not listed as running.
    await SettingsStore.getState().addMcpServer(record('ext-f'))
    rows = [row('ext-e', 'running', 2)]
    let started!: () => void
    backend.on('mcp_start_server', () => new Promise((r) => (started = () => r([]))))
    render(<ConnectionsPage />)
    await waitFor(() => expect(within(card('ext-e')).getByTestId('status-badge').textContent).toBe('Running (2 tools)'))
    expect(within(card('ext-f')).getByTestId('status-badge').textContent).toBe('Stopped')
    const mark = backend.calls.length
    const runs = () =>
      backend.calls
        .slice(mark)
        .filter((c) => ['save_orlo_settings', 'mcp_stop_server', 'mcp_start_server', 'mcp_sync_enabled'].includes(c.cmd))
        .map((c) => (c.args.serverId ? `${c.cmd} ${c.args.serverId}` : c.cmd))

    fireEvent.click(within(card('ext-e')).getByRole('button', { name: 'Expand EXT-E' }))
    fireEvent.click(within(card('ext-e')).getByRole('button', { name: 'Edit Server' }))
    fireEvent.change(within(card('ext-e')).getByLabelText('Arguments'), { target: { value: ' new.js  --flag ' } })
    fireEvent.click(within(card('ext-e')).getByRole('button', { name: 'Save Changes' }))
    await waitFor(() => expect(within(card('ext-e')).getByTestId('status-badge').textContent).toBe('Starting…'))
    expect(runs()).toEqual(['save_orlo_settings', 'mcp_stop_server ext-e', 'mcp_start_server ext-e'])
    expect(lastDoc().mcpServers.find((s: { id: string }) => s.id === 'ext-e').args).toEqual(['new.js', '--flag'])
    rows = [row('ext-e', 'running', 3)]
    await act(async () => started())
    await waitFor(() => expect(within(card('ext-e')).getByTestId('status-badge').textContent).toBe('Running (3 tools)'))
    expect(within(card('ext-f')).getByTestId('status-badge').textContent).toBe('Stopped')

    fireEvent.click(within(card('ext-e')).getByRole('button', { name: 'Edit Server' }))
    fireEvent.change(within(card('ext-e')).getByLabelText('Name'), { target: { value: 'Renamed' } })
    fireEvent.click(within(card('ext-e')).getByRole('button', { name: 'Save Changes' }))
    await waitFor(() => expect(server('ext-e').name).toBe('Renamed'))
    await act(settle)
    expect(runs().slice(3)).toEqual(['save_orlo_settings'])
  })

  it("edits a remote server's address and headers: a typed value replaces the stored one, a removed header's value goes", async () => {
    vault.set('ext-h', new Map([['Authorization', 'Bearer old0'], ['X-Team', 'team0']]))
    await SettingsStore.getState().addMcpServer({ id: 'ext-h', name: 'H', description: '', transport: 'http', command: '', args: [], url: 'http://127.0.0.1:3001/mcp', headers: { Authorization: '', 'X-Team': '' }, secureKeys: ['Authorization', 'X-Team'], enabled: true, builtin: false, source: 'custom', category: '' })
    await SettingsStore.getState().addMcpServer({ id: 'ext-s', name: 'S', description: '', transport: 'sse', command: '', args: [], url: 'http://127.0.0.1:3001/sse', enabled: false, builtin: false, source: 'custom', category: '' })
    backend.on('mcp_start_server', [])
    render(<ConnectionsPage />)
    const h = () => within(card('ext-h'))
    fireEvent.click(h().getByRole('button', { name: 'Expand H' }))
    expect(h().getByText('http://127.0.0.1:3001/mcp')).toBeTruthy()
    fireEvent.click(h().getByRole('button', { name: 'Edit Server' }))
    expect(h().queryByLabelText('Command')).toBeNull()
    fireEvent.change(h().getByLabelText('Server URL'), { target: { value: ' http://127.0.0.1:3002/mcp ' } })
    fireEvent.change(h().getByLabelText('Authorization value'), { target: { value: 'Bearer new0' } })
    fireEvent.click(h().getByRole('button', { name: 'Remove X-Team' }))
    fireEvent.click(h().getByRole('button', { name: '+ Add header' }))
    fireEvent.change(h().getByLabelText('Header 2 name'), { target: { value: 'X-Org' } })
    fireEvent.change(h().getByLabelText('Header 2 value'), { target: { value: 'org0' } })
    fireEvent.click(h().getByRole('button', { name: 'Save Changes' }))
    await waitFor(() => expect(backend.callsOf('mcp_start_server')).toEqual([{ serverId: 'ext-h' }]))
    expect(server('ext-h')).toMatchObject({ url: 'http://127.0.0.1:3002/mcp', headers: { Authorization: '', 'X-Org': '' }, secureKeys: ['Authorization', 'X-Org'] })
    expect(Object.fromEntries(vault.get('ext-h')!)).toEqual({ Authorization: 'Bearer new0', 'X-Org': 'org0' })
    expect(JSON.stringify(lastDoc())).not.toMatch(/new0|org0/)
    // The start comes after the values are stored, so it runs with them.
    const order = backend.calls.map((c) => c.cmd).filter((c) => c === 'mcp_store_credential' || c === 'mcp_start_server')
    expect(order).toEqual(['mcp_store_credential', 'mcp_store_credential', 'mcp_start_server'])

    // A refused save changes nothing: the form stays open with what was typed, nothing is stored or started.
    backend.on('save_orlo_settings', () => Promise.reject("Server 'H' was not saved: the header Host is set by the transport"))
    fireEvent.click(h().getByRole('button', { name: 'Edit Server' }))
    fireEvent.click(h().getByRole('button', { name: '+ Add header' }))
    fireEvent.change(h().getByLabelText('Header 3 name'), { target: { value: 'Host' } })
    fireEvent.change(h().getByLabelText('Header 3 value'), { target: { value: 'evil.test' } })
    fireEvent.click(h().getByRole('button', { name: 'Save Changes' }))
    await waitFor(() => expect(ToastStore.getState().toasts.map((t) => t.message).join()).toContain('was not saved'))
    expect((h().getByLabelText('Header 3 value') as HTMLInputElement).value).toBe('evil.test')
    expect(server('ext-h').headers).toEqual({ Authorization: '', 'X-Org': '' })
    expect(vault.get('ext-h')!.has('Host')).toBe(false)
    expect(backend.callsOf('mcp_start_server')).toHaveLength(1)

    // An SSE server is edited by its address alone; switched off, nothing starts.
    backend.on('save_orlo_settings', null)
    fireEvent.click(within(card('ext-s')).getByRole('button', { name: 'Expand S' }))
    fireEvent.click(within(card('ext-s')).getByRole('button', { name: 'Edit Server' }))
    expect(within(card('ext-s')).queryByRole('button', { name: '+ Add header' })).toBeNull()
    fireEvent.change(within(card('ext-s')).getByLabelText('Server URL'), { target: { value: 'http://127.0.0.1:4000/sse' } })
    fireEvent.click(within(card('ext-s')).getByRole('button', { name: 'Save Changes' }))
    await waitFor(() => expect(server('ext-s').url).toBe('http://127.0.0.1:4000/sse'))
    await act(settle)
    expect(backend.callsOf('mcp_start_server')).toHaveLength(1)
  })

  it('removing a server saves the settings without it, then stops it; a failed save keeps it listed', async () => {
    const record = (id: string) => ({ id, name: id, description: '', transport: 'stdio' as const, command: 'node', args: [], enabled: true, builtin: false, source: 'custom' as const, category: '' })
    await SettingsStore.getState().addMcpServer(record('ext-a'))
    await SettingsStore.getState().addMcpServer(record('ext-b'))
    const order = () => backend.calls.map((c) => c.cmd).filter((c) => c === 'save_orlo_settings' || c === 'mcp_stop_server')
    const before = order().length
    await SettingsStore.getState().removeMcpServer('ext-a')
    expect(order().slice(before)).toEqual(['save_orlo_settings', 'mcp_stop_server'])
    expect(backend.callsOf('mcp_stop_server')).toEqual([{ serverId: 'ext-a' }])
    expect(lastDoc().mcpServers.some((s: { id: string }) => s.id === 'ext-a')).toBe(false)

    backend.on('save_orlo_settings', () => Promise.reject('disk full'))
    const ids = () => SettingsStore.getState().mcpServers.map((s) => s.id)
    const listed = ids()
    await SettingsStore.getState().removeMcpServer('ext-b')
    expect(ids()).toEqual(listed)
    expect(backend.callsOf('mcp_stop_server')).toHaveLength(1)
    expect(ToastStore.getState().toasts.map((t) => t.message)).toContain('Failed to save settings: disk full')
  })

  it('shows a long description whole in the card, collapsed or expanded, and once', async () => {
    const text = 'Reads and writes the project folders. '.repeat(12).trim()
    SettingsStore.setState((s) => ({ mcpServers: s.mcpServers.map((m) => (m.id === 'memory' ? { ...m, description: text } : m)) }))
    render(<ConnectionsPage />)
    const shown = () => within(card('memory')).getAllByText(text)
    expect(shown()).toHaveLength(1)
    expect(shown()[0].className).not.toMatch(/truncate|line-clamp/)
    fireEvent.click(within(card('memory')).getByRole('button', { name: 'Expand Memory' }))
    expect(shown()).toHaveLength(1)
  })

  // While the entry is saved the dialog stays; a second press of its Add meanwhile must not add it again.
  it.each([
    [
      'a remote server',
      async () => {
        fireEvent.click(screen.getByRole('button', { name: 'Add Server' }))
        const dialog = await screen.findByRole('dialog', { name: 'Add External MCP Server' })
        fireEvent.click(within(dialog).getByRole('button', { name: 'Remote (SSE/HTTP)' }))
        fireEvent.change(within(dialog).getByLabelText('Name *'), { target: { value: 'Stripe' } })
        fireEvent.change(within(dialog).getByLabelText('Server URL *'), { target: { value: 'http://127.0.0.1:3001/sse' } })
        return within(dialog).getAllByRole('button', { name: 'Add Server' }).at(-1)! as HTMLButtonElement
      },
    ],
    [
      'a marketplace entry with credentials',
      async () => {
        fireEvent.click(screen.getByRole('button', { name: 'Marketplace' }))
        const dialog = await screen.findByRole('dialog', { name: 'MCP Marketplace' })
        fireEvent.click(within(dialog).getByRole('button', { name: 'Add Stripe' }))
        fireEvent.change(within(dialog).getByPlaceholderText('sk_live_...'), { target: { value: 'sk_test_fake0' } })
        return within(dialog).getByRole('button', { name: 'Add Server' }) as HTMLButtonElement
      },
    ],
  ])('%s is added once however often Add is pressed while it is saved', async (_, open) => {
    render(<ConnectionsPage />)
    const button = await open()
    const answers: (() => void)[] = []
    backend.on('save_orlo_settings', () => new Promise<null>((r) => answers.push(() => r(null))))
    const answerAll = async () => {
      // a second save, if any, carries the second server
      while (answers.length)
        await act(async () => {
          answers.shift()!()
          await settle()
        })
    }
    try {
      fireEvent.click(button)
      await waitFor(() => expect(answers).toHaveLength(1))
      expect(button.disabled).toBe(true)
      fireEvent.click(button)
      await answerAll()
      expect(SettingsStore.getState().mcpServers.filter((m) => m.name === 'Stripe')).toHaveLength(1)
    } finally {
      // no save left waiting for the next test
      await answerAll()
    }
  })

  it('stores no credential for a server whose entry could not be saved', async () => {
    backend.on('save_orlo_settings', () => Promise.reject('disk full'))
    render(<ConnectionsPage />)
    fireEvent.click(screen.getByRole('button', { name: 'Add Server' }))
    const dialog = await screen.findByRole('dialog', { name: 'Add External MCP Server' })
    fireEvent.change(within(dialog).getByLabelText('Name *'), { target: { value: 'Local Tools' } })
    fireEvent.change(within(dialog).getByLabelText('Command *'), { target: { value: 'node' } })
    fireEvent.click(within(dialog).getByRole('button', { name: '+ Add' }))
    fireEvent.change(within(dialog).getByLabelText('Variable 1 name'), { target: { value: 'TOOLS_TOKEN' } })
    fireEvent.change(within(dialog).getByLabelText('Variable 1 value'), { target: { value: 'fake0value' } })
    fireEvent.click(within(dialog).getAllByRole('button', { name: 'Add Server' }).at(-1)!)
    await waitFor(() =>
      expect(ToastStore.getState().toasts.map((t) => t.message)).toContain('Failed to save settings: disk full'),
    )
    expect(backend.callsOf('mcp_store_credential')).toEqual([])
    expect(vault.size).toBe(0)
  })

  it('adds a remote server of either transport, an HTTP one with its headers kept in the credential store', async () => {
    render(<ConnectionsPage />)
    for (const [transport, name] of [['sse', 'Old Remote'], ['http', 'New Remote']] as const) {
      fireEvent.click(screen.getByRole('button', { name: 'Add Server' }))
      const dialog = await screen.findByRole('dialog', { name: 'Add External MCP Server' })
      fireEvent.click(within(dialog).getByRole('button', { name: 'Remote (SSE/HTTP)' }))
      fireEvent.change(within(dialog).getByLabelText('Transport'), { target: { value: transport } })
      fireEvent.change(within(dialog).getByLabelText('Name *'), { target: { value: name } })
      fireEvent.change(within(dialog).getByLabelText('Server URL *'), { target: { value: 'http://127.0.0.1:3001/mcp' } })
      if (transport === 'http') {
        fireEvent.click(within(dialog).getByRole('button', { name: '+ Add' }))
        fireEvent.change(within(dialog).getByLabelText('Header 1 name'), { target: { value: 'Authorization' } })
        fireEvent.change(within(dialog).getByLabelText('Header 1 value'), { target: { value: 'Bearer fake0token' } })
      } else {
        // An SSE server is reached by its address alone: no rows are offered that would go nowhere.
        expect(within(dialog).queryByRole('button', { name: '+ Add' })).toBeNull()
      }
      fireEvent.click(within(dialog).getAllByRole('button', { name: 'Add Server' }).at(-1)!)
      await waitFor(() => expect(screen.queryByRole('dialog')).toBeNull())
    }
    const added = lastDoc().mcpServers.filter((s: { source: string }) => s.source === 'custom')
    expect(added.map((s: { transport: string; description: string }) => [s.transport, s.description])).toEqual([
      ['sse', 'External SSE server'],
      ['http', 'External HTTP server'],
    ])
    const [sse, http] = added
    expect(sse.envVars).toBeUndefined()
    expect(sse.headers).toBeUndefined()
    expect(sse.secureKeys).toBeUndefined()
    expect(http).toMatchObject({ url: 'http://127.0.0.1:3001/mcp', headers: { Authorization: '' }, secureKeys: ['Authorization'] })
    expect(http.envVars).toBeUndefined()
    expect(vault.get(http.id)!.get('Authorization')).toBe('Bearer fake0token')
    expect(JSON.stringify(lastDoc())).not.toContain('fake0token')
  })
})
