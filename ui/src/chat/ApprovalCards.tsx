// The actions waiting for the user's approval, above the chat input: each names what it acts
// on and the tool server that would run it, shows the first lines of what it would write, opens
// its whole arguments on demand, and, when it comes from another chat, says which one.
import { useState } from 'react'
import { SettingsStore } from '../config/settingsStore'
import { argumentsText, contentPreview, type ToolCategory } from './approvalRules'
import { ApprovalStore, type ApprovalEntry } from './approvalStore'
import { ChatStore } from './chatStore'

const CATEGORY_LOOK: Record<ToolCategory, [string, string, string]> = {
  delete: ['#FEF2F2', '#B91C1C', 'Delete'],
  command: ['#F3F4F6', '#1F2937', 'Command'],
  file: ['#FFFBEB', '#B45309', 'File write'],
  creative: ['#EDE9FE', '#7C3AED', 'Creative'],
  data: ['#ECFDF5', '#047857', 'Data'],
  communication: ['#EFF6FF', '#2563EB', 'Comms'],
  system: ['#FFF7ED', '#C2410C', 'System'],
  other: ['#F5F5F5', '#666666', 'Other'],
}

/** The name the user gave the server of `serverId`, else the id itself; nothing for a built-in tool. */
function useServerName(serverId: string): string | null {
  const name = SettingsStore((s) => s.mcpServers.find((m) => m.id === serverId)?.name)
  if (serverId === '') return null
  return name && name !== '' ? name : serverId
}

function ApprovalRow({ entry, chatTitle }: { entry: ApprovalEntry; chatTitle: string | null }) {
  const server = useServerName(entry.serverId)
  const [showArgs, setShowArgs] = useState(false)
  const [bg, color, label] = CATEGORY_LOOK[entry.category]
  const approved = entry.status === 'approved'
  const preview = contentPreview(entry.input)
  const store = ApprovalStore.getState
  return (
    <div
      data-testid="approval"
      data-status={entry.status}
      className="rounded-xl border px-3 py-2.5"
      style={approved ? { background: '#F0FDF4', borderColor: '#BBF7D0' } : { borderColor: '#F5F5F5' }}
    >
      <div className="flex items-start gap-2.5">
        <span className="mt-0.5 shrink-0 rounded px-1.5 py-0.5 text-[9px] font-bold uppercase" style={{ background: bg, color }}>
          {label}
        </span>
        <div className="min-w-0 flex-1">
          <div className="break-all text-[12px] font-semibold text-[#1a1a1a]" data-testid="approval-target">
            {entry.description}
          </div>
          <div className="truncate font-mono text-[10px] text-[#6B6B6B]">{entry.toolName}</div>
          {server !== null && (
            <div className="truncate text-[10px] text-[#666]" data-testid="approval-server">
              Runs on the tool server “{server}”
            </div>
          )}
          {chatTitle !== null && (
            <div className="mt-0.5 flex items-center gap-1.5 text-[11px] text-[#666]" data-testid="approval-chat">
              <span className="truncate">From the chat “{chatTitle}”</span>
              <button
                type="button"
                onClick={() => ChatStore.getState().setActiveConversation(entry.conversationId)}
                className="shrink-0 text-[#7A5C12] underline-offset-2 hover:underline"
              >
                Open chat
              </button>
            </div>
          )}
        </div>
        {approved ? (
          <span className="shrink-0 text-[11px] text-[#047857]">Executing...</span>
        ) : (
          <div className="flex shrink-0 gap-1.5">
            <button
              type="button"
              aria-label={`Reject ${entry.toolName}`}
              onClick={() => store().reject(entry.id)}
              className="flex h-7 w-7 items-center justify-center rounded-lg bg-[#FEF2F2] text-[#B91C1C]"
            >
              ✕
            </button>
            <button
              type="button"
              aria-label={`Approve ${entry.toolName}`}
              onClick={() => void store().approve(entry.id)}
              className="flex h-7 w-7 items-center justify-center rounded-lg bg-[#F0FDF4] text-[#047857]"
            >
              ✓
            </button>
          </div>
        )}
      </div>
      {preview !== '' && (
        <pre
          className="mt-1.5 max-h-[64px] overflow-hidden whitespace-pre-wrap break-all rounded-md bg-[#FAFAFA] px-2 py-1 font-mono text-[10px] text-[#555]"
          data-testid="approval-preview"
        >
          {preview}
        </pre>
      )}
      <button
        type="button"
        onClick={() => setShowArgs(!showArgs)}
        aria-expanded={showArgs}
        className="mt-1 text-[10px] text-[#666] hover:text-[#7A5C12]"
      >
        {showArgs ? 'Hide arguments' : 'Show arguments'}
      </button>
      {showArgs && (
        <pre
          className="mt-1 max-h-[160px] overflow-auto whitespace-pre-wrap break-all rounded-md bg-[#FAFAFA] px-2 py-1 font-mono text-[10px] text-[#333]"
          data-testid="approval-args"
        >
          {argumentsText(entry.input)}
        </pre>
      )}
    </div>
  )
}

/** The waiting actions; those of another chat than `conversationId` name their chat. */
export function ApprovalCards({ conversationId }: { conversationId: string | null }) {
  const pending = ApprovalStore((s) => s.pending)
  const conversations = ChatStore((s) => s.conversations)
  if (pending.length === 0) return null
  const store = ApprovalStore.getState
  const titleOf = (id: string) => conversations.find((c) => c.id === id)?.title ?? 'a closed chat'
  // This chat's actions first, then the others', each in arrival order.
  const ordered = [...pending.filter((e) => e.conversationId === conversationId), ...pending.filter((e) => e.conversationId !== conversationId)]
  return (
    <div className="mx-auto mb-1 w-full max-w-[42rem] px-12" data-testid="approvals">
      <div className="overflow-hidden rounded-2xl border border-[#F0EBE0] bg-white shadow-[0_4px_16px_rgba(212,168,67,0.12)]">
        <div className="flex items-center gap-2 bg-[#FFF9EE] px-4 py-3">
          <span className="animate-pulse-glow h-2 w-2 rounded-full bg-[#D4A843]" />
          <span className="text-[12px] font-bold text-[#7A5C12]">AWAITING APPROVAL</span>
          <span className="rounded-full bg-[#D4A843] px-1.5 text-[10px] font-bold text-[#1a1a1a]">{pending.length}</span>
          <button
            type="button"
            onClick={() => store().rejectAll()}
            className="ml-auto rounded-lg border border-[#FEE2E2] bg-[#FFF5F5] px-2.5 py-1 text-[11px] text-[#B91C1C] hover:bg-[#FEE2E2]"
          >
            Reject All
          </button>
          <button
            type="button"
            onClick={() => void store().approveAll()}
            className="rounded-lg bg-[#047857] px-2.5 py-1 text-[11px] text-white hover:bg-[#065F46]"
          >
            Approve All
          </button>
        </div>
        <div className="flex max-h-[40vh] flex-col gap-1 overflow-y-auto p-2">
          {ordered.map((e) => (
            <ApprovalRow key={e.id} entry={e} chatTitle={e.conversationId === conversationId ? null : titleOf(e.conversationId)} />
          ))}
        </div>
      </div>
    </div>
  )
}
