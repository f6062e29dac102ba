import { act, fireEvent, render, screen, waitFor } from '@testing-library/react'
import { MemoryRouter } from 'react-router'
import { beforeEach, describe, expect, it } from 'vitest'
import { SettingsStore } from '../config/settingsStore'
import { fakeBackend, settle, type FakeBackend } from '../test/fakeBackend'
import { acceptedFiles } from './ChatInput'
import { ChatPage, greeting } from './ChatPage'
import { ChatStore, startChatListeners } from './chatStore'
import { PlanStore, startPlanListener } from './planStore'
import { resultPreview, toolToggleText } from './MessageView'

let backend: FakeBackend
beforeEach(() => {
  backend = fakeBackend().on('skill_list_packs', []).on('classify_message', 'local')
  ChatStore.setState(ChatStore.getInitialState(), true)
  PlanStore.setState(PlanStore.getInitialState(), true)
  SettingsStore.setState(SettingsStore.getInitialState(), true)
  startChatListeners(true)
  startPlanListener(true)
})

const page = () =>
  render(
    <MemoryRouter>
      <ChatPage />
    </MemoryRouter>,
  )

async function type(text: string) {
  await act(async () => {
    fireEvent.change(screen.getByLabelText('Message'), { target: { value: text } })
    fireEvent.keyDown(screen.getByLabelText('Message'), { key: 'Enter' })
    await settle()
  })
}

describe('chat page', () => {
  it('shows model markup as text and runs nothing', async () => {
    backend.on('chat_local', new Promise(() => {}))
    page()
    await type('hi')
    const id = ChatStore.getState().activeConversationId!
    const hostile = '<img src=x onerror="window.pwned=1"> [x](javascript:alert(1)) **bold**'
    await act(async () => {
      backend.emit('chat-stream', { conversation_id: id, content: '<b>live</b>', done: false })
      await settle()
    })
    await waitFor(() => expect(screen.getByTestId('streaming-bubble').textContent).toContain('<b>live</b>'))
    await act(async () => {
      backend.emit('chat-stream-done', { conversation_id: id, full_content: hostile })
      await settle()
    })
    const reply = screen.getAllByTestId('content').at(-1)!
    expect(reply.querySelector('img, a, script')).toBeNull()
    expect(reply.querySelector('strong')?.textContent).toBe('bold')
    expect(reply.textContent).toContain('<img src=x onerror="window.pwned=1">')
    expect((window as unknown as { pwned?: number }).pwned).toBeUndefined()
  })

  it('sends what is typed during a reply as an interrupt, shown at once as sent during the reply', async () => {
    backend.on('chat_local', new Promise(() => {})).on('push_interrupt', null)
    page()
    await type('Check my site uptime')
    await type('and the SSL certificates too')
    const id = ChatStore.getState().activeConversationId!
    expect(backend.callsOf('push_interrupt')).toEqual([{ conversationId: id, message: 'and the SSL certificates too' }])
    expect(ChatStore.getState().conversations[0].messages.map((m) => [m.content, m.interjection ?? false])).toEqual([
      ['Check my site uptime', false],
      ['and the SSL certificates too', true],
    ])
    expect(screen.getByText('Sent during the reply')).toBeTruthy()
    expect(screen.getByLabelText('Message').getAttribute('placeholder')).toBe('Send a message to ORLO while it works...')
    expect(screen.getByText('Stop generating')).toBeTruthy()
  })

  it('shows the plan of the conversation on screen only', async () => {
    page()
    const mine = ChatStore.getState().createConversation()
    const plan = { title: 'Launch', status: 'active', steps: [{ id: '1', title: 'A', status: 'done' }, { id: '2', title: 'B', status: 'active' }, { id: '3', title: 'C', status: 'weird' }, { id: '4', title: 'D', status: 'pending' }] }
    await act(async () => {
      backend.emit('plan-updated', { conversation_id: 'someone-else', plan })
      await settle()
    })
    expect(screen.queryByTestId('plan-panel')).toBeNull()
    await act(async () => {
      backend.emit('plan-updated', { conversation_id: mine, plan })
      await settle()
    })
    expect(screen.getByTestId('plan-panel').textContent).toContain('1/4')
    expect(screen.getByTestId('plan-bar').style.width).toBe('25%')
    expect(screen.getByText('Working on: B...')).toBeTruthy()
    expect(screen.getByText('C').closest('[data-status]')!.getAttribute('data-status')).toBe('pending')
  })
})

describe('chat view rules', () => {
  it.each([
    [11, 'Ada', 'Good morning, Ada'],
    [12, '', 'Good afternoon'],
    [16, null, 'Good afternoon'],
    [17, 'Ada', 'Good evening, Ada'],
  ])('at %i h greets %j with %j', (hour, name, text) => expect(greeting(hour, name)).toBe(text))

  it.each([
    ['x'.repeat(301), 'x'.repeat(300) + '...'],
    ['x'.repeat(300), 'x'.repeat(300)],
  ])('result preview of %#', (result, shown) => expect(resultPreview(result)).toBe(shown))

  it('counts tools in the toggle', () => expect([toolToggleText(1), toolToggleText(3)]).toEqual(['1 tool used', '3 tools used']))

  it('takes accepted images up to 20 MiB only', () => {
    const f = (type: string, size: number) => ({ type, size })
    const files = [f('image/png', 20 * 1024 * 1024), f('image/jpeg', 20 * 1024 * 1024 + 1), f('application/pdf', 10), f('image/webp', 1)]
    expect(acceptedFiles(files)).toEqual([files[0], files[3]])
  })
})
