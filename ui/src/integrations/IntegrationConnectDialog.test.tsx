import { fireEvent, render, screen, waitFor } from '@testing-library/react'
import { beforeEach, describe, expect, it } from 'vitest'
import { ToastStore } from '../frame/toasts'
import { KeyStorageStore } from '../config/keyStorageStore'
import type { Integration } from '../config/settingsDocument'
import { SettingsStore } from '../config/settingsStore'
import { fakeBackend, type FakeBackend } from '../test/fakeBackend'
import { IntegrationConnectDialog } from './IntegrationConnectDialog'

const entry = (type: Integration['type'], name: string): Integration => ({ id: type, name, type, connected: false, services: [] })
let backend: FakeBackend
let closed = 0

beforeEach(async () => {
  KeyStorageStore.setState(KeyStorageStore.getInitialState(), true)
  SettingsStore.setState(SettingsStore.getInitialState(), true)
  ToastStore.setState({ toasts: [] })
  closed = 0
  backend = fakeBackend()
    .on('load_orlo_settings', '{}')
    .on('save_orlo_settings', null)
    .on('credential_store_status', { persistent: false })
    .on('integration_registrations', { google: false, microsoft: true, slack: true })
    .on('slack_authorize_url', 'https://slack.com/oauth/v2/authorize?client_id=1')
  await SettingsStore.getState().loadAll()
})

const show = (integration: Integration) =>
  render(<IntegrationConnectDialog integration={integration} onClose={() => closed++} onConnected={() => {}} />)

describe('integration connect dialog', () => {
  it('says a build without the registration cannot connect, and offers only Close', async () => {
    show(entry('google', 'Google Workspace'))
    const note = await screen.findByTestId('integration-unavailable')
    expect(note.textContent).toContain('This build of ORLO Desktop cannot connect Google Workspace: it has no Google client registration.')
    expect(screen.queryByRole('button', { name: 'Connect with Google' })).toBeNull()
    expect(screen.queryByText(/a browser window will open/)).toBeNull()
    fireEvent.click(screen.getByText('Close', { selector: 'button' }))
    expect(closed).toBe(1)
    expect(backend.callsOf('write_google_credentials' as never)).toEqual([])
  })

  it('with a registration but no lasting credential store, says keys last until the program closes', async () => {
    show(entry('microsoft', 'Microsoft 365'))
    await screen.findByTestId('key-storage-warning')
    expect(screen.getByRole('button', { name: 'Connect with Microsoft' })).toBeTruthy()
  })

  it('a connection whose servers cannot be saved stays in the dialog with the error, never connected', async () => {
    backend.on('write_microsoft_credentials' as never, '/data/microsoft/graph.env' as never).on('save_orlo_settings', () => Promise.reject('disk full'))
    show(entry('microsoft', 'Microsoft 365'))
    fireEvent.click(await screen.findByRole('button', { name: 'Connect with Microsoft' }))
    expect((await screen.findByText('Failed to save settings: disk full', { selector: '[role=alert]' })).textContent).toBe('Failed to save settings: disk full')
    expect(screen.queryByText('Microsoft 365 connected')).toBeNull()
    expect(ToastStore.getState().toasts.some((t) => t.type === 'success')).toBe(false)
  })

  it('Slack tells what is left to do in the browser and can be closed, never connected', async () => {
    show(entry('slack', 'Slack'))
    fireEvent.click(await screen.findByRole('button', { name: 'Connect with Slack' }))
    const step = await screen.findByTestId('slack-browser-step')
    expect(step.textContent).toContain('Finish in your browser')
    expect(step.textContent).toContain('Slack stays not connected here')
    expect(screen.queryByText('Configuring MCP servers...')).toBeNull()
    fireEvent.click(screen.getByText('Close', { selector: 'button' }))
    expect(closed).toBe(1)
    await waitFor(() => expect(ToastStore.getState().toasts.map((t) => t.message)).toEqual(['Complete Slack authorization in your browser']))
    expect(SettingsStore.getState().integrations.find((i) => i.id === 'slack')?.connected).toBe(false)
  })
})
