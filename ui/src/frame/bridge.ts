// The page's only way to the back end: command calls, event registration, progress channels,
// shell-held resources, file dialogs and the link opener. It speaks to either host:
//
//  - the window host (WebKitGTK): calls go out through the script-message handler
//    `window.webkit.messageHandlers.orlo` as JSON text; the back end answers by calling
//    `window.__orlo_host.reply(text)`, and pushes events and channel messages through
//    `window.__orlo_host.event(text)` and `window.__orlo_host.channel(text)`;
//  - the loopback host (a browser on http://127.0.0.1:<port>/?token=…): calls are
//    `POST /ipc/<command>` with the launch token as a bearer token; events and channel
//    messages arrive on one WebSocket at `/events?token=…`.
//
// Everything that arrives from the host is JSON text parsed with JSON.parse and treated as
// data; nothing is ever evaluated.

import type { EventMap, EventName } from './events'
import { randomBase36 } from './ids'

export type { Json } from './events'
export type Args = Record<string, unknown>

/** What an event handler receives. `id` is the registration id of the handler. */
export interface EventEnvelope<T = unknown> {
  event: string
  id: number
  payload: T
}
export type EventHandler<T = unknown> = (envelope: EventEnvelope<T>) => void
export type Unlisten = () => Promise<void>

/** Options of the native file dialogs; passed to the shell unchanged. */
export interface DialogFilter {
  name: string
  extensions: string[]
}
export interface OpenDialogOptions {
  title?: string
  defaultPath?: string
  directory?: boolean
  multiple?: boolean
  filters?: DialogFilter[]
  [key: string]: unknown
}
export interface SaveDialogOptions {
  title?: string
  defaultPath?: string
  filters?: DialogFilter[]
  [key: string]: unknown
}

interface MessageHandler {
  postMessage(message: string): void
}

/** The hooks the window host calls; each takes one JSON text. */
export interface HostCallbacks {
  reply(text: string): void
  event(text: string): void
  channel(text: string): void
}

/** The page is in a tab of its own: no page opened it, and it is not inside a frame. */
function ownTab(win: BridgeWindow): boolean {
  if (win.opener !== undefined && win.opener !== null) return false
  try {
    return win.top === win.self
  } catch {
    return false
  }
}

/**
 * This tab itself came back to the page: a reload, or back or forward to it. Any other load
 * (an address typed or followed, another page sending this tab or a window it opened here) may
 * have been started by another page, which shares a copy of the tab's storage with a window it
 * opens, and an opener it can set to null.
 */
function cameBack(win: BridgeWindow): boolean {
  try {
    const type = win.performance?.getEntriesByType('navigation')[0]?.type
    return type === 'reload' || type === 'back_forward'
  } catch {
    return false
  }
}

/** The part of `window` the bridge uses; tests pass a fake of their own. */
export interface BridgeWindow {
  location: { href: string; host: string; protocol: string }
  history?: { replaceState(data: unknown, unused: string, url?: string | URL | null): void }
  sessionStorage?: Pick<Storage, 'getItem' | 'setItem' | 'removeItem'>
  /** Says how the page was reached (`type` of its navigation entry). */
  performance?: { getEntriesByType(type: 'navigation'): ReadonlyArray<{ type?: string }> }
  /** Set when another page opened this one; such a page shares this tab's storage. */
  opener?: unknown
  /** Differ when the page is inside another page's frame. */
  top?: unknown
  self?: unknown
  webkit?: { messageHandlers?: { orlo?: MessageHandler } }
  __orlo_host?: HostCallbacks
  fetch?: typeof fetch
  WebSocket?: typeof WebSocket
  setTimeout: (fn: () => void, ms: number) => unknown
}

/**
 * A progress channel passed among a command's arguments. The host sends numbered messages;
 * the handler sees them strictly in number order, and the channel is released once the end
 * marker has arrived and everything before it has been handed on.
 */
export class Channel<T = unknown> {
  readonly id: number
  onmessage: (message: T) => void
  private next = 0
  private held = new Map<number, T>()
  private endIndex: number | null = null
  private readonly release: (id: number) => void

  /** @internal channels are made by `Bridge.channel()` */
  constructor(id: number, release: (id: number) => void, onmessage?: (message: T) => void) {
    this.id = id
    this.release = release
    this.onmessage = onmessage ?? (() => {})
  }

