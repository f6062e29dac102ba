import { beforeEach, describe, expect, it } from 'vitest'
import { ToastStore } from '../frame/toasts'
import { fakeBackend, settle, type FakeBackend } from '../test/fakeBackend'
import { ApprovalStore, startApprovalListeners } from './approvalStore'
import { ChatStore } from './chatStore'

describe('approval store', () => {
  let backend: FakeBackend
  beforeEach(() => {
    backend = fakeBackend()
    ApprovalStore.setState({ pending: [] })
    ToastStore.setState({ toasts: [] })
    startApprovalListeners(true)
    for (const id of ['a', 'b', 'c'])
      backend.emit('approval-requested', { id, conversation_id: 'c1', call_id: `call-${id}`, tool_name: `tool_${id}`, server_id: '', input: {} })
  })
  const state = () => ApprovalStore.getState().pending.map((e) => [e.id, e.status])

  it('marks only the actions whose approval succeeded, and drops those the back end no longer knows', async () => {
    backend.on('approve_action', ({ actionId }: Record<string, unknown>) =>
      actionId === 'a' ? null : actionId === 'b' ? Promise.reject('Action not found or already processed') : Promise.reject('busy'),
    )
    await ApprovalStore.getState().approveAll()
    expect(state()).toEqual([
      ['a', 'approved'],
      ['c', 'pending'],
    ])
    // The one that failed for another reason is shown; the one already gone is not.
    expect(ToastStore.getState().toasts.map((t) => [t.type, t.message])).toEqual([['error', 'Approval failed: busy']])
    backend.emit('approval-executed', { id: 'a', result: 'ok', is_error: false })
    backend.emit('approval-executed', { id: 'zzz', result: 'ok', is_error: false })
    expect(state()).toEqual([['c', 'pending']])
  })

  it('an approval reads as executing while its tool runs, until the back end reports it', async () => {
    let finish: (v: null) => void = () => {}
    backend.on('approve_action', () => new Promise<null>((resolve) => (finish = resolve)))
    const approving = ApprovalStore.getState().approve('a')
    await settle()
    expect(state()[0]).toEqual(['a', 'approved'])
    backend.emit('approval-executed', { id: 'a', result: 'ok', is_error: false })
    finish(null)
    await approving
    expect(state()).toEqual([
      ['b', 'pending'],
      ['c', 'pending'],
    ])
    // Approve all: each entry reads as executing from the moment its approval is sent.
    const all = ApprovalStore.getState().approveAll()
    await settle()
    expect(state()).toEqual([
      ['b', 'approved'],
      ['c', 'pending'],
    ])
    finish(null)
    await settle()
    expect(state()).toEqual([
      ['b', 'approved'],
      ['c', 'approved'],
    ])
    finish(null)
    await all
  })

  it('a failed single approval shows a toast; reject all withdraws every entry', async () => {
    backend.on('approve_action', () => Promise.reject('busy')).on('reject_action', null)
    await ApprovalStore.getState().approve('a')
    expect(ToastStore.getState().toasts.map((t) => t.message)).toEqual(['Approval failed: busy'])
    expect(state()[0]).toEqual(['a', 'pending'])
    ApprovalStore.setState((s) => ({ pending: s.pending.map((e) => (e.id === 'b' ? { ...e, status: 'approved' } : e)) }))
    ApprovalStore.getState().rejectAll()
    await settle()
    expect(state()).toEqual([])
    expect(backend.callsOf('reject_action').map((a) => a.actionId)).toEqual(['a', 'b', 'c'])
  })

  it('a rejected action reads as rejected in its turn, not as done', () => {
    backend.on('reject_action', null)
    ChatStore.setState({ turns: { c1: { content: '', tier: 'local', toolCalls: [{ callId: 'call-b', toolName: 'tool_b', serverId: '', input: '{}', status: 'calling' }] } } })
    ApprovalStore.getState().reject('b')
    expect(ChatStore.getState().turns.c1.toolCalls[0]).toMatchObject({ status: 'done', rejected: true })
  })

  // Two servers offer one tool in a turn; server y's call waits on its card while x's runs.
  it.each([
    ['rejecting the card', () => ApprovalStore.getState().reject('y-card')],
    ['rejecting all', () => ApprovalStore.getState().rejectAll()],
  ])("%s marks the card's own call, not another server's call of the same tool", (_, run) => {
    backend.on('reject_action', null)
    const call = (server: string) => ({ callId: `call-${server}`, toolName: 'shared.tool', serverId: server, input: '{}', status: 'calling' as const })
    ApprovalStore.setState({ pending: [] })
    ChatStore.setState({ turns: { c1: { content: '', tier: 'cloud', toolCalls: [call('x'), call('y')] } } })
    backend.emit('approval-requested', { id: 'y-card', conversation_id: 'c1', call_id: 'call-y', tool_name: 'shared.tool', server_id: 'y', input: {} })
    run()
    expect(ChatStore.getState().turns.c1.toolCalls.map((c) => [c.serverId, c.status, c.rejected ?? false])).toEqual([
      ['x', 'calling', false],
      ['y', 'done', true],
    ])
  })

  it('a refusal the back end did not take is shown; one for an action already gone is not', async () => {
    backend.on('reject_action', ({ actionId }: Record<string, unknown>) =>
      actionId === 'a' ? Promise.reject('Host unreachable') : Promise.reject('Action not found or already processed'),
    )
    ApprovalStore.getState().reject('a')
    ApprovalStore.getState().rejectAll()
    await settle()
    expect(backend.callsOf('reject_action').map((a) => a.actionId)).toEqual(['a', 'b', 'c'])
    expect(ToastStore.getState().toasts.map((t) => [t.type, t.message])).toEqual([['error', 'Rejection failed: Host unreachable']])
  })
})
