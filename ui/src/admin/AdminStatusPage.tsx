// System status: reachability of the local services and six system panels.
import { useCallback, useEffect, useRef, useState } from 'react'
import { AdminConsoleStore } from './adminConsoleStore'
import { LoadView } from '../frame/widgets/LoadView'
import { Spinner } from '../frame/widgets/Spinner'
import { AdminHeader, GoldButton, panelText, pre } from './adminParts'

export const SERVICES: [name: string, url: string][] = [
  ['FastAPI (ORLO)', 'http://localhost:65432/health'],
  ['Framework Backend', 'http://localhost:4035/health/'],
  ['Framework UI', 'http://localhost:3035'],
  ['v5 Backend', 'http://localhost:4040/health/'],
  ['v5 UI', 'http://localhost:3041'],
  ['ORLO UI', 'http://localhost:3060'],
  ['Ollama', 'http://localhost:11434/api/version'],
  ['SearXNG', 'http://localhost:8888'],
  ['MailHog', 'http://localhost:8025'],
  ['RabbitMQ', 'http://localhost:15672'],
  ['Flower', 'http://localhost:6010'],
]

export const PANELS: [title: string, tool: string][] = [
  ['Docker Containers', 'docker.list_containers'],
  ['Celery Queues', 'celery.queue_status'],
  ['Database Status', 'db.status'],
  ['Redis Info', 'redis.info'],
  ['Disk Usage', 'disk.usage'],
  ['Git Status', 'git.status'],
]

type State = 'loading' | 'online' | 'offline'
// The dot's colour, and its word's in a shade that reads at 4.5:1 on white.
const COLOURS: Record<State, { dot: string; text: string }> = {
  online: { dot: '#16A34A', text: '#15803d' },
  offline: { dot: '#DC2626', text: '#B91C1C' },
  loading: { dot: '#D4D4D4', text: '#6B6B6B' },
}

export function AdminStatusPage() {
  const [services, setServices] = useState<Record<string, State>>({})
  const panels = AdminConsoleStore((s) => s.panels)
  // Answers of an earlier round (or of a page that was left) are not shown.
  const round = useRef(0)
  useEffect(
    () => () => {
      round.current = -1
      AdminConsoleStore.getState().forget('status')
    },
    [],
  )

  const refresh = useCallback(() => {
    const mine = ++round.current
    const store = AdminConsoleStore.getState()
    setServices(Object.fromEntries(SERVICES.map(([name]) => [name, 'loading' as State])))
    for (const [name, url] of SERVICES)
      store.checkService(url).then(
        (up) => mine === round.current && setServices((s) => ({ ...s, [name]: up ? 'online' : 'offline' })),
        () => mine === round.current && setServices((s) => ({ ...s, [name]: 'offline' })),
      )
    for (const [, tool] of PANELS) void store.loadPanel(tool)
  }, [])

  useEffect(() => {
    round.current = 0
    refresh()
  }, [refresh])

  const online = Object.values(services).filter((s) => s === 'online').length
  return (
    <div className="h-full overflow-y-auto">
      <AdminHeader
        title="System Status"
        subtitle={`${online} / ${SERVICES.length} services online`}
        right={<GoldButton onClick={refresh}>Refresh All</GoldButton>}
      />
      <div className="px-10 pb-10">
        <div className="mb-6 grid gap-3" style={{ gridTemplateColumns: 'repeat(auto-fill, minmax(180px, 1fr))' }}>
          {SERVICES.map(([name]) => {
            const state = services[name] ?? 'loading'
            return (
              <div key={name} className="flex items-center gap-2.5 rounded-xl border border-[#EFEFEF] bg-white px-4 py-3" data-testid="service">
                <span className="h-2 w-2 shrink-0 rounded-full" style={{ background: COLOURS[state].dot }} />
                <div className="min-w-0">
                  <div className="truncate text-[12px]">{name}</div>
                  <div className="text-[10px] font-semibold uppercase" style={{ color: COLOURS[state].text }}>
                    {state}
                  </div>
                </div>
              </div>
            )
          })}
        </div>
        <div className="grid grid-cols-1 gap-4 lg:grid-cols-2">
          {PANELS.map(([title, tool]) => (
            <div key={tool} className="min-w-0 rounded-2xl border border-[#EFEFEF] bg-white p-4" data-testid="system-panel">
              <h3 className="mb-2 text-[14px] font-semibold">{title}</h3>
              <LoadView
                state={panels[tool] ?? { status: 'loading' }}
                loading={<Spinner size={24} track="#E8E8E8" />}
                onRetry={() => void AdminConsoleStore.getState().loadPanel(tool)}
              >
                {(data) => <pre className={`${pre} max-h-[200px]`}>{panelText(data)}</pre>}
              </LoadView>
            </div>
          ))}
        </div>
      </div>
    </div>
  )
}
