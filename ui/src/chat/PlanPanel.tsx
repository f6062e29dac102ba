// The active conversation's plan: title, goal, progress and steps, open or minimised.
import { ChatStore } from './chatStore'
import type { PlanStep } from '../frame/events'
import { planFigures, PlanStore } from './planStore'

const STEP_LOOK: Record<string, [string, string, string]> = {
  pending: ['#999999', '#F5F5F5', ''],
  active: ['#D4A843', '#FFF8E7', '•'],
  done: ['#059669', '#F0FDF4', '✓'],
  failed: ['#DC2626', '#FEF2F2', '✕'],
  skipped: ['#6B7280', '#F3F4F6', '–'],
}

function StepRow({ step }: { step: PlanStep }) {
  const status = step.status in STEP_LOOK ? step.status : 'pending'
  const [color, bg, mark] = STEP_LOOK[status]
  const active = status === 'active'
  return (
    <div className="flex gap-2 rounded-lg px-2 py-1.5" style={{ background: active ? bg : 'transparent' }} data-status={status}>
      <span
        className={`flex h-[18px] w-[18px] shrink-0 items-center justify-center rounded-full text-[10px] ${active ? 'animate-pulse' : ''}`}
        style={status === 'pending' ? { border: '1.5px solid #DDDDDD' } : { background: bg, border: `1.5px solid ${color}`, color }}
      >
        {mark}
      </span>
      <div className="min-w-0">
        <div className="text-[11px] font-medium" style={{ color: status === 'pending' ? '#666' : '#1A1A1A' }}>
          {step.title}
        </div>
        {active && step.description && <div className="text-[9px] text-[#666]">{step.description}</div>}
        {status !== 'pending' && step.result && <div className="text-[9px] text-[#666]">{step.result}</div>}
      </div>
    </div>
  )
}

export function PlanPanel() {
  const plan = PlanStore((s) => s.activePlan)
  const planConversation = PlanStore((s) => s.conversationId)
  const minimized = PlanStore((s) => s.isMinimized)
  const activeConversation = ChatStore((s) => s.activeConversationId)
  // Only the plan of the conversation on screen is shown.
  if (!plan || planConversation !== activeConversation) return null
  const { done, total, progress, current } = planFigures(plan)
  const colour = plan.status === 'completed' ? '#059669' : '#D4A843'
  const dot = <span className={`h-1.5 w-1.5 rounded-full ${plan.status === 'active' ? 'animate-pulse-glow' : ''}`} style={{ background: colour }} />
  const bar = (width: string) => (
    <div className="h-[3px] overflow-hidden rounded-full bg-[#E8E8E8]" style={{ width }}>
      <div className="h-full transition-[width] duration-300" style={{ width: `${progress}%`, background: colour }} data-testid="plan-bar" />
    </div>
  )
  if (minimized)
    return (
      <button
        type="button"
        onClick={() => PlanStore.getState().setMinimized(false)}
        className="mb-2.5 flex w-full items-center gap-2 rounded-[10px] border border-[#E8E8E8] bg-[#FAFAFA] px-3 py-2"
        data-testid="plan-panel"
      >
        {dot}
        <span className="text-[11px] font-medium">{plan.title}</span>
        <span className="text-[10px] text-[#666]">
          {done}/{total}
        </span>
        <span className="ml-auto">{bar('80px')}</span>
        <span className="text-[10px]">⌄</span>
      </button>
    )
  return (
    <div className="mb-2.5 rounded-xl border border-[#E8E8E8] bg-[#FAFAFA] p-3.5" data-testid="plan-panel">
      <div className="flex items-center gap-2">
        {dot}
        <span className="text-[12px] font-semibold">{plan.title}</span>
        {plan.status === 'completed' ? (
          <span className="rounded-full bg-[#F0FDF4] px-1.5 text-[10px] text-[#047857]">Complete</span>
        ) : (
          <span className="rounded-full bg-[#FFF8E7] px-1.5 text-[10px] text-[#7A5C12]">
            {done}/{total}
          </span>
        )}
        <button type="button" aria-label="Minimise plan" onClick={() => PlanStore.getState().setMinimized(true)} className="ml-auto text-[10px]">
          ⌃
        </button>
      </div>
      {plan.goal && <div className="mt-1 text-[10px] text-[#666]">{plan.goal}</div>}
      <div className="my-2">{bar('100%')}</div>
      <div className="flex flex-col gap-1">
        {(Array.isArray(plan.steps) ? plan.steps : []).map((s, i) => (
          <StepRow key={s.id ?? i} step={s} />
        ))}
      </div>
      {current && plan.status === 'active' && (
        <div className="mt-2 text-[9px] italic text-[#7A5C12]">Working on: {current.title}...</div>
      )}
    </div>
  )
}
