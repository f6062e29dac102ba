// Background tasks of the assistant, mirrored from the task list and the task events.
import { onAccountReset } from '../account/accountReset'
import { errorText, listen } from '../frame/bridge'
import { call, type BackgroundTask } from '../frame/commands'
import { isoTimestamp } from '../frame/ids'
import { idle, load, type Loadable } from '../frame/loadable'
import { createStore } from '../frame/store'
import { ToastStore } from '../frame/toasts'

export interface TaskEntry {
  id: string
  title: string
  description: string
  taskType: string
  prompt: string
  status: string
  progress: number
  progressLabel: string | null
  resultText: string | null
  errorMessage: string | null
  createdAt: string
  startedAt: string | null
  completedAt: string | null
}

export const isActive = (t: TaskEntry) => t.status === 'pending' || t.status === 'running'
export const isFinished = (t: TaskEntry) => ['completed', 'failed', 'cancelled'].includes(t.status)

export function taskEntry(t: BackgroundTask): TaskEntry {
  return {
    id: t.id,
    title: t.title ?? '',
    description: t.description ?? '',
    taskType: t.task_type ?? 'general',
    prompt: t.prompt ?? '',
    status: t.status ?? 'pending',
    progress: typeof t.progress === 'number' ? t.progress : 0,
    progressLabel: t.progress_label ?? null,
    resultText: t.result_text ?? null,
    errorMessage: t.error_message ?? null,
    createdAt: t.created_at ?? isoTimestamp(),
    startedAt: t.started_at ?? null,
    completedAt: t.completed_at ?? null,
  }
}

/** What the panel lists: the active tasks, then the five newest finished ones. */
export function listedTasks(tasks: TaskEntry[]): TaskEntry[] {
  return [...tasks.filter(isActive), ...tasks.filter(isFinished).slice(0, 5)]
}

export interface TaskState {
  /** The task list as read, kept current by the task events; a failed read keeps the last list. */
  tasks: Loadable<TaskEntry[]>
  initialize: () => Promise<void>
  fetchTasks: () => Promise<void>
  cancelTask: (id: string) => Promise<void>
  dismissTask: (id: string) => Promise<void>
  clearCompleted: () => Promise<void>
}

let listening = false

/** The tasks as last known (none before the first answer). */
export const tasksOf = (s: TaskState): TaskEntry[] => s.tasks.data ?? NO_TASKS
const NO_TASKS: TaskEntry[] = []

/** The list with `change` applied; an event before the first answer starts one. */
function changed(tasks: Loadable<TaskEntry[]>, change: (list: TaskEntry[]) => TaskEntry[]): Loadable<TaskEntry[]> {
  return { ...tasks, status: tasks.status === 'idle' ? 'ready' : tasks.status, data: change(tasks.data ?? []) } as Loadable<TaskEntry[]>
}

export const TaskStore = createStore<TaskState>((set, get) => {
  const update = (id: string, fields: Partial<TaskEntry>) =>
    set((s) => ({ tasks: changed(s.tasks, (list) => list.map((t) => (t.id === id ? { ...t, ...fields } : t))) }))
  return {
    tasks: idle(),
    initialize: async () => {
      if (!listening) {
        listening = true
        await Promise.all([
          listen('bg-task-created', ({ payload }) => {
            if (payload?.task && typeof payload.task.id === 'string')
              set((s) => ({ tasks: changed(s.tasks, (list) => [taskEntry(payload.task!), ...list.filter((t) => t.id !== payload.task!.id)]) }))
          }),
          listen(
            'bg-task-progress',
            ({ payload }) =>
              update(payload.id, { status: payload.status, progress: payload.progress, progressLabel: payload.progress_label }),
          ),
          listen(
            'bg-task-completed',
            ({ payload }) => {
              const t = tasksOf(get()).find((x) => x.id === payload.id)
              update(payload.id, {
                status: payload.status,
                resultText: payload.result_text,
                errorMessage: payload.error_message,
                completedAt: isoTimestamp(),
                progress: payload.status === 'completed' ? 100 : (t?.progress ?? 0),
              })
            },
          ),
        ]).catch((e) => {
          console.error('listening to background tasks failed', e)
          ToastStore.getState().addToast({ message: `Background task updates will not show: ${errorText(e)}`, type: 'error' })
        })
      }
      await get().fetchTasks()
    },
    fetchTasks: async () => {
      await load(
        () => get().tasks,
        (tasks) => set({ tasks }),
        async () => {
          const rows = await call('list_background_tasks')
          return Array.isArray(rows) ? rows.map(taskEntry) : []
        },
        { failure: 'Could not read the background tasks' },
      )
    },
    cancelTask: async (id) => {
      try {
        await call('cancel_background_task', { taskId: id })
        update(id, { status: 'cancelled' })
      } catch (e) {
        ToastStore.getState().addToast({ message: `Could not cancel the task: ${errorText(e)}`, type: 'error' })
      }
    },
    dismissTask: async (id) => {
      try {
        await call('dismiss_task', { taskId: id })
        set((s) => ({ tasks: changed(s.tasks, (list) => list.filter((t) => t.id !== id)) }))
      } catch (e) {
        ToastStore.getState().addToast({ message: `Could not dismiss the task: ${errorText(e)}`, type: 'error' })
      }
    },
    // Each finished task is dismissed in the back end too, so that it stays cleared after a reload.
    clearCompleted: async () => {
      const finished = tasksOf(get()).filter(isFinished).map((t) => t.id)
      const results = await Promise.allSettled(finished.map((taskId) => call('dismiss_task', { taskId })))
      const cleared = new Set(finished.filter((_, i) => results[i].status === 'fulfilled'))
      set((s) => ({ tasks: changed(s.tasks, (list) => list.filter((t) => !cleared.has(t.id))) }))
      const failure = results.find((r): r is PromiseRejectedResult => r.status === 'rejected')
      if (failure) ToastStore.getState().addToast({ message: `Could not clear a finished task: ${errorText(failure.reason)}`, type: 'error' })
    },
  }
})

onAccountReset(() => TaskStore.setState({ tasks: idle() }))
