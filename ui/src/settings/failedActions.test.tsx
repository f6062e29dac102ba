// A user's own action whose back-end call fails: each shows an error the user can act on, and
// no success after it.
import { act, fireEvent, render, screen, waitFor, within } from '@testing-library/react'
import { beforeEach, describe, expect, it } from 'vitest'
import { WorkspaceStore } from '../code/workspaceStore'
import { CredentialPrompt } from '../connections/CredentialPrompt'
import { AddExternalServerDialog, McpMarketplaceDialog } from '../connections/ServerDialogs'
import { ToastStore } from '../frame/toasts'
import { WebhookStore } from '../integrations/webhookStore'
import { fakeBackend, settle, type FakeBackend } from '../test/fakeBackend'
import { KeyStorageStore } from '../config/keyStorageStore'
import type { McpServer } from '../config/settingsDocument'
import { SettingsStore } from '../config/settingsStore'
import { McpTab } from './ServerTabs'

const toasts = () => ToastStore.getState().toasts.map((t) => [t.type, t.message])
let backend: FakeBackend

beforeEach(async () => {
  SettingsStore.setState(SettingsStore.getInitialState(), true)
  WorkspaceStore.setState(WorkspaceStore.getInitialState(), true)
  KeyStorageStore.setState(KeyStorageStore.getInitialState(), true)
  backend = fakeBackend()
    .on('load_orlo_settings', '{}')
    .on('save_orlo_settings', null)
    .on('mcp_check_command', null)
    .on('credential_store_status', { persistent: true })
    .on('integration_registrations', { google: true, microsoft: true, slack: true })
  await SettingsStore.getState().loadAll()
  ToastStore.setState({ toasts: [] })
})

const server: McpServer = {
  id: 'custom-1', name: 'Mine', description: '', transport: 'stdio', command: 'node', args: [],
  envVars: { API_TOKEN: '' }, secureKeys: ['API_TOKEN'], enabled: false, builtin: false, source: 'custom', category: '',
}

describe('a failing back end behind a user action', () => {
  it.each([
    {
      action: 'saving settings',
      fail: 'save_orlo_settings',
      run: () => SettingsStore.getState().setEngine('claude'),
      error: 'Failed to save settings: disk full',
    },
    {
      action: 'storing a credential in the prompt',
      fail: 'mcp_store_credential',
      run: async () => {
        render(<CredentialPrompt serverId="github" serverName="GitHub" missingKeys={['GITHUB_TOKEN']} onComplete={() => {}} onCancel={() => {}} />)
        fireEvent.change(screen.getByLabelText('GITHUB TOKEN'), { target: { value: 'ghp_x' } })
        fireEvent.click(screen.getByRole('button', { name: 'Connect' }))
        await waitFor(() => expect(toasts()).not.toEqual([]))
      },
      error: 'Failed to save credentials: disk full',
    },
    {
      action: 'storing a credential while adding a server',
      fail: 'mcp_store_credential',
      run: async () => {
        render(<AddExternalServerDialog onClose={() => {}} />)
        fireEvent.change(screen.getByPlaceholderText('e.g. Finance Tools'), { target: { value: 'Mine' } })
        fireEvent.change(screen.getByPlaceholderText('npx, node, python, etc.'), { target: { value: 'node' } })
        fireEvent.click(screen.getByRole('button', { name: '+ Add' }))
        fireEvent.change(screen.getByLabelText('Variable 1 name'), { target: { value: 'API_TOKEN' } })
        fireEvent.change(screen.getByLabelText('Variable 1 value'), { target: { value: 'secret-value' } })
        fireEvent.click(screen.getByRole('button', { name: 'Add Server' }))
        await waitFor(() => expect(toasts()).not.toEqual([]))
      },
      error: 'Added Mine, but its credentials were not saved (API_TOKEN: disk full); you will be asked for them when you switch it on',
    },
    {
      action: 'deleting a removed server’s credentials',
      fail: 'mcp_delete_server_credentials',
      run: async () => {
        backend.on('mcp_stop_server', null)
        await SettingsStore.getState().addMcpServer(server)
        await SettingsStore.getState().removeMcpServer('custom-1')
      },
      error: 'Removed Mine, but its credentials could not be deleted: disk full',
    },
    {
      action: 'saving workspaces',
      fail: 'save_workspaces',
      run: () => {
        backend.on('load_workspaces', '')
        return WorkspaceStore.getState().persistAll()
      },
      error: 'Failed to save workspaces: disk full',
    },
    {
      action: 'starting the webhook listener',
      fail: 'webhook_start_listener',
      run: () => WebhookStore.getState().startListener(9876),
      error: 'Could not start the listener on port 9876: disk full',
    },
  ])('$action', async ({ fail, run, error }) => {
    backend.on(fail as never, () => Promise.reject('disk full'))
    await run()
    expect(toasts()).toEqual([['error', error]])
  })
})

