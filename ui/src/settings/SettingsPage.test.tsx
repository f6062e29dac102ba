import { act, fireEvent, render, screen, within } from '@testing-library/react'
import { MemoryRouter } from 'react-router'
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest'
import { LocalModelStore, STATUS_POLL_MS } from '../account/localModelStore'
import { ToastStore } from '../frame/toasts'
import { fakeBackend, settle, type FakeBackend } from '../test/fakeBackend'
import { SettingsPage } from './SettingsPage'
import { CloudProviderStore } from '../config/cloudProviderStore'
import { SettingsStore } from '../config/settingsStore'

let backend: FakeBackend
beforeEach(async () => {
  SettingsStore.setState(SettingsStore.getInitialState(), true)
  LocalModelStore.setState(LocalModelStore.getInitialState(), true)
  ToastStore.setState({ toasts: [] })
  backend = fakeBackend()
    .on('load_orlo_settings', '{}')
    .on('save_orlo_settings', null)
    .on('mcp_sync_enabled', null)
    .on('save_cloud_provider', null)
    .on('get_ollama_status', { installed: true, running: true, models: [{ name: 'qwen3:8b', size: 4_920_000_000, modified_at: '' }], selected_model: '' })
    .on('set_ollama_model', null)
    .on('get_cloud_providers', ['anthropic', 'openai', 'gemini', 'custom'].map((id) => ({ id, configured: false, model: '' })))
  CloudProviderStore.setState(CloudProviderStore.getInitialState(), true)
  await SettingsStore.getState().loadAll()
})

async function open(tab: string) {
  render(
    <MemoryRouter>
      <SettingsPage />
    </MemoryRouter>,
  )
  await act(async () => {
    fireEvent.click(screen.getByRole('tab', { name: tab }))
    await settle()
  })
}
const click = (el: HTMLElement) =>
  act(async () => {
    fireEvent.click(el)
    await settle()
  })
const toasts = () => ToastStore.getState().toasts.map((t) => t.message)

