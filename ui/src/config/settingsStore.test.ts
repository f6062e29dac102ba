import { beforeEach, describe, expect, it } from 'vitest'
import { ToastStore } from '../frame/toasts'
import { fakeBackend, settle } from '../test/fakeBackend'
import { settingsRead, SettingsStore } from './settingsStore'

const fresh = SettingsStore.getInitialState()
beforeEach(() => {
  SettingsStore.setState(fresh, true)
  ToastStore.setState({ toasts: [] })
})

const savedDocs = (backend: ReturnType<typeof fakeBackend>) =>
  backend.callsOf('save_orlo_settings').map((a) => JSON.parse(a.settingsJson as string))

describe('settings store', () => {
  it('writes nothing before the first load; the next change after it writes both', async () => {
    let answer!: (text: string) => void
    const backend = fakeBackend()
      .on('load_orlo_settings', () => new Promise((r) => (answer = r)))
      .on('save_orlo_settings', null)
    const loading = SettingsStore.getState().loadAll()
    await SettingsStore.getState().setCodeMode(true)
    expect(backend.callsOf('save_orlo_settings')).toEqual([])
    answer('{}')
    await loading
    await SettingsStore.getState().setTalkMode(true)
    expect(savedDocs(backend).map((d) => [d.codeMode, d.talkMode, d.onboardingComplete])).toEqual([[true, true, false]])
  })

  it('keeps one save in flight and ends with the document issued last', async () => {
    const answers: (() => void)[] = []
    const backend = fakeBackend()
      .on('load_orlo_settings', '{}')
      .on('save_orlo_settings', () => new Promise<null>((r) => answers.push(() => r(null))))
      .on('mcp_sync_enabled', null)
    await SettingsStore.getState().loadAll()
    const changes = [
      SettingsStore.getState().setVoiceRate(1.5),
      SettingsStore.getState().setVoiceRate(2),
      SettingsStore.getState().toggleMcp('memory'),
    ]
    await settle()
    expect(answers).toHaveLength(1)
    answers.shift()!()
    await settle()
    answers.shift()!()
    await Promise.all(changes)
    const docs = savedDocs(backend)
    expect(docs).toHaveLength(2)
    expect(docs[1].voiceRate).toBe(2)
    expect(docs[1].mcpServers.find((s: { id: string }) => s.id === 'memory').enabled).toBe(true)
    // the server sync follows the save that carried the change
    expect(backend.calls.map((c) => c.cmd).slice(-1)).toEqual(['mcp_sync_enabled'])
  })

  it('configures the products server from the product keys', async () => {
    const backend = fakeBackend().on('load_orlo_settings', '{}').on('save_orlo_settings', null).on('mcp_sync_enabled', null)
    await SettingsStore.getState().loadAll()
    const products = () => SettingsStore.getState().mcpServers.find((s) => s.id === 'vantel-products')!
    await SettingsStore.getState().configureProductsMcp(['seo', 'leads'], '', 'https://x.test')
    expect([products().enabled, products().envVars]).toEqual([
      true,
      { ORLO_API_BASE_URL: 'https://x.test', ORLO_API_TOKEN: '', ORLO_SUBSCRIBED_PRODUCTS: 'seo,leads' },
    ])
    await SettingsStore.getState().configureProductsMcp([], '', 'https://x.test')
    expect([products().enabled, products().envVars!.ORLO_SUBSCRIBED_PRODUCTS]).toEqual([false, ''])
    expect(backend.callsOf('mcp_sync_enabled')).toHaveLength(2)
  })

  it('announces an engine change by its display name once it is saved, and a failing load or save says so', async () => {
    const backend = fakeBackend().on('load_orlo_settings', '{}').on('save_orlo_settings', null)
    await SettingsStore.getState().loadAll()
    await SettingsStore.getState().setEngine('gemini')
    expect(ToastStore.getState().toasts.map((t) => [t.message, t.type])).toEqual([['Switched to Gemini CLI', 'success']])

    ToastStore.setState({ toasts: [] })
    backend.on('load_orlo_settings', () => Promise.reject('Store error: gone')).on('save_orlo_settings', () => Promise.reject('disk full'))
    await SettingsStore.getState().loadAll()
    expect(settingsRead(SettingsStore.getState())).toBe(true)
    await SettingsStore.getState().setEngine('claude')
    expect(SettingsStore.getState().activeEngine).toBe('claude')
    expect(ToastStore.getState().toasts.map((t) => [t.message, t.type])).toEqual([
      ['Failed to load settings: Store error: gone', 'error'],
      ['Failed to save settings: disk full', 'error'],
    ])
  })

  it('removing a server deletes its stored credentials; one without any calls nothing', async () => {
    const backend = fakeBackend()
      .on('load_orlo_settings', '{}')
      .on('save_orlo_settings', null)
      .on('mcp_delete_server_credentials', null)
    await SettingsStore.getState().loadAll()
    await SettingsStore.getState().addMcpServer({
      id: 'custom-1', name: 'Mine', description: '', transport: 'stdio', command: 'node', args: [],
      envVars: { API_TOKEN: '' }, secureKeys: ['API_TOKEN'], enabled: true, builtin: false, source: 'custom', category: '',
    })
    await SettingsStore.getState().removeMcpServer('custom-1')
    await SettingsStore.getState().removeMcpServer('memory')
    expect(backend.callsOf('mcp_delete_server_credentials')).toEqual([{ serverId: 'custom-1', keys: ['API_TOKEN'] }])
    expect(SettingsStore.getState().mcpServers.some((s) => s.id === 'custom-1' || s.id === 'memory')).toBe(false)
  })
})
