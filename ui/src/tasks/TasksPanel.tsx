// The background tasks: the running ones with progress, and the last finished ones.
import { useNavigate } from 'react-router'
import { timeAgoCapitalised } from '../frame/relativeTime'
import { Icon } from '../frame/widgets/icons'
import { LoadError } from '../frame/widgets/LoadView'
import { isActive, isFinished, listedTasks, TaskStore, tasksOf } from './taskStore'
import { providerErrorText } from '../frame/providerError'

const STATUS_LOOK: Record<string, [string, string, string]> = {
  pending: ['#FFF7ED', '#EA580C', 'Queued'],
  running: ['#EFF6FF', '#2563EB', 'Running'],
  completed: ['#F0FDF4', '#059669', 'Completed'],
  failed: ['#FEF2F2', '#DC2626', 'Failed'],
  cancelled: ['#F5F5F5', '#888888', 'Cancelled'],
}
const TYPE_ICON: Record<string, string> = {
  site_build: 'analytics',
  report: 'reports',
  research: 'search',
  document: 'reports',
  general: 'bolt',
}

export function TasksPanel() {
  const navigate = useNavigate()
  const tasks = TaskStore(tasksOf)
  const failure = TaskStore((s) => (s.tasks.status === 'failed' ? s.tasks.error : null))
  const listed = listedTasks(tasks)
  if (listed.length === 0 && !failure) return null
  const activeCount = tasks.filter(isActive).length
  const store = TaskStore.getState
  return (
    <section className="rounded-2xl border border-[#EFEFEF] bg-white p-6" data-testid="tasks-panel">
      <div className="mb-4 flex items-center gap-2">
        <h2 className="text-[16px] font-bold">Background Tasks</h2>
        {activeCount > 0 && (
          <span className="flex h-6 w-6 items-center justify-center rounded-full bg-[#2563EB] text-[11px] text-white">
            {activeCount}
          </span>
        )}
      </div>
      {failure && (
        <div className={listed.length > 0 ? 'mb-3.5' : ''}>
          <LoadError message={failure} onRetry={() => void store().fetchTasks()} />
        </div>
      )}
      <div className="flex flex-col gap-3.5">
        {listed.map((t) => {
          const [bg, color, label] = STATUS_LOOK[t.status] ?? STATUS_LOOK.pending
          const active = isActive(t)
          return (
            <div key={t.id} data-testid="task" data-status={t.status}>
              <div className="flex items-center gap-2.5">
                <span className="flex h-8 w-8 shrink-0 items-center justify-center rounded-lg" style={{ background: bg, color }}>
                  <Icon name={TYPE_ICON[t.taskType] ?? 'bolt'} size={16} />
                </span>
                <div className="min-w-0 flex-1">
                  <div className="truncate text-[12px] font-medium">{t.title}</div>
                  <div className="text-[11px] text-[#666]" data-testid="task-status">
                    {active && t.progressLabel ? t.progressLabel : label}
                  </div>
                  {t.status === 'failed' && t.errorMessage && (
                    <div className="break-words text-[11px] text-[#B91C1C]" data-testid="task-error">
                      {providerErrorText(t.errorMessage)}
                    </div>
                  )}
                </div>
                <span className="text-[10px] text-[#6B6B6B]">{timeAgoCapitalised(t.createdAt)}</span>
                {active && (
                  <button
                    type="button"
                    title="Cancel task"
                    onClick={() => void store().cancelTask(t.id)}
                    className="flex h-5 w-5 items-center justify-center rounded bg-[#FEF2F2] text-[11px] text-[#B91C1C]"
                  >
                    ✕
                  </button>
                )}
                {t.status === 'completed' && (
                  <button
                    type="button"
                    onClick={() =>
                      navigate('/', {
                        state: { taskResult: { title: t.title, text: t.resultText || 'Task completed with no output.' } },
                      })
                    }
                    className="text-[11px] font-medium text-[#7A5C12]"
                  >
                    View
                  </button>
                )}
                {isFinished(t) && (
                  <button
                    type="button"
                    title="Dismiss"
                    onClick={() => void store().dismissTask(t.id)}
                    className="flex h-5 w-5 items-center justify-center rounded bg-[#F5F5F5] text-[11px] text-[#666]"
                  >
                    ×
                  </button>
                )}
              </div>
              {active && (
                <div className="ml-[42px] mt-1.5 h-[3px] overflow-hidden rounded-full bg-[#F0F0F0]">
                  <div
                    className="h-full bg-[#D4A843] transition-[width] duration-500"
                    style={{ width: `${Math.max(0, Math.min(100, t.progress))}%` }}
                    data-testid="task-bar"
                  />
                </div>
              )}
            </div>
          )
        })}
      </div>
      {tasks.some(isFinished) && (
        <div className="mt-4 text-right">
          <button type="button" onClick={() => void store().clearCompleted()} className="text-[11px] text-[#7A5C12]">
            Clear completed →
          </button>
        </div>
      )}
    </section>
  )
}
