// One stored automation: its head with the run, switch, edit and delete buttons, a summary line,
// and, expanded, its trigger, its actions and its recent runs.
import { useState } from 'react'
import { SettingsStore } from '../config/settingsStore'
import { AutomationIcon } from './AutomationIcon'
import {
  actionLabel,
  actionSummary,
  countText,
  hasMcpAction,
  runDuration,
  runStatusColor,
  runStatusText,
  scheduleText,
  shortDateTime,
  triggerKinds,
  triggerLabel,
  type Automation,
} from './automationRules'
import { AutomationStore } from './automationStore'
import { LoadError } from '../frame/widgets/LoadView'

const EMPTY_RUNS: never[] = []

export function AutomationCard({
  automation: a,
  onEdit,
  onDelete,
}: {
  automation: Automation
  onEdit: () => void
  onDelete: () => void
}) {
  const [expanded, setExpanded] = useState(false)
  const runs = AutomationStore((s) => s.runs[a.id])
  const servers = SettingsStore((s) => s.mcpServers)
  const store = AutomationStore.getState
  const kind = triggerKinds.find((k) => k.type === a.trigger?.type)
  const config = a.trigger?.config ?? {}

  const toggleExpanded = () => {
    if (!expanded && runs === undefined) void store().fetchRuns(a.id)
    setExpanded(!expanded)
  }

  return (
    <article
      aria-label={a.name}
      data-testid="automation-card"
      className={`rounded-2xl bg-white ${expanded ? 'border-2 border-[#D4A843]' : 'border border-[#EFEFEF]'}`}
    >
      <div className="flex items-start gap-3 p-4">
        <button
          type="button"
          aria-expanded={expanded}
          onClick={toggleExpanded}
          className="flex min-w-0 flex-1 items-start gap-3 text-left"
        >
          <span
            className="flex h-10 w-10 shrink-0 items-center justify-center rounded-xl"
            style={a.enabled ? { color: '#15803d', background: '#F0FDF4' } : { color: '#666', background: '#F5F5F5' }}
          >
            <AutomationIcon name={kind?.icon ?? 'clock'} size={18} />
          </span>
          <span className="min-w-0">
            <span className="block truncate text-[14px] font-semibold text-[#1a1a1a]">{a.name}</span>
            {a.description && <span className="block truncate text-[12px] text-[#666]">{a.description}</span>}
          </span>
        </button>
        <div className="flex shrink-0 items-center gap-1">
          <button
            type="button"
            title="Run now"
            aria-label="Run now"
            onClick={() => void store().runAutomation(a.id)}
            className="flex h-8 w-8 items-center justify-center rounded-lg text-[#7A5C12] hover:bg-[#FFF7ED]"
          >
            <AutomationIcon name="play" />
          </button>
          <button
            type="button"
            role="switch"
            aria-checked={a.enabled}
            aria-label={a.enabled ? 'Enabled' : 'Disabled'}
            onClick={() => void store().toggleAutomation(a.id)}
            className={`relative mx-1 h-5 w-9 rounded-full transition-colors ${a.enabled ? 'bg-[#D4A843]' : 'bg-[#D4D4D4]'}`}
          >
            <span
              className={`absolute top-0.5 h-4 w-4 rounded-full bg-white shadow transition-all ${a.enabled ? 'left-[18px]' : 'left-0.5'}`}
            />
          </button>
          <button
            type="button"
            title="Edit"
            aria-label="Edit"
            onClick={onEdit}
            className="flex h-8 w-8 items-center justify-center rounded-lg text-[#666] hover:bg-[#F5F5F5]"
          >
            <AutomationIcon name="pencil" />
          </button>
          <button
            type="button"
            title="Delete"
            aria-label="Delete"
            onClick={onDelete}
            className="flex h-8 w-8 items-center justify-center rounded-lg text-[#666] hover:bg-[#FEF2F2] hover:text-[#B91C1C]"
          >
            <AutomationIcon name="bin" />
          </button>
        </div>
      </div>

      <div className="flex flex-wrap items-center gap-1.5 px-4 pb-3 text-[12px] text-[#666]" data-testid="automation-summary">
        <span className="rounded-full bg-[#F5F5F5] px-2 py-0.5 text-[11px] font-medium text-[#555]">
          {triggerLabel(a.trigger?.type ?? '')}
        </span>
        <span>→</span>
        <span>{scheduleText(a.trigger ?? { type: '', config: {} })}</span>
        <span>→</span>
        <span>{countText(a.actions?.length ?? 0, 'action')}</span>
        {hasMcpAction(a.actions ?? []) && (
          <span className="rounded-full bg-[#EDE9FE] px-2 py-0.5 text-[10px] font-bold text-[#7C3AED]">MCP</span>
        )}
        {a.site && <span className="rounded-full bg-[#DBEAFE] px-2 py-0.5 text-[11px] text-[#1D4ED8]">{a.site}</span>}
        {a.run_count > 0 && <span>· {countText(a.run_count, 'run')}</span>}
        {a.last_run && <span>· Last: {shortDateTime(a.last_run)}</span>}
      </div>

      {expanded && (
        <div className="border-t border-[#F0F0F0] px-4 pb-4 pt-3">
          <div className="grid grid-cols-1 gap-4 min-[900px]:grid-cols-2">
            <div>
              <h4 className="text-[11px] font-semibold uppercase tracking-wide text-[#666]">Trigger</h4>
              <p className="mt-1 text-[13px] font-medium text-[#1a1a1a]">{triggerLabel(a.trigger?.type ?? '')}</p>
              {Object.entries(config).map(([k, v]) => (
                <p key={k} className="break-all text-[12px] text-[#666]">
                  {k}: {String(v)}
                </p>
              ))}
            </div>
            <div>
              <h4 className="text-[11px] font-semibold uppercase tracking-wide text-[#666]">Actions</h4>
              <ul className="mt-1 flex flex-col gap-1">
                {(a.actions ?? []).map((act, i) => {
                  if (act.type === 'mcp_tool') {
                    const server = servers.find((s) => s.id === act.config?.server_id)
                    return (
                      <li key={i} className="text-[12px]">
                        <span className="rounded bg-[#F5F3FF] px-1.5 py-0.5 font-medium text-[#7C3AED]">MCP Tool</span>
                        {server && (
                          <span className="ml-1.5 text-[#666]">
                            ({server.name} → {act.config?.tool ?? ''})
                          </span>
                        )}
                      </li>
                    )
                  }
                  return (
                    <li key={i} className="break-all text-[12px] text-[#666]">
                      <span className="font-medium text-[#1a1a1a]">{actionLabel(act.type)}</span>
                      {actionSummary(act.config ?? {}).map((s) => (
                        <span key={s} className="ml-2">
                          {s}
                        </span>
                      ))}
                    </li>
                  )
                })}
              </ul>
            </div>
          </div>

          <div className="mt-4 flex items-center justify-between">
            <h4 className="text-[11px] font-semibold uppercase tracking-wide text-[#666]">Run History</h4>
            <button
              type="button"
              onClick={() => void store().fetchRuns(a.id)}
              className="flex items-center gap-1 text-[12px] text-[#666] hover:text-[#7A5C12]"
            >
              <AutomationIcon name="refresh" size={12} />
              Refresh
            </button>
          </div>
          {runs?.status === 'failed' && (
            <div className="mt-2">
              <LoadError message={runs.error} onRetry={() => void store().fetchRuns(a.id)} />
            </div>
          )}
          {!(runs?.status === 'failed' && runs.data === undefined) && <RunHistory runs={runs?.data ?? EMPTY_RUNS} />}
        </div>
      )}
    </article>
  )
}

function RunHistory({ runs }: { runs: import('./automationRules').AutomationRun[] }) {
  if (runs.length === 0) return <p className="mt-2 text-[12px] text-[#6B6B6B]">No runs yet</p>
  return (
    <ul className="mt-2 flex max-h-[200px] flex-col gap-1 overflow-y-auto" data-testid="run-history">
      {runs.slice(0, 10).map((r) => {
        const duration = runDuration(r.started_at, r.completed_at)
        return (
          <li key={r.id} className="flex items-center gap-2 rounded-lg bg-[#FAFAFA] px-2.5 py-1.5 text-[12px]">
            <span className="h-2 w-2 shrink-0 rounded-full" style={{ background: runStatusColor(r.status) }} />
            <span className="font-medium text-[#1a1a1a]">{runStatusText(r.status)}</span>
            <span className="text-[#666]">{shortDateTime(r.started_at)}</span>
            {duration && <span className="text-[#666]" data-testid="run-duration">{duration}</span>}
            {r.error && (
              <span className="min-w-0 flex-1 truncate text-right text-[#B91C1C]" title={r.error}>
                {r.error}
              </span>
            )}
          </li>
        )
      })}
    </ul>
  )
}