  /** Host-side message number `index`; `end` marks the end, numbered after the last message. */
  receive(index: number, message: T | undefined, end: boolean): void {
    if (!Number.isInteger(index) || index < this.next) return
    if (end) this.endIndex = this.endIndex === null ? index : Math.min(this.endIndex, index)
    else if (!this.held.has(index)) this.held.set(index, message as T)
    while (this.held.has(this.next) && (this.endIndex === null || this.next < this.endIndex)) {
      const m = this.held.get(this.next) as T
      this.held.delete(this.next)
      this.next++
      this.onmessage(m)
    }
    if (this.endIndex !== null && this.next >= this.endIndex) {
      this.held.clear()
      this.release(this.id)
    }
  }

  /** How the channel travels inside a command's JSON arguments. */
  toJSON(): string {
    return `__CHANNEL__:${this.id}`
  }
}

/** A shell-held object (an update, downloaded bytes) known to the page by its resource id. */
export class Resource {
  readonly rid: number
  private readonly bridge: Bridge
  constructor(rid: number, bridge: Bridge) {
    this.rid = rid
    this.bridge = bridge
  }
  close(): Promise<void> {
    return this.bridge.closeResource(this.rid)
  }
}

/** The failure text of a rejected call: the value itself when it is a string, else its message. */
export function errorText(error: unknown, fallback = 'Unknown error'): string {
  if (typeof error === 'string') return error
  if (error && typeof error === 'object' && 'message' in error) {
    const m = (error as { message: unknown }).message
    if (typeof m === 'string') return m
  }
  return fallback
}

function isRecord(v: unknown): v is Record<string, unknown> {
  return typeof v === 'object' && v !== null && !Array.isArray(v)
}

function parseJsonText(text: unknown): unknown {
  if (typeof text !== 'string') return undefined
  try {
    return JSON.parse(text)
  } catch {
    return undefined
  }
}

interface Pending {
  resolve: (value: unknown) => void
  reject: (reason: unknown) => void
}

interface Registration {
  event: string
  handler: EventHandler<unknown>
  eventId: number | null
}

export interface Bridge {
  invoke<T = unknown>(cmd: string, args?: Args): Promise<T>
  listen<T = unknown>(event: string, handler: EventHandler<T>): Promise<Unlisten>
  channel<T = unknown>(onmessage?: (message: T) => void): Channel<T>
  closeResource(rid: number): Promise<void>
  open(options?: OpenDialogOptions): Promise<string | string[] | null>
  save(options?: SaveDialogOptions): Promise<string | null>
  openUrl(path: string): Promise<void>
  /** Which host the bridge speaks to. */
  readonly host: 'window' | 'loopback'
}

const TOKEN_KEY = 'orlo-launch-token'

