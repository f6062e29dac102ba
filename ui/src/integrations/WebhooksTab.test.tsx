import { act, fireEvent, render, screen, within } from '@testing-library/react'
import { beforeEach, describe, expect, it } from 'vitest'
import { fakeBackend, settle, type FakeBackend } from '../test/fakeBackend'
import { WebhooksTab } from './WebhooksTab'
import { WebhookStore } from './webhookStore'
import { ToastStore } from '../frame/toasts'
import type { Webhook } from '../frame/commands'

const hook = (id: string, direction: string, enabled = true): Webhook => ({
  id,
  name: `Hook ${id}`,
  direction,
  url: direction === 'outgoing' ? 'https://example.com/h' : '',
  secret: 'abcdef0123456789abcdef0123456789',
  events: [],
  headers: {},
  enabled,
  created_at: '2026-01-01T00:00:00Z',
  updated_at: '2026-01-01T00:00:00Z',
})

const log = (n: number) =>
  Array.from({ length: n }, (_, i) => ({
    id: `d${i}`,
    webhook_id: 'a',
    event: i === 0 ? 'lead.created' : 'test',
    status: 'success',
    status_code: 200,
    created_at: '2026-01-01T00:00:00Z',
  }))

let backend: FakeBackend
beforeEach(() => {
  WebhookStore.setState(WebhookStore.getInitialState(), true)
  backend = fakeBackend()
    .on('webhook_list', [hook('a', 'outgoing'), hook('b', 'outgoing', false), hook('c', 'incoming')])
    .on('webhook_events', [{ event: 'lead.created', description: 'A lead' }])
    .on('webhook_listener_status', { running: false, port: 0 })
    .on('webhook_deliveries', log(30))
    .on('webhook_delete', null)
    .on('webhook_start_listener', null)
})

async function show() {
  const view = render(<WebhooksTab />)
  await act(settle)
  return view
}
const row = (id: string) => screen.getByTestId(`webhook-Hook ${id}`)

