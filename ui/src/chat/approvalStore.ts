// Tool actions of cloud turns that wait for the user's approval.
import { onAccountReset } from '../account/accountReset'
import { errorText } from '../frame/bridge'
import { call } from '../frame/commands'
import { isoTimestamp } from '../frame/ids'
import { createStore } from '../frame/store'
import { ToastStore } from '../frame/toasts'
import { listenForGood } from '../frame/useListen'
import { describeToolCall, toolCategory, type ToolCategory } from './approvalRules'
import { ChatStore, onTurnStopped } from './chatStore'

export { describeToolCall, toolCategory, type ToolCategory }

export interface ApprovalEntry {
  id: string
  conversationId: string
  /** The id of the chat's tool call this question holds. */
  callId: string
  toolName: string
  serverId: string
  input: unknown
  description: string
  category: ToolCategory
  status: 'pending' | 'approved'
  createdAt: string
}

// The back end's answer for an action it no longer holds.
const GONE = 'Action not found or already processed'

export interface ApprovalState {
  pending: ApprovalEntry[]
  approve: (id: string) => Promise<void>
  approveAll: () => Promise<void>
  reject: (id: string) => void
  rejectAll: () => void
}

// A refusal the back end did not take leaves the turn waiting for an answer until it stops.
function showRejectFailure(e: unknown): void {
  const text = errorText(e)
  if (!text.includes(GONE)) ToastStore.getState().addToast({ message: `Rejection failed: ${text}`, type: 'error' })
}

export const ApprovalStore = createStore<ApprovalState>((set, get) => {
  const mark = (ids: Set<string>, status: ApprovalEntry['status']) =>
    set((s) => ({ pending: s.pending.map((e) => (ids.has(e.id) ? { ...e, status } : e)) }))
  const drop = (ids: Set<string>) => set((s) => ({ pending: s.pending.filter((e) => !ids.has(e.id)) }))
  // The back end answers an approval once the tool has run: from the moment it is sent the entry
  // reads "Executing...", with nothing left to press. One that fails is waiting again, or goes
  // when the back end no longer holds it. The failure, or null.
  const send = async (id: string): Promise<{ text: string; gone: boolean } | null> => {
    const one = new Set([id])
    mark(one, 'approved')
    try {
      await call('approve_action', { actionId: id })
      return null
    } catch (e) {
      const text = errorText(e)
      const gone = text.includes(GONE)
      if (gone) drop(one)
      else mark(one, 'pending')
      return { text, gone }
    }
  }
  return {
    pending: [],
    approve: async (id) => {
      const failure = await send(id)
      if (failure) ToastStore.getState().addToast({ message: `Approval failed: ${failure.text}`, type: 'error' })
    },
    approveAll: async () => {
      const failed: string[] = []
      for (const entry of get().pending.filter((e) => e.status === 'pending')) {
        const failure = await send(entry.id)
        // An action the back end no longer holds has nothing left to approve: its card is gone.
        if (failure && !failure.gone) failed.push(failure.text)
      }
      if (failed.length > 0) {
        const which = failed.length === 1 ? 'Approval failed' : `Approval failed for ${failed.length} actions`
        ToastStore.getState().addToast({ message: `${which}: ${failed[0]}`, type: 'error' })
      }
    },
    reject: (id) => {
      call('reject_action', { actionId: id }).catch(showRejectFailure)
      const entry = get().pending.find((e) => e.id === id)
      if (entry) ChatStore.getState().markToolRejected(entry.conversationId, entry.callId)
      drop(new Set([id]))
    },
    rejectAll: () => {
      for (const e of get().pending) {
        call('reject_action', { actionId: e.id }).catch(showRejectFailure)
        if (e.status === 'pending') ChatStore.getState().markToolRejected(e.conversationId, e.callId)
      }
      set({ pending: [] })
    },
  }
})

let listening = false
/** Registers the handlers once for the page; `again` registers anew (a test's new back end). */
export function startApprovalListeners(again = false): void {
  if (listening && !again) return
  listening = true
  void listenForGood('approval-requested', ({ payload }) => {
    if (!payload || typeof payload.id !== 'string') return
    const toolName = String(payload.tool_name ?? '')
    const entry: ApprovalEntry = {
      id: payload.id,
      conversationId: String(payload.conversation_id ?? ''),
      callId: String(payload.call_id ?? ''),
      toolName,
      serverId: String(payload.server_id ?? ''),
      input: payload.input ?? null,
      description: describeToolCall(toolName, payload.input),
      category: toolCategory(toolName),
      status: 'pending',
      createdAt: isoTimestamp(),
    }
    ApprovalStore.setState((s) => ({ pending: [...s.pending, entry] }))
  }, 'Approval requests')
  void listenForGood('approval-executed', ({ payload }) => {
    const id = payload?.id
    if (!ApprovalStore.getState().pending.some((e) => e.id === id)) return
    ApprovalStore.setState((s) => ({ pending: s.pending.filter((e) => e.id !== id) }))
  }, 'Approved actions leaving the list')
}

onAccountReset(() => ApprovalStore.setState({ pending: [] }))
// A stopped turn's waiting questions end as refusals in the back end; their cards go with it.
onTurnStopped((conversationId) =>
  ApprovalStore.setState((s) => ({ pending: s.pending.filter((e) => e.conversationId !== conversationId) })),
)
