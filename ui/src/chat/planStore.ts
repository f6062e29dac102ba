// The latest plan the assistant made or changed, and whether its panel is minimised.
import { onAccountReset } from '../account/accountReset'
import { listen } from '../frame/bridge'
import type { Plan } from '../frame/events'
import { createStore } from '../frame/store'

export interface PlanState {
  activePlan: Plan | null
  conversationId: string | null
  isMinimized: boolean
  setMinimized: (on: boolean) => void
}

export const PlanStore = createStore<PlanState>((set) => ({
  activePlan: null,
  conversationId: null,
  isMinimized: false,
  setMinimized: (on) => set({ isMinimized: on }),
}))

/** Done count, total, progress in per cent and the current step of a plan. */
export function planFigures(plan: Plan) {
  const steps = Array.isArray(plan.steps) ? plan.steps : []
  const done = steps.filter((s) => s.status === 'done').length
  return {
    done,
    total: steps.length,
    progress: steps.length === 0 ? 0 : (done / steps.length) * 100,
    current: steps.find((s) => s.status === 'active') ?? null,
  }
}

let listening = false
/** Registers the handlers once for the page; `again` registers anew (a test's new back end). */
export function startPlanListener(again = false): void {
  if (listening && !again) return
  listening = true
  listen('plan-updated', ({ payload }) => {
    if (!payload?.plan || typeof payload.plan !== 'object') return
    PlanStore.setState({ activePlan: payload.plan, conversationId: payload.conversation_id ?? null })
  }).catch(() => {})
}

onAccountReset(() => PlanStore.setState({ activePlan: null, conversationId: null }))