describe('webhooks view', () => {
  it('offers Test only on enabled outgoing webhooks and shows the newest ten deliveries', async () => {
    await show()
    expect(screen.getByText('2 active')).toBeTruthy()
    expect(within(row('a')).getByRole('button', { name: 'Test' }).hasAttribute('disabled')).toBe(false)
    expect(within(row('b')).getByRole('button', { name: 'Test' }).hasAttribute('disabled')).toBe(true)
    expect(within(row('c')).queryByRole('button', { name: 'Test' })).toBeNull()

    await act(async () => {
      fireEvent.click(within(row('a')).getByRole('button', { name: 'Expand' }))
      await settle()
    })
    expect(backend.callsOf('webhook_deliveries')).toEqual([{ webhookId: 'a', limit: 50 }])
    expect(within(row('a')).getByTestId('deliveries').children).toHaveLength(10)
    expect(within(row('a')).getByText('New Lead')).toBeTruthy()
    expect(within(row('a')).getByTestId('secret-preview').textContent).toBe('abcdef012345...')

    // Expanding another row collapses the first.
    await act(async () => {
      fireEvent.click(within(row('c')).getByRole('button', { name: 'Expand' }))
      await settle()
    })
    expect(within(row('a')).queryByTestId('deliveries')).toBeNull()
    expect(within(row('c')).getByText('Start the listener above to receive incoming webhooks.')).toBeTruthy()

    await act(async () => {
      fireEvent.click(within(row('c')).getByRole('button', { name: 'Delete Webhook' }))
      await settle()
    })
    expect(screen.queryByTestId('webhook-Hook c')).toBeNull()
    expect(WebhookStore.getState().deliveries.c).toBeUndefined()
  })

  it('starts the listener on 9876 from an empty field and follows the status event', async () => {
    await show()
    const port = screen.getByLabelText('Listener port')
    fireEvent.change(port, { target: { value: '98a7' } })
    expect((port as HTMLInputElement).value).toBe('987')
    fireEvent.change(port, { target: { value: '' } })
    await act(async () => {
      fireEvent.click(screen.getByRole('button', { name: 'Start' }))
      await settle()
    })
    expect(backend.callsOf('webhook_start_listener')).toEqual([{ port: 9876 }])
    await act(async () => backend.emit('webhook-listener-status', { running: true, port: 9876 }))
    expect(screen.getByText('Listening :9876')).toBeTruthy()
    expect(screen.getByRole('button', { name: 'Stop Listener' })).toBeTruthy()
  })

  it('creates an incoming webhook with an empty URL even after one was typed', async () => {
    backend.on('webhook_create', (a) => ({ ...hook('n', 'incoming'), name: a.name }))
    await show()
    fireEvent.click(screen.getByRole('button', { name: 'Add Webhook' }))
    fireEvent.change(screen.getByPlaceholderText('e.g. Zapier — New Lead'), { target: { value: ' In ' } })
    fireEvent.change(screen.getByPlaceholderText('https://hooks.zapier.com/hooks/catch/...'), { target: { value: 'https://x.test' } })
    fireEvent.click(screen.getByRole('button', { name: /Incoming/ }))
    await act(async () => {
      fireEvent.click(screen.getByRole('button', { name: 'Create Webhook' }))
      await settle()
    })
    expect(backend.callsOf('webhook_create')).toEqual([{ name: 'In', direction: 'incoming', url: '', events: [], headers: {} }])
    expect(screen.queryByTestId('webhook-form')).toBeNull()
    expect(WebhookStore.getState().webhooks.data?.[0].name).toBe('In')
  })

  it('shows the empty state and releases its events when it goes away', async () => {
    backend.on('webhook_list', [])
    const view = await show()
    expect(screen.getByText('No webhooks configured')).toBeTruthy()
    expect(backend.listening('webhook-delivery')).toBe(1)
    view.unmount()
    await act(settle)
    expect(backend.listening('webhook-delivery') + backend.listening('webhook-received')).toBe(0)
  })

  it('says why a list, the listener state or a delivery log could not be read, and why a test did not start', async () => {
    backend
      .on('webhook_list', () => Promise.reject('database is locked'))
      .on('webhook_listener_status', () => Promise.reject('no answer'))
    await show()
    const errors = () => screen.getAllByTestId('load-error').map((e) => e.firstChild?.textContent)
    expect(errors()).toEqual(['Could not read the webhooks: database is locked', "Could not read the listener's state: no answer"])
    expect(screen.queryByText('No webhooks configured')).toBeNull()
    expect(screen.queryByTestId('active-count')).toBeNull()
    // Nor a listener said to be off, nor offered to start, when its state is not known.
    expect(screen.queryByTestId('listener-pill')).toBeNull()
    expect(screen.queryByRole('button', { name: 'Start' })).toBeNull()
    expect(screen.queryByLabelText('Listener port')).toBeNull()

    backend.on('webhook_list', [hook('a', 'outgoing')]).on('webhook_deliveries', () => Promise.reject('gone')).on('webhook_test', () => Promise.reject('Webhook not found'))
    await act(async () => {
      fireEvent.click(screen.getAllByRole('button', { name: 'Try again' })[0])
      await settle()
    })
    expect(screen.getByTestId('active-count').textContent).toBe('1 active')
    await act(async () => {
      fireEvent.click(within(row('a')).getByRole('button', { name: 'Expand' }))
      await settle()
    })
    expect(within(row('a')).getByTestId('load-error').textContent).toContain('Could not read the deliveries: gone')
    expect(within(row('a')).queryByText('No deliveries yet')).toBeNull()
    await act(async () => {
      fireEvent.click(within(row('a')).getByRole('button', { name: 'Test' }))
      await settle()
    })
    expect(within(row('a')).queryByRole('button', { name: 'Sent!' })).toBeNull()
    expect(ToastStore.getState().toasts.map((t) => t.message)).toContain('Could not send the test: Webhook not found')
  })
})
