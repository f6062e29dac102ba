// The webhooks, their delivery logs, the event catalogue and the incoming listener's state.
// Page-wide: the lists survive leaving the webhooks view.
import { errorText } from '../frame/bridge'
import { call, type ListenerStatus, type Webhook, type WebhookDelivery } from '../frame/commands'
import { ToastStore } from '../frame/toasts'
import { idle, load, type Loadable } from '../frame/loadable'
import { createStore } from '../frame/store'
import { listenUntilReleased as listen } from '../frame/useListen'

export interface WebhookEvent {
  id: string
  description: string
}

export interface NewWebhook {
  name: string
  direction: string
  url: string
  events: string[]
  headers: Record<string, string>
}

export interface WebhookState {
  /** Each read keeps what it had beside its error when it fails. */
  webhooks: Loadable<Webhook[]>
  /** Delivery logs by webhook id. */
  deliveries: Record<string, Loadable<WebhookDelivery[]>>
  /** The catalogue of events an outgoing webhook can subscribe to. */
  events: Loadable<WebhookEvent[]>
  /** Read when the view opens, then told by `webhook-listener-status`. */
  listenerStatus: Loadable<ListenerStatus>
  fetchWebhooks: () => Promise<void>
  createWebhook: (w: NewWebhook) => Promise<Webhook | undefined>
  deleteWebhook: (id: string) => Promise<void>
  toggleWebhook: (id: string) => Promise<void>
  testWebhook: (id: string) => Promise<void>
  fetchDeliveries: (id: string) => Promise<void>
  fetchEvents: () => Promise<void>
  startListener: (port: number) => Promise<void>
  stopListener: () => Promise<void>
  fetchListenerStatus: () => Promise<void>
  startListening: () => () => void
}

/** The held list with `change` applied (to an empty one when nothing was read yet). */
function changed(list: Loadable<Webhook[]>, change: (list: Webhook[]) => Webhook[]): Loadable<Webhook[]> {
  return { ...list, status: list.status === 'idle' ? 'ready' : list.status, data: change(list.data ?? []) } as Loadable<Webhook[]>
}

export const WebhookStore = createStore<WebhookState>((set, get) => ({
  webhooks: idle(),
  deliveries: {},
  events: idle(),
  listenerStatus: idle(),

  fetchWebhooks: async () => {
    await load(
      () => get().webhooks,
      (webhooks) => set({ webhooks }),
      async () => (await call('webhook_list')) ?? [],
      { failure: 'Could not read the webhooks' },
    )
  },
  createWebhook: async (w) => {
    try {
      const made = await call('webhook_create', w)
      set((s) => ({ webhooks: changed(s.webhooks, (l) => [made, ...l]) }))
      return made
    } catch (e) {
      ToastStore.getState().addToast({ message: `Could not create the webhook: ${errorText(e)}`, type: 'error' })
      return undefined
    }
  },
  deleteWebhook: async (id) => {
    await call('webhook_delete', { id })
    set((s) => {
      const deliveries = { ...s.deliveries }
      delete deliveries[id]
      return { webhooks: changed(s.webhooks, (l) => l.filter((w) => w.id !== id)), deliveries }
    })
  },
  toggleWebhook: async (id) => {
    await call('webhook_toggle', { id })
    set((s) => ({ webhooks: changed(s.webhooks, (l) => l.map((w) => (w.id === id ? { ...w, enabled: !w.enabled } : w))) }))
  },
  testWebhook: async (id) => {
    await call('webhook_test', { id })
  },
  fetchDeliveries: async (id) => {
    await load(
      () => get().deliveries[id] ?? idle<WebhookDelivery[]>(),
      // A log read while its webhook was deleted is not brought back.
      (next) => set((s) => (s.webhooks.data && !s.webhooks.data.some((w) => w.id === id) ? {} : { deliveries: { ...s.deliveries, [id]: next } })),
      async () => (await call('webhook_deliveries', { webhookId: id, limit: 50 })) ?? [],
      { failure: 'Could not read the deliveries' },
    )
  },
  fetchEvents: async () => {
    await load(
      () => get().events,
      (events) => set({ events }),
      async () => ((await call('webhook_events')) ?? []).map((e) => ({ id: e.event, description: e.description })),
      { failure: 'Could not read the list of events' },
    )
  },
  startListener: async (port) => {
    await call('webhook_start_listener', { port }).catch((e) =>
      ToastStore.getState().addToast({ message: `Could not start the listener on port ${port}: ${errorText(e)}`, type: 'error' }),
    )
  },
  stopListener: async () => {
    await call('webhook_stop_listener').catch((e) =>
      ToastStore.getState().addToast({ message: `Could not stop the listener: ${errorText(e)}`, type: 'error' }),
    )
  },
  fetchListenerStatus: async () => {
    await load(
      () => get().listenerStatus,
      (listenerStatus) => set({ listenerStatus }),
      () => call('webhook_listener_status'),
      { failure: "Could not read the listener's state" },
    )
  },
  startListening: () => {
    const pending = [
      listen('webhook-delivery', (e) => {
        if (e.payload?.webhook_id) void get().fetchDeliveries(e.payload.webhook_id)
      }),
      listen('webhook-listener-status', (e) => {
        if (e.payload) set({ listenerStatus: { status: 'ready', data: { running: !!e.payload.running, port: e.payload.port ?? 0 } } })
      }),
      // A received call changes the list and adds a row to that webhook's log.
      listen('webhook-received', (e) => {
        void get().fetchWebhooks()
        if (e.payload && 'webhook_id' in e.payload) void get().fetchDeliveries(e.payload.webhook_id)
      }),
    ]
    return () => {
      for (const release of pending) release()
    }
  },
}))