describe('settings page', () => {
  it('saves a cloud provider only after typing, with the defaults for empty fields', async () => {
    await open('Cloud LLM')
    const custom = screen.getByTestId('provider-custom')
    const openai = screen.getByTestId('provider-openai')
    await click(within(openai).getByRole('button', { name: 'Save' }))
    expect(backend.callsOf('save_cloud_provider')).toEqual([])
    expect(within(openai).getByTestId('save-note').textContent).toBe('Nothing to save: type an API key first.')

    fireEvent.change(within(custom).getByLabelText('Custom (OpenAI-compatible) API key'), { target: { value: 'k1' } })
    await click(within(custom).getByRole('button', { name: 'Save' }))
    expect(within(custom).getByRole('button', { name: 'Saved!' })).toBeTruthy()
    // the typed key leaves the field once it is stored
    expect((within(custom).getByLabelText('Custom (OpenAI-compatible) API key') as HTMLInputElement).value).toBe('')
    // a second press without typing again sends nothing: its empty key would remove the one just stored
    await click(within(custom).getByRole('button', { name: 'Saved!' }))
    expect(backend.callsOf('save_cloud_provider')).toHaveLength(1)

    backend.on('save_cloud_provider', () => Promise.reject('keyring locked'))
    fireEvent.change(within(openai).getByLabelText('OpenAI model'), { target: { value: '' } })
    await click(within(openai).getByRole('button', { name: 'Save' }))
    expect(backend.callsOf('save_cloud_provider')).toEqual([
      { providerId: 'custom', apiKey: 'k1', model: '', baseUrl: '' },
      { providerId: 'openai', model: 'gpt-4.1', baseUrl: 'https://api.openai.com/v1/chat/completions' },
    ])
    expect(toasts()).toEqual(['Failed to save API key — please try again'])
    expect(within(openai).getByRole('button', { name: 'Save' })).toBeTruthy()
  })

  it('a change of the model alone keeps the key; an emptied key field removes it, says so first, and the chat routing hears of it', async () => {
    const listed = (openai: boolean) =>
      ['anthropic', 'openai', 'gemini', 'custom'].map((id) => ({ id, configured: id === 'openai' && openai, model: id === 'openai' ? 'o3' : '' }))
    backend.on('get_cloud_providers', listed(true))
    await CloudProviderStore.getState().fetchProviders()
    await open('Cloud LLM')
    const openai = screen.getByTestId('provider-openai')
    const key = within(openai).getByLabelText('OpenAI API key') as HTMLInputElement
    const model = within(openai).getByLabelText('OpenAI model') as HTMLInputElement
    // The saved model shows, not the built-in one; so does a stored key, and what an empty field does to it.
    expect([model.value, key.placeholder]).toEqual(['o3', 'Key stored — empty removes it'])
    expect(within(screen.getByTestId('provider-anthropic')).getByLabelText('Claude (Anthropic) API key').getAttribute('placeholder')).toBe('sk-ant-...')
    fireEvent.change(model, { target: { value: 'gpt-4o' } })
    await click(within(openai).getByRole('button', { name: 'Save' }))
    expect(backend.callsOf('save_cloud_provider')).toEqual([
      { providerId: 'openai', model: 'gpt-4o', baseUrl: 'https://api.openai.com/v1/chat/completions' },
    ])
    expect(key.placeholder).toBe('Key stored — empty removes it')
    // Save again with the stored key's field left empty: nothing is sent, and the card says the key stays.
    await click(within(openai).getByRole('button', { name: 'Saved!' }))
    expect(backend.callsOf('save_cloud_provider')).toHaveLength(1)
    expect(within(openai).getByTestId('save-note').textContent).toBe('Nothing changed: the stored key is kept. Type a new key to replace it.')
    backend.on('get_cloud_providers', listed(false))
    fireEvent.change(key, { target: { value: 'sk-x' } })
    fireEvent.change(key, { target: { value: '' } })
    await click(within(openai).getByRole('button', { name: 'Save and remove key' }))
    expect(backend.callsOf('save_cloud_provider')[1]).toEqual({
      providerId: 'openai',
      apiKey: '',
      model: 'gpt-4o',
      baseUrl: 'https://api.openai.com/v1/chat/completions',
    })
    expect(within(openai).getByRole('button', { name: 'Saved, key removed' })).toBeTruthy()
    expect(CloudProviderStore.getState().providers.data?.find((p) => p.id === 'openai')?.configured).toBe(false)
    expect(key.placeholder).toBe('sk-...')
  })

  it('an unread list of keys is said, and an empty key field is not saved over a key that may be stored', async () => {
    backend.on('get_cloud_providers', () => Promise.reject('keyring locked'))
    await open('Cloud LLM')
    expect(screen.getByTestId('load-error').textContent).toContain('Could not read the cloud providers: keyring locked')
    const openai = screen.getByTestId('provider-openai')
    fireEvent.change(within(openai).getByLabelText('OpenAI model'), { target: { value: 'gpt-4o' } })
    fireEvent.change(within(openai).getByLabelText('OpenAI API key'), { target: { value: 'x' } })
    fireEvent.change(within(openai).getByLabelText('OpenAI API key'), { target: { value: '' } })
    await click(within(openai).getByRole('button', { name: 'Save' }))
    expect(within(openai).getByText('Enter the API key to save: whether one is stored could not be read')).toBeTruthy()
    fireEvent.change(within(openai).getByLabelText('OpenAI API key'), { target: { value: 'sk-new' } })
    await click(within(openai).getByRole('button', { name: 'Save' }))
    expect(backend.callsOf('save_cloud_provider')).toEqual([
      { providerId: 'openai', apiKey: 'sk-new', model: 'gpt-4o', baseUrl: 'https://api.openai.com/v1/chat/completions' },
    ])
    // Read again, the list shows and the error goes.
    backend.on('get_cloud_providers', [{ id: 'openai', configured: true, model: 'gpt-4o' }])
    await click(within(screen.getByTestId('load-error')).getByRole('button', { name: 'Try again' }))
    expect(screen.queryByTestId('load-error')).toBeNull()
    expect((within(openai).getByLabelText('OpenAI API key') as HTMLInputElement).placeholder).toBe('Key stored — empty removes it')
  })

  it('lists local models with their sizes, and none while the server is stopped', async () => {
    await open('AI Engine')
    const card = screen.getByTestId('engine-model-card')
    expect(within(card).getByText('Running')).toBeTruthy()
    expect(within(card).getByText('(4.9 GB)')).toBeTruthy()
    await click(within(card).getByRole('button', { name: /qwen3:8b/ }))
    expect(SettingsStore.getState().engineModels.ollama).toBe('qwen3:8b')
    expect(backend.callsOf('set_ollama_model')).toEqual([{ model: 'qwen3:8b' }])

    await act(async () => LocalModelStore.setState({ status: { status: 'ready', data: { installed: true, running: false, models: [], selected_model: '' } } }))
    expect(within(card).getByText('Installed but not running')).toBeTruthy()
    expect(within(card).queryByRole('button')).toBeNull()
  })

  it('an unreadable server status shows its reason, not a guess, and a refused model choice says so', async () => {
    backend.on('get_ollama_status', () => Promise.reject('connection refused')).on('set_ollama_model', () => Promise.reject('unknown model'))
    await open('AI Engine')
    const card = screen.getByTestId('engine-model-card')
    expect(within(card).getByRole('alert').textContent).toContain('Could not read the local model server: connection refused')
    expect(within(card).queryByText('Not installed')).toBeNull()

    await act(async () => LocalModelStore.setState({ status: { status: 'ready', data: { installed: true, running: true, models: [{ name: 'qwen3:8b', size: 1, modified_at: '' }], selected_model: '' } } }))
    await click(within(card).getByRole('button', { name: /qwen3:8b/ }))
    expect(toasts()).toContain('Could not choose the local model: unknown model')
    expect(LocalModelStore.getState().status.data?.selected_model).toBe('')
  })

  // The status is read again every few seconds: a read under way must not take the reason off
  // the screen (nor put a guess such as "Not installed" in its place) until it answers.
  describe('while the status is polled', () => {
    afterEach(() => vi.useRealTimers())
    const running = { installed: true, running: true, models: [], selected_model: '' }

    it.each([
      ['no status read before', null, null],
      ['a status read before', running, 'Running'],
    ])('with %s, the reason it cannot be read stays through each look', async (_, before, shownStatus) => {
      backend.on('get_ollama_status', () => (before ? before : Promise.reject('connection refused')))
      await open('AI Engine')
      const card = screen.getByTestId('engine-model-card')
      const shown = () => [
        within(card).queryByRole('alert')?.textContent ?? null,
        ['Running', 'Not installed', 'Installed but not running'].find((t) => within(card).queryByText(t)) ?? null,
      ]
      const pending: ((failure: string) => void)[] = []
      backend.on('get_ollama_status', () => new Promise((_, reject) => pending.push(reject)))
      vi.useFakeTimers()
      const stop = LocalModelStore.getState().pollStatus()
      try {
        for (let look = 0; look < 3; look++) {
          await act(() => vi.advanceTimersByTimeAsync(0))
          expect(pending).toHaveLength(look + 1)
          if (look > 0) expect(shown()).toEqual(['Could not read the local model server: connection refusedTry again', shownStatus])
          await act(async () => {
            pending[look]('connection refused')
            await vi.advanceTimersByTimeAsync(STATUS_POLL_MS)
          })
        }
      } finally {
        stop()
      }
    })
  })

  it('disconnecting Microsoft switches its server off; a custom integration connects by itself', async () => {
    SettingsStore.setState((s) => ({
      integrations: s.integrations.map((i) => (i.id === 'microsoft' ? { ...i, connected: true } : i)),
      mcpServers: [...s.mcpServers, { ...s.mcpServers[0], id: 'microsoft-graph', name: 'Microsoft Graph', enabled: true, builtin: false }],
    }))
    await open('Integrations')
    await click(within(screen.getByTestId('integration-microsoft')).getByRole('button', { name: 'Disconnect' }))
    expect(SettingsStore.getState().mcpServers.find((s) => s.id === 'microsoft-graph')!.enabled).toBe(false)
    expect(toasts()).toEqual(['Microsoft 365 disconnected'])

    await click(screen.getByRole('button', { name: 'Add Custom Integration' }))
    fireEvent.change(screen.getByLabelText('Integration name'), { target: { value: 'Jira' } })
    fireEvent.change(screen.getByLabelText('Services'), { target: { value: 'Boards, , Issues' } })
    await click(screen.getByRole('button', { name: 'Add' }))
    const jira = SettingsStore.getState().integrations.at(-1)!
    await click(within(screen.getByTestId(`integration-${jira.id}`)).getByRole('button', { name: 'Connect' }))
    expect(screen.queryByRole('dialog')).toBeNull()
    expect(within(screen.getByTestId(`integration-${jira.id}`)).getByText('Issues')).toBeTruthy()
  })
})

