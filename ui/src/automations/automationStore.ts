// The stored automations of the page, their recent runs, and the calls that change them.
import { errorText, listen } from '../frame/bridge'
import { call } from '../frame/commands'
import { idle, load, type Loadable } from '../frame/loadable'
import { createStore } from '../frame/store'
import { ToastStore } from '../frame/toasts'
import type { Automation, AutomationRun, AutomationRunResult, NewAutomation } from './automationRules'

export interface AutomationState {
  /** The stored automations; each read starts afresh, so a failed one holds no list. */
  automations: Loadable<Automation[]>
  /** Recent runs by automation id; a failed refresh keeps the runs shown beside its error. */
  runs: Record<string, Loadable<AutomationRun[]>>
  fetchAutomations: () => Promise<void>
  createAutomation: (automation: NewAutomation) => Promise<void>
  updateAutomation: (id: string, changes: Partial<Automation>) => Promise<void>
  toggleAutomation: (id: string) => Promise<void>
  deleteAutomation: (id: string) => Promise<void>
  runAutomation: (id: string) => Promise<void>
  fetchRuns: (id: string) => Promise<void>
}

const toast = (message: string, type: 'success' | 'error') => ToastStore.getState().addToast({ message, type })

/** The held list with `change` applied; nothing while no list is held. */
function changed(list: Loadable<Automation[]>, change: (list: Automation[]) => Automation[]): Loadable<Automation[]> {
  return list.data ? ({ ...list, data: change(list.data) } as Loadable<Automation[]>) : list
}

/** The automations as last read (none before the first answer). */
export const automationsOf = (s: AutomationState): Automation[] => s.automations.data ?? NO_AUTOMATIONS
const NO_AUTOMATIONS: Automation[] = []

export const AutomationStore = createStore<AutomationState>((set, get) => ({
  automations: idle(),
  runs: {},

  fetchAutomations: async () => {
    const ok = await load(
      () => idle<Automation[]>(),
      (automations) => set({ automations }),
      async () => (await call('get_automations')) ?? [],
      { failure: 'Could not read the automations' },
    )
    const list = get().automations
    if (!ok && list.status === 'failed') toast(list.error, 'error')
  },

  createAutomation: async (automation) => {
    try {
      const created = await call('create_automation', { data: JSON.stringify(automation) })
      set((s) => ({ automations: s.automations.data ? changed(s.automations, (l) => [...l, created]) : { status: 'ready', data: [created] } }))
      toast(`Created: ${created.name}`, 'success')
    } catch (e) {
      toast(`Failed to create: ${errorText(e)}`, 'error')
    }
  },

  updateAutomation: async (id, changes) => {
    const current = automationsOf(get()).find((a) => a.id === id)
    if (!current) return
    const merged = { ...current, ...changes }
    try {
      await call('update_automation', { id, data: JSON.stringify(merged) })
      set((s) => ({ automations: changed(s.automations, (l) => l.map((a) => (a.id === id ? merged : a))) }))
      toast('Automation updated', 'success')
    } catch (e) {
      toast(`Update failed: ${errorText(e)}`, 'error')
    }
  },

  toggleAutomation: async (id) => {
    try {
      await call('toggle_automation', { id })
      set((s) => ({ automations: changed(s.automations, (l) => l.map((a) => (a.id === id ? { ...a, enabled: !a.enabled } : a))) }))
    } catch (e) {
      console.error('Failed to toggle automation:', e)
      toast(`Toggle failed: ${errorText(e)}`, 'error')
    }
  },

  deleteAutomation: async (id) => {
    try {
      await call('delete_automation', { id })
      set((s) => ({ automations: changed(s.automations, (l) => l.filter((a) => a.id !== id)) }))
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
    await load(
      () => get().runs[id] ?? idle<AutomationRun[]>(),
      (next) => set((s) => ({ runs: { ...s.runs, [id]: next } })),
      async () => (await call('get_automation_runs', { automationId: id })) ?? [],
      { failure: 'Could not read the run history' },
    )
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
    automations: changed(s.automations, (l) =>
      l.map((a) => (a.id === id ? { ...a, last_run: now.toISOString(), run_count: (a.run_count ?? 0) + 1 } : a)),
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