// A server whose entry could not be saved is not added: it is not listed, nothing later saves
// it, and its form stays open with what was typed, so that Add tries again with one server.
describe('adding a server whose entry cannot be saved', () => {
  it.each([
    {
      form: 'the Connections dialog',
      name: 'Mine',
      added: 'Added Mine — switch it on to use it',
      open: () => {
        let closed = false
        render(<AddExternalServerDialog onClose={() => (closed = true)} />)
        const dialog = screen.getByRole('dialog', { name: 'Add External MCP Server' })
        fireEvent.change(within(dialog).getByLabelText('Name *'), { target: { value: 'Mine' } })
        fireEvent.change(within(dialog).getByLabelText('Command *'), { target: { value: 'node' } })
        fireEvent.click(within(dialog).getByRole('button', { name: '+ Add' }))
        fireEvent.change(within(dialog).getByLabelText('Variable 1 name'), { target: { value: 'API_TOKEN' } })
        fireEvent.change(within(dialog).getByLabelText('Variable 1 value'), { target: { value: 'secret-value' } })
        return {
          add: () => within(dialog).getByRole('button', { name: 'Add Server' }),
          typed: () => !closed && (within(dialog).getByLabelText('Variable 1 value') as HTMLInputElement).value === 'secret-value',
        }
      },
    },
    {
      form: 'the Settings form',
      name: 'Mine',
      added: null,
      open: () => {
        render(<McpTab />)
        fireEvent.click(screen.getByRole('button', { name: 'Add Custom MCP Server' }))
        fireEvent.change(screen.getByLabelText('Server name'), { target: { value: 'Mine' } })
        fireEvent.change(screen.getByLabelText('Command (e.g. npx, node, python)'), { target: { value: 'node' } })
        return {
          add: () => screen.getByRole('button', { name: 'Add Server' }),
          typed: () => (screen.queryByLabelText('Server name') as HTMLInputElement | null)?.value === 'Mine',
        }
      },
    },
    {
      form: 'the marketplace',
      name: 'Stripe',
      added: 'Added Stripe — enable it to start using',
      open: () => {
        render(<McpMarketplaceDialog onClose={() => {}} />)
        fireEvent.click(screen.getByRole('button', { name: 'Add Stripe' }))
        fireEvent.change(screen.getByPlaceholderText('sk_live_...'), { target: { value: 'sk_test_fake0' } })
        return {
          add: () => screen.getByRole('button', { name: 'Add Server' }),
          typed: () => (screen.queryByPlaceholderText('sk_live_...') as HTMLInputElement | null)?.value === 'sk_test_fake0',
        }
      },
    },
  ])('in $form', async ({ name, added, open }) => {
    backend.on('mcp_store_credential', null)
    const listed = () => SettingsStore.getState().mcpServers.filter((m) => m.name === name)
    const storedCopies = () => {
      const text = backend.callsOf('save_orlo_settings').at(-1)?.settingsJson as string
      return JSON.parse(text).mcpServers.filter((m: { name: string }) => m.name === name)
    }
    const form = open()
    const press = () =>
      act(async () => {
        fireEvent.click(form.add())
        await settle()
      })

    backend.on('save_orlo_settings', () => Promise.reject('disk full'))
    await press()
    await waitFor(() => expect(toasts()).toEqual([['error', 'Failed to save settings: disk full']]))
    expect(listed()).toEqual([])
    expect(form.typed()).toBe(true)
    expect(backend.callsOf('mcp_store_credential')).toEqual([])
    // Not carried by the next save either.
    backend.on('save_orlo_settings', null)
    await SettingsStore.getState().setCodeMode(true)
    expect(storedCopies()).toEqual([])

    ToastStore.setState({ toasts: [] })
    await press()
    await waitFor(() => expect(form.typed()).toBe(false))
    expect(listed()).toHaveLength(1)
    expect(storedCopies()).toHaveLength(1)
    expect(toasts()).toEqual(added ? [['success', added]] : [])
  })
})