export function createBridge(win: BridgeWindow): Bridge {
  const messageHandler = win.webkit?.messageHandlers?.orlo
  const host: 'window' | 'loopback' = messageHandler ? 'window' : 'loopback'

  let nextId = 1
  const pending = new Map<number, Pending>()
  // Handlers by callback id; events are routed to them by event name.
  const registrations = new Map<number, Registration>()
  const channels = new Map<number, Channel<unknown>>()

  // --- Messages pushed by the host (either host) ---

  function deliverEvent(message: unknown): void {
    if (!isRecord(message) || typeof message.event !== 'string') return
    const name = message.event
    // Copy first: a handler may release itself or others while we go through the list.
    for (const reg of [...registrations.values()]) {
      if (reg.event !== name) continue
      try {
        reg.handler({ event: name, id: reg.eventId ?? -1, payload: message.payload })
      } catch (e) {
        // One failing handler must not keep the event from the others.
        console.error(e)
      }
    }
  }

  function deliverChannel(message: unknown): void {
    if (!isRecord(message)) return
    const id = typeof message.channel === 'number' ? message.channel : message.id
    if (typeof id !== 'number' || typeof message.index !== 'number') return
    channels.get(id)?.receive(message.index, message.message, message.end === true)
  }

  function deliverReply(message: unknown): void {
    if (!isRecord(message) || typeof message.id !== 'number') return
    const p = pending.get(message.id)
    if (!p) return
    pending.delete(message.id)
    if (message.ok === true) p.resolve(message.value ?? null)
    else p.reject(message.value ?? 'Unknown error')
  }

  // --- Window host ---

  if (messageHandler) {
    const callbacks: HostCallbacks = {
      reply: (text) => deliverReply(parseJsonText(text)),
      event: (text) => deliverEvent(parseJsonText(text)),
      channel: (text) => deliverChannel(parseJsonText(text)),
    }
    Object.defineProperty(win, '__orlo_host', {
      value: Object.freeze(callbacks),
      configurable: false,
      writable: false,
      enumerable: false,
    })
  }

  function invokeWindow(cmd: string, args: Args): Promise<unknown> {
    return new Promise((resolve, reject) => {
      const id = nextId++
      pending.set(id, { resolve, reject })
      try {
        messageHandler!.postMessage(JSON.stringify({ kind: 'invoke', id, cmd, args }))
      } catch (e) {
        pending.delete(id)
        reject(e)
      }
    })
  }

  // --- Loopback host ---

  let token = ''
  if (host === 'loopback') {
    try {
      const url = new URL(win.location.href)
      token = url.searchParams.get('token') ?? ''
      if (token) {
        // The tab keeps the token for a reload: session storage belongs to this origin and this
        // tab only and ends with it; the visible address and the history do not carry it.
        try {
          win.sessionStorage?.setItem(TOKEN_KEY, token)
        } catch {
          // no storage (a private window that refuses it): the token lives in memory only
        }
        if (win.history) {
          url.searchParams.delete('token')
          win.history.replaceState(null, '', url.pathname + url.search + url.hash)
        }
      } else {
        // A page that another page opened, framed or sent here would read a copy of the tab's
        // storage: only a page that its own tab reloaded or went back or forward to takes the
        // token from there. Any other drops the copy, so that a later back or forward to this
        // load (in a window another page opened, say) finds none.
        try {
          if (ownTab(win) && cameBack(win)) token = win.sessionStorage?.getItem(TOKEN_KEY) ?? ''
          else win.sessionStorage?.removeItem(TOKEN_KEY)
        } catch {
          token = ''
        }
      }
    } catch {
      token = ''
    }
  }

  async function invokeLoopback(cmd: string, args: Args): Promise<unknown> {
    const doFetch = win.fetch ?? fetch
    const res = await doFetch('/ipc/' + encodeURIComponent(cmd), {
      method: 'POST',
      headers: { Authorization: 'Bearer ' + token, 'Content-Type': 'application/json' },
      body: JSON.stringify(args),
    })
    const text = await res.text()
    const body = text === '' ? null : parseJsonText(text)
    if (res.ok) return body === undefined ? null : body
    if (isRecord(body) && typeof body.error === 'string') throw body.error
    throw `Request failed with status ${res.status}`
  }

  // One WebSocket for events and channel messages, opened on first need. If it drops while
  // anything still listens, it is opened again after a second, and goes on after the messages
  // already received: the host keeps what the page missed meanwhile under the stream's key.
  const resumeKey = randomBase36(32)
  const RECONNECT_FIRST_MS = 1000
  const RECONNECT_LONGEST_MS = 10_000
  let received = 0
  let socket: WebSocket | null = null
  let socketReady: Promise<void> | null = null

  function ensureSocket(): Promise<void> {
    if (socketReady) return socketReady
    const WS = win.WebSocket ?? (typeof WebSocket === 'undefined' ? undefined : WebSocket)
    if (!WS) return Promise.reject(new Error('WebSocket is not available'))
    const scheme = win.location.protocol === 'https:' ? 'wss:' : 'ws:'
    const ws = new WS(
      `${scheme}//${win.location.host}/events?token=${encodeURIComponent(token)}&resume=${resumeKey}&received=${received}`,
    )
    socket = ws
    socketReady = new Promise<void>((resolve, reject) => {
      let opened = false
      ws.onopen = () => {
        opened = true
        resolve()
      }
      ws.onmessage = (ev: MessageEvent) => {
        received++
        const message = parseJsonText(ev.data)
        if (isRecord(message) && 'channel' in message) deliverChannel(message)
        else deliverEvent(message)
      }
      ws.onclose = () => {
        if (socket === ws) {
          socket = null
          socketReady = null
        }
        if (!opened) reject(new Error('Could not connect to the event stream'))
        else reconnectAfter(RECONNECT_FIRST_MS)
      }
    })
    return socketReady
  }

  // While anything still listens, a dropped stream is opened again; an attempt that fails is
  // tried again after a longer wait, so a host that is back after a while is found again. One
  // retry waits at a time; when it is due while another attempt is under way, it joins that one.
  let retryPending = false
  function reconnectAfter(ms: number) {
    if (retryPending || (registrations.size === 0 && channels.size === 0)) return
    retryPending = true
    win.setTimeout(() => {
      retryPending = false
      if (registrations.size === 0 && channels.size === 0) return
      ensureSocket().catch(() => reconnectAfter(Math.min(ms * 2, RECONNECT_LONGEST_MS)))
    }, ms)
  }

  // --- Public operations ---

  function invoke<T = unknown>(cmd: string, args: Args = {}): Promise<T> {
    // A Channel among the arguments serialises itself through toJSON.
    const plain = args ?? {}
    return (host === 'window' ? invokeWindow(cmd, plain) : invokeLoopback(cmd, plain)) as Promise<T>
  }

  async function listen<T = unknown>(event: string, handler: EventHandler<T>): Promise<Unlisten> {
    const callbackId = nextId++
    const reg: Registration = { event, handler: handler as EventHandler<unknown>, eventId: null }
    if (host === 'loopback') await ensureSocket()
    registrations.set(callbackId, reg)
    try {
      const eventId = await invoke<number>('plugin:event|listen', {
        event,
        target: { kind: 'Any' },
        handler: callbackId,
      })
      reg.eventId = eventId
    } catch (e) {
      registrations.delete(callbackId)
      throw e
    }
    let released = false
    return async () => {
      if (released) return
      released = true
      registrations.delete(callbackId)
      await invoke('plugin:event|unlisten', { event, eventId: reg.eventId })
    }
  }

  function channel<T = unknown>(onmessage?: (message: T) => void): Channel<T> {
    const id = nextId++
    const ch = new Channel<T>(id, (cid) => channels.delete(cid), onmessage)
    channels.set(id, ch as Channel<unknown>)
    // Best effort: without the socket a command's progress does not show, its answer still does.
    if (host === 'loopback') ensureSocket().catch(() => {})
    return ch
  }

  return {
    host,
    invoke,
    listen,
    channel,
    closeResource: (rid) => invoke<void>('plugin:resources|close', { rid }).then(() => undefined),
    open: (options = {}) => invoke<string | string[] | null>('plugin:dialog|open', { options }),
    save: (options = {}) => invoke<string | null>('plugin:dialog|save', { options }),
    openUrl: (path) => invoke<void>('plugin:shell|open', { path }).then(() => undefined),
  }
}