// A disconnect saves the integration's mark, then each of its servers switched off. What the
// page then shows and says is what the stored settings hold, whichever save failed.
describe('disconnecting an integration whose settings cannot all be saved', () => {
  const servers = [
    ['google-gmail', 'Gmail'],
    ['google-calendar', 'Google Calendar'],
    ['google-drive', 'Google Drive & Docs'],
  ]

  it.each([
    {
      failed: 'the integration’s own save',
      through: 0,
      status: 'Connected',
      on: ['google-gmail', 'google-calendar', 'google-drive'],
      said: [],
    },
    {
      failed: 'the first server’s save',
      through: 1,
      status: 'Not connected',
      on: ['google-gmail', 'google-calendar', 'google-drive'],
      said: ['Google Workspace disconnected, but Gmail, Google Calendar and Google Drive & Docs are still switched on'],
    },
    {
      failed: 'a later server’s save',
      through: 2,
      status: 'Not connected',
      on: ['google-calendar', 'google-drive'],
      said: ['Google Workspace disconnected, but Google Calendar and Google Drive & Docs are still switched on'],
    },
  ])('when $failed fails, says what was not done and no success', async ({ through, status, on, said }) => {
    SettingsStore.setState((s) => ({
      integrations: s.integrations.map((i) => (i.id === 'google' ? { ...i, connected: true } : i)),
      mcpServers: [...s.mcpServers, ...servers.map(([id, name]) => ({ ...s.mcpServers[0], id, name, enabled: true, builtin: false }))],
    }))
    // The document as stored: the one before the disconnect, then each save that went through.
    let stored = JSON.stringify({
      integrations: SettingsStore.getState().integrations,
      mcpServers: SettingsStore.getState().mcpServers,
    })
    let saves = 0
    backend.on('save_orlo_settings', ({ settingsJson }) => {
      if (saves++ >= through) return Promise.reject('disk full')
      stored = settingsJson
      return null
    })
    await open('Integrations')
    const card = screen.getByTestId('integration-google')
    await click(within(card).getByRole('button', { name: 'Disconnect' }))

    expect(toasts()).toEqual(['Failed to save settings: disk full', ...said])
    expect(within(card).getByText(status)).toBeTruthy()
    expect(within(card).queryByRole('button', { name: 'Disconnect' }) !== null).toBe(status === 'Connected')
    const switchedOn = (doc: { mcpServers: { id: string; enabled: boolean }[] }) =>
      doc.mcpServers.filter((m) => m.id.startsWith('google-') && m.enabled).map((m) => m.id)
    expect(switchedOn(SettingsStore.getState())).toEqual(on)
    expect(switchedOn(JSON.parse(stored))).toEqual(on)
    expect(JSON.parse(stored).integrations.find((i: { id: string }) => i.id === 'google').connected).toBe(status === 'Connected')
    // The servers switched off are stopped by one reconciliation; none when none was.
    expect(backend.callsOf('mcp_sync_enabled')).toHaveLength(on.length < servers.length ? 1 : 0)
  })
})
