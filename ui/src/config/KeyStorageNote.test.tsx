import { fireEvent, render, screen } from '@testing-library/react'
import { beforeEach, describe, expect, it } from 'vitest'
import { fakeBackend } from '../test/fakeBackend'
import { KeyStorageStore } from './keyStorageStore'
import { GET_A_STORE_TEXT, KeyStorageNote, LOCKED_TEXT, MEMORY_ONLY_TEXT, UNREAD_TEXT } from './KeyStorageNote'
import { keysPersist } from './keyStorageStore'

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

  it('a store not read yet is said as such, not as memory, and is asked again', async () => {
    const backend = fakeBackend()
      .on('credential_store_status', { persistent: false, state: 'unread' })
      .on('integration_registrations', { google: true, microsoft: true, slack: true })
    render(<KeyStorageNote kept="Kept in your keyring." />)
    const note = await screen.findByTestId('key-storage-unread')
    expect(note.textContent).toContain(UNREAD_TEXT)
    expect(screen.queryByTestId('key-storage-warning')).toBeNull()
    // neither kept nor lost
    expect(keysPersist()).toBeNull()
    backend.on('credential_store_status', { persistent: true, state: 'persistent' })
    fireEvent.click(screen.getByRole('button', { name: 'Look again' }))
    await screen.findByText('Kept in your keyring.')
    expect(keysPersist()).toBe(true)
  })
})
