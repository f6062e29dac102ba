// What the tool servers run, as the back end says: read with `mcp_get_status` whenever the
// Connections page is shown, kept current from the `mcp-server-status` events, and the starts
// the page asked for that have not been answered yet.
import { errorText } from '../frame/bridge'
import { call, type McpServerStatus } from '../frame/commands'
import type { EventMap } from '../frame/events'
import { idle, load, type Loadable } from '../frame/loadable'
import { createStore } from '../frame/store'
import type { RunStatus } from './catalogue'

interface ServerStatusState {
  /** The last read: per server id, what runs; a server missing from it does not run. */
  listed: Loadable<Record<string, RunStatus>>
  /** Events not known to be in that read: the newer word where both tell. */
  heard: Record<string, RunStatus>
  /** Servers switched on whose start has not been answered yet. */
  starting: Record<string, true>
  /** Forgets what was known: events may have been missed while the page was not shown. */
  reset: () => void
  /** Reads what runs now. */
  refresh: () => Promise<void>
  /** One `mcp-server-status` event. */
  apply: (event: EventMap['mcp-server-status']) => void
  /** Runs `work` (a switch-on and its synchronisation) with the server shown as starting. */
  whileStarting: (serverId: string, work: () => Promise<void>) => Promise<void>
  /**
   * Starts this one server again from its saved settings, as a synchronisation does for a
   * server whose settings changed, and leaves every other server as it is. Answers why the
   * start failed, or null.
   */
  restart: (serverId: string) => Promise<string | null>
}

/** A server's run status as last told, or undefined while nothing is known of it. */
export function runOf(s: Pick<ServerStatusState, 'listed' | 'heard'>, serverId: string): RunStatus | undefined {
  const run = s.heard[serverId] ?? s.listed.data?.[serverId]
  if (run) return run
  // A read that does not list a server says it does not run.
  return s.listed.status === 'ready' ? { status: 'stopped', toolCount: 0, error: '' } : undefined
}

const fromRow = (row: McpServerStatus): RunStatus => ({
  status: row.status,
  toolCount: row.tool_count ?? 0,
  error: row.error ?? '',
})

// The newest read's number: an older answer changes nothing. Each event's number, so a read
// drops only the events that came before it began.
let reads = 0
let events = 0
const heardAt = new Map<string, number>()

export const ServerStatusStore = createStore<ServerStatusState>((set, get) => ({
  listed: idle(),
  heard: {},
  starting: {},
  reset: () => {
    reads += 1
    heardAt.clear()
    set({ listed: idle(), heard: {} })
  },
  refresh: async () => {
    const mine = ++reads
    const began = events
    const worked = await load(
      () => get().listed,
      (listed) => set({ listed }),
      async () => {
        const rows = await call('mcp_get_status')
        const next: Record<string, RunStatus> = {}
        for (const row of Array.isArray(rows) ? rows : []) next[row.server_id] = fromRow(row)
        return next
      },
      { isCurrent: () => mine === reads, failure: 'Could not read which servers run' },
    )
    // The answer holds what was told before it was asked; what came since may be newer.
    if (!worked) return
    const heard: Record<string, RunStatus> = {}
    for (const [id, at] of heardAt)
      if (at > began) heard[id] = get().heard[id]
      else heardAt.delete(id)
    set({ heard })
  },
  apply: (event) => {
    if (!event?.server_id) return
    const run = { status: event.status, toolCount: event.tool_count ?? 0, error: event.error ?? '' }
    heardAt.set(event.server_id, ++events)
    set((s) => ({ heard: { ...s.heard, [event.server_id]: run } }))
  },
  whileStarting: async (serverId, work) => {
    set((s) => ({ starting: { ...s.starting, [serverId]: true } }))
    try {
      await work()
    } finally {
      set((s) => {
        const starting = { ...s.starting }
        delete starting[serverId]
        return { starting }
      })
    }
    // The synchronisation has answered: read what runs, whatever events came or did not.
    await get().refresh()
  },
  restart: async (serverId) => {
    let failure: string | null = null
    await get().whileStarting(serverId, async () => {
      try {
        // Stopped first: a start that fails leaves nothing running from the settings before.
        await call('mcp_stop_server', { serverId })
        await call('mcp_start_server', { serverId })
      } catch (e) {
        failure = errorText(e)
      }
    })
    return failure
  },
}))
