// The webhooks, their delivery logs, the event catalogue and the incoming listener's state.
// Page-wide: the lists survive leaving the webhooks view.
import { errorText } from '../frame/bridge'
import { call, type ListenerStatus, type Webhook, type WebhookDelivery } from '../frame/commands'
import { ToastStore } from '../frame/toasts'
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
  webhooks: Webhook[]
  deliveries: Record<string, WebhookDelivery[]>
  events: WebhookEvent[]
  listenerStatus: ListenerStatus
  isLoading: boolean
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

export const WebhookStore = createStore<WebhookState>((set, get) => ({
  webhooks: [],
  deliveries: {},
  events: [],
  listenerStatus: { running: false, port: 0 },
  isLoading: false,

  fetchWebhooks: async () => {
    set({ isLoading: true })
    try {
      set({ webhooks: await call('webhook_list') })
    } catch {
      // the list stays as it was
    }
    set({ isLoading: false })
  },
  createWebhook: async (w) => {
    try {
      const made = await call('webhook_create', w)
      set((s) => ({ webhooks: [made, ...s.webhooks] }))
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
      return { webhooks: s.webhooks.filter((w) => w.id !== id), deliveries }
    })
  },
  toggleWebhook: async (id) => {
    await call('webhook_toggle', { id })
    set((s) => ({ webhooks: s.webhooks.map((w) => (w.id === id ? { ...w, enabled: !w.enabled } : w)) }))
  },
  testWebhook: async (id) => {
    await call('webhook_test', { id })
  },
  fetchDeliveries: async (id) => {
    try {
      const log = await call('webhook_deliveries', { webhookId: id, limit: 50 })
      set((s) => ({ deliveries: { ...s.deliveries, [id]: log } }))
    } catch {
      // the log stays as it was
    }
  },
  fetchEvents: async () => {
    try {
      const list = await call('webhook_events')
      set({ events: list.map((e) => ({ id: e.event, description: e.description })) })
    } catch {
      // no catalogue: no event chips
    }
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
    try {
      set({ listenerStatus: await call('webhook_listener_status') })
    } catch {
      // the shown state stays
    }
  },
  startListening: () => {
    const pending = [
      listen('webhook-delivery', (e) => {
        if (e.payload?.webhook_id) void get().fetchDeliveries(e.payload.webhook_id)
      }),
      listen('webhook-listener-status', (e) => {
        if (e.payload) set({ listenerStatus: { running: !!e.payload.running, port: e.payload.port ?? 0 } })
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
