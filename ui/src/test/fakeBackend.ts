// A back end for unit tests: a bridge whose commands answer from handlers the test sets,
// which records every call and lets the test emit events. Answers and event payloads are typed
// by the command and event maps, so a fake that answers what the real back end does not fails
// the typecheck.
import {
  Channel,
  setPageBridge,
  type Bridge,
  type EventHandler,
  type OpenDialogOptions,
  type SaveDialogOptions,
} from '../frame/bridge'
import type { CommandMap } from '../frame/commands'
import type { EventMap, EventName } from '../frame/events'

/** The map's commands, and the shell's dialogs the bridge calls by name. */
type FakeMap = CommandMap & {
  'plugin:dialog|open': { args: { options: OpenDialogOptions }; result: string | string[] | null }
  'plugin:dialog|save': { args: { options: SaveDialogOptions }; result: string | null }
}
type FakeName = keyof FakeMap
type Answer<K extends FakeName> = FakeMap[K]['result'] | Promise<FakeMap[K]['result']>
type Handler = (args: Record<string, unknown>) => unknown
const CHAT_TURNS = new Set(['chat_local', 'chat_cloud', 'chat_cli'])

export interface FakeBackend {
  /** Sets how a command answers: a value, or a function of the arguments (may throw / reject). */
  on<K extends FakeName>(cmd: K, answer: Answer<K> | ((args: FakeMap[K]['args']) => Answer<K>)): FakeBackend
  calls: Array<{ cmd: string; args: Record<string, unknown> }>
  callsOf<K extends FakeName>(cmd: K): FakeMap[K]['args'][]
  emit<K extends EventName>(event: K, payload: EventMap[K]): void
  listening(event: EventName): number
  /** Makes every later registration for `event` fail with `reason`. */
  refuseListening(event: EventName, reason: string): FakeBackend
  /** Chat turns no longer send `chat-turn-end` as they answer: the test emits it itself. */
  sendTurnEndsByHand(): FakeBackend
}

/**
 * Installs a fake back end as the page's bridge; commands without a handler reject. `host` is
 * the host the page believes it speaks to: the window has native file dialogs, a browser on
 * the loopback host has none.
 */
export function fakeBackend({ host = 'loopback' }: { host?: 'window' | 'loopback' } = {}): FakeBackend {
  const handlers = new Map<string, Handler>()
  const listeners = new Map<string, Set<EventHandler<unknown>>>()
  const refused = new Map<string, string>()
  const calls: FakeBackend['calls'] = []
  let autoTurnEnds = true
  let channelId = 1000

  const bridge: Bridge = {
    host,
    async invoke<T>(cmd: string, args: Record<string, unknown> = {}): Promise<T> {
      calls.push({ cmd, args })
      const h = handlers.get(cmd)
      if (!h) throw `no fake for ${cmd}`
      if (!CHAT_TURNS.has(cmd) || !autoTurnEnds) return (await h(args)) as T
      // As the back end does: a chat turn's last event goes out before its answer.
      try {
        return (await h(args)) as T
      } finally {
        fake.emit('chat-turn-end', { conversation_id: String(args.conversationId ?? '') })
      }
    },
    async listen<T>(event: string, handler: EventHandler<T>) {
      if (refused.has(event)) throw refused.get(event)
      let set = listeners.get(event)
      if (!set) listeners.set(event, (set = new Set()))
      set.add(handler as EventHandler<unknown>)
      return async () => {
        set!.delete(handler as EventHandler<unknown>)
      }
    },
    channel<T>(onmessage?: (m: T) => void) {
      return new Channel<T>(channelId++, () => {}, onmessage)
    },
    closeResource: async () => {},
    open: async (options) => (await bridge.invoke('plugin:dialog|open', { options })) as string | null,
    save: async (options) => (await bridge.invoke('plugin:dialog|save', { options })) as string | null,
    openUrl: async () => {},
  }
  setPageBridge(bridge)

  const fake: FakeBackend = {
    on(cmd, answer) {
      handlers.set(cmd, typeof answer === 'function' ? (answer as Handler) : () => answer)
      return fake
    },
    calls,
    callsOf: <K extends FakeName>(cmd: K) =>
      calls.filter((c) => c.cmd === cmd).map((c) => c.args as FakeMap[K]['args']),
    emit(event, payload) {
      for (const h of [...(listeners.get(event) ?? [])]) h({ event, id: 0, payload })
    },
    listening: (event) => listeners.get(event)?.size ?? 0,
    refuseListening(event, reason) {
      refused.set(event, reason)
      return fake
    },
    sendTurnEndsByHand() {
      autoTurnEnds = false
      return fake
    },
  }
  return fake
}

/** Lets pending promise callbacks run. */
export async function settle(rounds = 5): Promise<void> {
  for (let i = 0; i < rounds; i++) await new Promise((r) => setTimeout(r, 0))
}
