import { render, screen } from '@testing-library/react'
import { beforeEach, describe, expect, it } from 'vitest'
import { fakeBackend } from '../test/fakeBackend'
import { KeyStorageStore } from './keyStorageStore'
import { GET_A_STORE_TEXT, KeyStorageNote, LOCKED_TEXT, MEMORY_ONLY_TEXT } from './KeyStorageNote'

beforeEach(() => KeyStorageStore.setState(KeyStorageStore.getInitialState(), true))

describe('key storage note', () => {
  it.each([
    ['locked', { persistent: true, state: 'locked' as const }, LOCKED_TEXT],
    ['memory', { persistent: false, state: 'memory' as const }, `${MEMORY_ONLY_TEXT} ${GET_A_STORE_TEXT}`],
  ])('a %s credential store is said', async (_, status, text) => {
    fakeBackend().on('credential_store_status', status).on('integration_registrations', { google: true, microsoft: true, slack: true })
    render(<KeyStorageNote kept="Kept in your keyring." />)
    expect((await screen.findByTestId('key-storage-warning')).textContent).toBe(text)
    expect(screen.queryByText('Kept in your keyring.')).toBeNull()
  })

  it('a keyring that keeps keys shows the place’s own text', async () => {
    fakeBackend().on('credential_store_status', { persistent: true, state: 'persistent' }).on('integration_registrations', { google: true, microsoft: true, slack: true })
    render(<KeyStorageNote kept="Kept in your keyring." />)
    await screen.findByText('Kept in your keyring.')
    expect(screen.queryByTestId('key-storage-warning')).toBeNull()
  })
})
