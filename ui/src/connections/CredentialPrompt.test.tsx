// What the dialog asking for a server's secrets says about where they go, and its toast once
// they are stored: only what the back end's credential store said.
import { fireEvent, render, screen, waitFor } from '@testing-library/react'
import { beforeEach, describe, expect, it } from 'vitest'
import { KeyStorageStore } from '../config/keyStorageStore'
import type { ResultOf } from '../frame/commands'
import { ToastStore } from '../frame/toasts'
import { fakeBackend } from '../test/fakeBackend'
import { CredentialPrompt } from './CredentialPrompt'

beforeEach(() => {
  KeyStorageStore.setState(KeyStorageStore.getInitialState(), true)
  ToastStore.setState({ toasts: [] })
})

const KEPT = 'Enter your credentials to connect. They are stored securely in your OS keychain.'
const PLAIN = 'Enter your credentials to connect.'

describe('credential prompt', () => {
  it.each<[string, ResultOf<'credential_store_status'> | Error, string, boolean, string]>([
    ['a keyring that keeps them', { persistent: true, state: 'persistent' }, KEPT, true, 'Credentials saved securely for GitHub'],
    ['memory only', { persistent: false, state: 'memory' }, PLAIN, false, 'Credentials saved for GitHub until ORLO Desktop closes'],
    ['a keyring not read yet', { persistent: false, state: 'unread' }, PLAIN, false, 'Credentials saved for GitHub'],
    ['a store that could not be asked', new Error('The credential store cannot be reached: timed out'), PLAIN, false, 'Credentials saved for GitHub'],
  ])('with %s says only what is known', async (_, status, line, keychain, toast) => {
    const backend = fakeBackend()
      .on('credential_store_status', () => (status instanceof Error ? Promise.reject(status.message) : status))
      .on('integration_registrations', { google: true, microsoft: true, slack: true })
      .on('mcp_store_credential', null)
    let completed = false
    render(<CredentialPrompt serverId="github" serverName="GitHub" missingKeys={['GITHUB_TOKEN']} onComplete={() => (completed = true)} onCancel={() => {}} />)
    await waitFor(() => expect(KeyStorageStore.getState().storage.status).toMatch(/ready|failed/))
    expect(screen.getByText(line, { selector: 'p' })).toBeTruthy()
    expect(screen.queryByText('Stored in OS keychain') !== null).toBe(keychain)
    fireEvent.change(screen.getByLabelText('GITHUB TOKEN'), { target: { value: 'ghp_x' } })
    fireEvent.click(screen.getByRole('button', { name: 'Connect' }))
    await waitFor(() => expect(completed).toBe(true))
    expect(backend.callsOf('mcp_store_credential')).toEqual([{ serverId: 'github', key: 'GITHUB_TOKEN', value: 'ghp_x' }])
    expect(ToastStore.getState().toasts.map((t) => [t.type, t.message])).toEqual([['success', toast]])
  })
})
