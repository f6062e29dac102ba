// The stored automations of the page, their recent runs, and the calls that change them.
import { errorText, listen } from '../frame/bridge'
import { call } from '../frame/commands'
import { createStore } from '../frame/store'
import { ToastStore } from '../frame/toasts'
import type { Automation, AutomationRun, AutomationRunResult, NewAutomation } from './automationRules'

export interface AutomationState {
  automations: Automation[]
  runs: Record<string, AutomationRun[]>
  isLoading: boolean
  fetchAutomations: () => Promise<void>
  createAutomation: (automation: NewAutomation) => Promise<void>
  updateAutomation: (id: string, changes: Partial<Automation>) => Promise<void>
  toggleAutomation: (id: string) => Promise<void>
  deleteAutomation: (id: string) => Promise<void>
  runAutomation: (id: string) => Promise<void>
  fetchRuns: (id: string) => Promise<void>
}

const toast = (message: string, type: 'success' | 'error') => ToastStore.getState().addToast({ message, type })

export const AutomationStore = createStore<AutomationState>((set, get) => ({
  automations: [],
  runs: {},
  isLoading: false,

  fetchAutomations: async () => {
    set({ isLoading: true })
    try {
      const list = await call('get_automations')
      set({ automations: list ?? [], isLoading: false })
    } catch (e) {
      set({ automations: [], isLoading: false })
      toast(`Could not read the automations: ${errorText(e)}`, 'error')
    }
  },

  createAutomation: async (automation) => {
    try {
      const created = await call('create_automation', { data: JSON.stringify(automation) })
      set((s) => ({ automations: [...s.automations, created] }))
      toast(`Created: ${created.name}`, 'success')
    } catch (e) {
      toast(`Failed to create: ${errorText(e)}`, 'error')
    }
  },

  updateAutomation: async (id, changes) => {
    const current = get().automations.find((a) => a.id === id)
    if (!current) return
    const merged = { ...current, ...changes }
    try {
      await call('update_automation', { id, data: JSON.stringify(merged) })
      set((s) => ({ automations: s.automations.map((a) => (a.id === id ? merged : a)) }))
      toast('Automation updated', 'success')
    } catch (e) {
      toast(`Update failed: ${errorText(e)}`, 'error')
    }
  },

  toggleAutomation: async (id) => {
    try {
      await call('toggle_automation', { id })
      set((s) => ({ automations: s.automations.map((a) => (a.id === id ? { ...a, enabled: !a.enabled } : a)) }))
    } catch (e) {
      console.error('Failed to toggle automation:', e)
      toast(`Toggle failed: ${errorText(e)}`, 'error')
    }
  },

  deleteAutomation: async (id) => {
    try {
      await call('delete_automation', { id })
      set((s) => ({ automations: s.automations.filter((a) => a.id !== id) }))
      toast('Automation deleted', 'success')
    } catch (e) {
      console.error('Failed to delete automation:', e)
      toast(`Delete failed: ${errorText(e)}`, 'error')
    }
  },

  runAutomation: async (id) => {
    let run: AutomationRunResult
    try {
      run = await call('run_automation', { id })
    } catch (e) {
      toast(`Execution failed: ${errorText(e)}`, 'error')
      return
    }
    // The command answers a run that failed too (an action refused, a webhook answered 500).
    if (run?.status === 'failed') toast(`Execution failed: ${run.error || 'an action failed'}`, 'error')
    else toast('Automation executed', 'success')
  },

  fetchRuns: async (id) => {
    try {
      const runs = await call('get_automation_runs', { automationId: id })
      set((s) => ({ runs: { ...s.runs, [id]: runs ?? [] } }))
    } catch (e) {
      // The history keeps the runs it showed; its Refresh button reads them again.
      console.error('Failed to read automation runs:', e)
    }
  },
}))

interface RunEvent {
  automation_id?: string
  status?: string
}

/** Applies one `automation-run` payload: an ended run counts and reloads that automation's runs. */
export function onAutomationRun(payload: RunEvent | null | undefined, now: Date = new Date()): void {
  const id = payload?.automation_id
  if (typeof id !== 'string' || (payload?.status !== 'completed' && payload?.status !== 'failed')) return
  AutomationStore.setState((s) => ({
    automations: s.automations.map((a) =>
      a.id === id ? { ...a, last_run: now.toISOString(), run_count: (a.run_count ?? 0) + 1 } : a,
    ),
  }))
  void AutomationStore.getState().fetchRuns(id)
}

// Registered once for the page's life, so runs that end while the page is closed still count.
let listening = false
/** Starts listening to `automation-run`; `again` registers anew (a test's new back end). */
export function startAutomationListener(again = false): void {
  if (listening && !again) return
  listening = true
  listen('automation-run', ({ payload }) => onAutomationRun(payload)).catch((e) =>
    console.error('listening to automation-run failed', e),
  )
}