// The page's one bridge, bound to the real window.
let pageBridge: Bridge | null = null
function bridge(): Bridge {
  if (!pageBridge) pageBridge = createBridge(window as unknown as BridgeWindow)
  return pageBridge
}

/** Puts another bridge in place of the window's (tests talk to a fake back end this way). */
export function setPageBridge(b: Bridge | null): void {
  pageBridge = b
}

/** Calls a back-end command with camelCase arguments; resolves with its JSON result. */
export function invoke<T = unknown>(cmd: string, args: Args = {}): Promise<T> {
  return bridge().invoke<T>(cmd, args)
}
/** Registers `handler` for events named `event`; resolves with the release function. */
export function listen<K extends EventName>(event: K, handler: EventHandler<EventMap[K]>): Promise<Unlisten> {
  return bridge().listen<EventMap[K]>(event, handler)
}
/** A new progress channel to pass among a command's arguments. */
export function channel<T = unknown>(onmessage?: (message: T) => void): Channel<T> {
  return bridge().channel<T>(onmessage)
}
export function closeResource(rid: number): Promise<void> {
  return bridge().closeResource(rid)
}
export function resource(rid: number): Resource {
  return new Resource(rid, bridge())
}
/** Native open dialog: the chosen path, the chosen paths, or null when cancelled. */
export function open(options: OpenDialogOptions = {}): Promise<string | string[] | null> {
  return bridge().open(options)
}
/** Native save dialog: the chosen path, or null when cancelled. */
export function save(options: SaveDialogOptions = {}): Promise<string | null> {
  return bridge().save(options)
}
/**
 * Which host the page speaks to: the program's own window, which has native file dialogs, or a
 * browser on the loopback host (`--serve`), which has none.
 */
export function hostKind(): 'window' | 'loopback' {
  return bridge().host
}
/** Opens a web, mail or telephone address with the system's program for it. */
export function openUrl(path: string): Promise<void> {
  return bridge().openUrl(path)
}
