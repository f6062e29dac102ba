// The actions waiting for the user's approval, above the chat input.
import { ApprovalStore, type ToolCategory } from './approvalStore'

const CATEGORY_LOOK: Record<ToolCategory, [string, string, string]> = {
  creative: ['#EDE9FE', '#7C3AED', 'Creative'],
  data: ['#ECFDF5', '#059669', 'Data'],
  communication: ['#EFF6FF', '#3B82F6', 'Comms'],
  system: ['#FFF7ED', '#EA580C', 'System'],
  other: ['#F5F5F5', '#666666', 'Other'],
}

export function ApprovalCards() {
  const pending = ApprovalStore((s) => s.pending)
  if (pending.length === 0) return null
  const store = ApprovalStore.getState
  return (
    <div className="mx-auto mb-1 w-full max-w-[42rem] px-12" data-testid="approvals">
      <div className="overflow-hidden rounded-2xl border border-[#F0EBE0] bg-white shadow-[0_4px_16px_rgba(212,168,67,0.12)]">
        <div className="flex items-center gap-2 bg-[#FFF9EE] px-4 py-3">
          <span className="animate-pulse-glow h-2 w-2 rounded-full bg-[#D4A843]" />
          <span className="text-[12px] font-bold text-[#D4A843]">AWAITING APPROVAL</span>
          <span className="rounded-full bg-[#D4A843] px-1.5 text-[10px] font-bold text-white">{pending.length}</span>
          <button
            type="button"
            onClick={() => store().rejectAll()}
            className="ml-auto rounded-lg border border-[#FEE2E2] bg-[#FFF5F5] px-2.5 py-1 text-[11px] text-[#DC2626] hover:bg-[#FEE2E2]"
          >
            Reject All
          </button>
          <button
            type="button"
            onClick={() => void store().approveAll()}
            className="rounded-lg bg-[#059669] px-2.5 py-1 text-[11px] text-white hover:bg-[#047857]"
          >
            Approve All
          </button>
        </div>
        <div className="flex flex-col gap-1 p-2">
          {pending.map((e) => {
            const [bg, color, label] = CATEGORY_LOOK[e.category]
            const approved = e.status === 'approved'
            return (
              <div
                key={e.id}
                data-testid="approval"
                data-status={e.status}
                className="flex items-center gap-2.5 rounded-xl border px-3 py-2.5"
                style={approved ? { background: '#F0FDF4', borderColor: '#BBF7D0' } : { borderColor: 'transparent' }}
              >
                <span className="rounded px-1.5 py-0.5 text-[9px] font-bold uppercase" style={{ background: bg, color }}>
                  {label}
                </span>
                <div className="min-w-0 flex-1">
                  <div className="truncate text-[12px] font-semibold text-[#1a1a1a]">{e.description}</div>
                  <div className="truncate font-mono text-[10px] text-[#AAAAAA]">{e.toolName}</div>
                </div>
                {approved ? (
                  <span className="text-[11px] text-[#059669]">Executing...</span>
                ) : (
                  <>
                    <button
                      type="button"
                      aria-label={`Reject ${e.toolName}`}
                      onClick={() => store().reject(e.id)}
                      className="flex h-7 w-7 items-center justify-center rounded-lg bg-[#FEF2F2] text-[#DC2626]"
                    >
                      ✕
                    </button>
                    <button
                      type="button"
                      aria-label={`Approve ${e.toolName}`}
                      onClick={() => void store().approve(e.id)}
                      className="flex h-7 w-7 items-center justify-center rounded-lg bg-[#F0FDF4] text-[#059669]"
                    >
                      ✓
                    </button>
                  </>
                )}
              </div>
            )
          })}
        </div>
      </div>
    </div>
  )
}
