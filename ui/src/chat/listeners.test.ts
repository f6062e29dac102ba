import { beforeEach, describe, expect, it } from 'vitest'
import type { EventName } from '../frame/events'
import { ToastStore } from '../frame/toasts'
import { fakeBackend, settle, type FakeBackend } from '../test/fakeBackend'
import { startApprovalListeners } from './approvalStore'
import { startChatListeners } from './chatStore'
import { startPlanListener } from './planStore'

// Without its registration a store never hears of replies, approvals or plans; the user is told.
describe('a failed event registration is shown', () => {
  let backend: FakeBackend
  beforeEach(() => {
    backend = fakeBackend()
    ToastStore.setState({ toasts: [] })
  })

  it.each([
    ['chat-stream-done', () => startChatListeners(true), 'Chat replies'],
    ['approval-requested', () => startApprovalListeners(true), 'Approval requests'],
    ['plan-updated', () => startPlanListener(true), 'Plan updates'],
  ] as const)('%s', async (event: EventName, start, lost) => {
    backend.refuseListening(event, 'event socket closed')
    start()
    await settle()
    expect(ToastStore.getState().toasts.map((t) => [t.type, t.message])).toEqual([
      ['error', `${lost} will not appear: event socket closed. Restart ORLO Desktop to try again.`],
    ])
  })

  it('registrations failing together give one notice, and working ones none', async () => {
    for (const event of ['chat-stream', 'chat-tool-call', 'chat-tool-result', 'chat-stream-done'] as const)
      backend.refuseListening(event, 'event socket closed')
    startChatListeners(true)
    startApprovalListeners(true)
    await settle()
    expect(ToastStore.getState().toasts).toHaveLength(1)
    expect(backend.listening('approval-requested')).toBe(1)
  })
})
