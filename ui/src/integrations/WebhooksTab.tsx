// The webhooks view: outgoing and incoming webhooks, their secrets and deliveries, and the
// local incoming listener. Its lists live in WebhookStore; this view holds only form state.
import { useEffect, useRef, useState } from 'react'
import { errorText } from '../frame/bridge'
import { ToastStore } from '../frame/toasts'
import { AuthStore } from '../account/authStore'
import { SERVICE_ORIGIN } from '../frame/buildSettings'
import { fieldClass, Switch } from '../frame/widgets/controls'
import { OutlineIcon } from '../frame/widgets/icons'
import { webAddressProblem } from './urlChecks'
import {
  addHeader,
  DEFAULT_LISTENER_PORT,
  eventLabel,
  portText,
  portToStart,
  relayEndpoint,
  secretPreview,
  toggleAllEvents,
  toggleEvent,
} from './webhookRules'
import { WebhookStore, type WebhookEvent } from './webhookStore'
import { LoadError } from '../frame/widgets/LoadView'
import type { Webhook, WebhookDelivery } from '../frame/commands'

/** A user's action on a webhook that the back end refused, shown in words they can act on. */
function failed(what: string, e: unknown) {
  ToastStore.getState().addToast({ message: `${what}: ${errorText(e)}`, type: 'error' })
}

const EMPTY_FORM = {
  name: '',
  direction: 'outgoing' as 'outgoing' | 'incoming',
  url: '',
  events: [] as string[],
  headerName: '',
  headerValue: '',
  headers: {} as Record<string, string>,
}

function useLater() {
  const timers = useRef<ReturnType<typeof setTimeout>[]>([])
  useEffect(() => () => timers.current.forEach(clearTimeout), [])
  return (fn: () => void, ms: number) => {
    timers.current.push(setTimeout(fn, ms))
  }
}

const NO_WEBHOOKS: Webhook[] = []
const NO_EVENTS: WebhookEvent[] = []

export function WebhooksTab() {
  const list = WebhookStore((s) => s.webhooks)
  const webhooks = list.data ?? NO_WEBHOOKS
  const isLoading = list.status === 'loading'
  const listenerState = WebhookStore((s) => s.listenerStatus)
  // Unknown until read: nothing is said of the listener, nor offered for it, before then.
  const listener = listenerState.data
  const baseUrl = AuthStore((s) => s.session.data?.base_url || '')
  const [port, setPort] = useState(DEFAULT_LISTENER_PORT)
  const [formOpen, setFormOpen] = useState(false)
  const [expanded, setExpanded] = useState<string | null>(null)

  useEffect(() => {
    const s = WebhookStore.getState()
    void s.fetchWebhooks()
    void s.fetchEvents()
    void s.fetchListenerStatus()
    return s.startListening()
  }, [])

  const relay = relayEndpoint(baseUrl || SERVICE_ORIGIN)
  const outgoing = webhooks.filter((w) => w.direction === 'outgoing')
  const incoming = webhooks.filter((w) => w.direction !== 'outgoing')
  const active = webhooks.filter((w) => w.enabled).length
  const expand = (id: string) => {
    if (expanded === id) return setExpanded(null)
    setExpanded(id)
    void WebhookStore.getState().fetchDeliveries(id)
  }
  const row = (w: Webhook) => (
    <WebhookRow key={w.id} webhook={w} relay={relay} listening={listener?.running} listenerPort={listener?.port ?? 0} open={expanded === w.id} onExpand={() => expand(w.id)} />
  )

  return (
    <div className="flex flex-col gap-4" data-testid="webhooks-view">
      <div className="rounded-2xl border border-[#EADFC4] bg-[#FBF7EC] p-5">
        <h2 className="font-display text-[16px] font-semibold text-[#1a1a1a]">Webhooks</h2>
        <p className="mt-1 text-[13px] leading-relaxed text-[#666]">
          Connect ORLO to Zapier, Salesforce, Make, n8n, or any service that uses webhooks. Outgoing webhooks fire when
          ORLO events happen. Incoming webhooks receive data from external services.
        </p>
      </div>

      <div className="flex flex-wrap items-center gap-2">
        {/* No number before the list is read: a failed read shows its error, not "0 active". */}
        {list.data && (
          <span className="rounded-full bg-[#F0EBE0] px-3 py-1 text-[12px] font-medium text-[#7A5C12]" data-testid="active-count">{`${active} active`}</span>
        )}
        {listener && (
          <span
            data-testid="listener-pill"
            className="rounded-full px-3 py-1 text-[12px] font-medium"
            style={listener.running ? { background: '#ECFDF5', color: '#047857' } : { background: '#F5F5F5', color: '#666' }}
          >
            {listener.running ? `Listening :${listener.port}` : 'Listener Off'}
          </span>
        )}
        <span className="flex-1" />
        {!listener ? null : listener.running ? (
          <button
            type="button"
            onClick={() => void WebhookStore.getState().stopListener()}
            className="rounded-lg bg-[#FEF2F2] px-3 py-1.5 text-[13px] font-medium text-[#B91C1C]"
          >
            Stop Listener
          </button>
        ) : (
          <>
            <input
              aria-label="Listener port"
              className="w-16 rounded-lg border border-[#E8E8E8] bg-white px-2 py-1.5 font-mono text-[13px] text-[#1a1a1a] outline-none placeholder:text-[#6B6B6B] focus:border-[#D4A843]"
              placeholder="9876"
              value={port}
              onChange={(e) => setPort(portText(e.target.value))}
            />
            <button
              type="button"
              onClick={() => void WebhookStore.getState().startListener(portToStart(port))}
              className="rounded-lg border border-[#E8E8E8] bg-white px-3 py-1.5 text-[13px] text-[#444]"
            >
              Start
            </button>
          </>
        )}
        <button
          type="button"
          onClick={() => setFormOpen(true)}
          className="rounded-lg bg-[#D4A843] px-3 py-1.5 text-[13px] font-medium text-[#1a1a1a]"
        >
          Add Webhook
        </button>
      </div>

      {list.status === 'failed' && <LoadError message={list.error} onRetry={() => void WebhookStore.getState().fetchWebhooks()} />}
      {listenerState.status === 'failed' && (
        <LoadError message={listenerState.error} onRetry={() => void WebhookStore.getState().fetchListenerStatus()} />
      )}

      {formOpen && <WebhookForm onClose={() => setFormOpen(false)} />}

      {outgoing.length > 0 && (
        <>
          <div className="text-[11px] font-semibold tracking-wider text-[#7A5C12] uppercase">{`Outgoing (${outgoing.length})`}</div>
          {outgoing.map(row)}
        </>
      )}
      {incoming.length > 0 && (
        <>
          <div className="text-[11px] font-semibold tracking-wider text-[#666] uppercase">{`Incoming (${incoming.length})`}</div>
          {incoming.map(row)}
        </>
      )}
      {webhooks.length === 0 && !isLoading && list.status !== 'failed' && !formOpen && (
        <div className="flex flex-col items-center gap-2 rounded-2xl border border-dashed border-[#E0E0E0] bg-white p-10 text-center">
          <OutlineIcon name="webhook" size={28} className="text-[#6B6B6B]" />
          <div className="text-[14px] font-medium text-[#1a1a1a]">No webhooks configured</div>
          <div className="text-[12px] text-[#666]">Add a webhook to connect ORLO to Zapier, Salesforce, HubSpot, and more</div>
        </div>
      )}
    </div>
  )
}

function WebhookForm({ onClose }: { onClose: () => void }) {
  const eventsState = WebhookStore((s) => s.events)
  const events = eventsState.data ?? NO_EVENTS
  const [form, setForm] = useState(EMPTY_FORM)
  const out = form.direction === 'outgoing'
  const urlProblem = out && form.url.trim() ? webAddressProblem(form.url) : null
  const ready = form.name.trim() !== '' && (!out || (form.url.trim() !== '' && !urlProblem))
  const close = () => {
    setForm(EMPTY_FORM)
    onClose()
  }
  const create = async () => {
    await WebhookStore.getState().createWebhook({
      name: form.name.trim(),
      direction: form.direction,
      url: out ? form.url.trim() : '',
      events: form.events,
      headers: form.headers,
    })
    close()
  }
  const chip = (on: boolean) =>
    'rounded-full border px-2.5 py-1 text-[12px] ' + (on ? 'border-[#1a1a1a] bg-[#1a1a1a] text-white' : 'border-[#E8E8E8] bg-white text-[#444]')

  return (
    <div className="rounded-2xl border border-[#E8E8E8] bg-white p-5" data-testid="webhook-form">
      <h3 className="font-display text-[15px] font-semibold text-[#1a1a1a]">New Webhook</h3>
      <div className="mt-4 text-[12px] font-medium text-[#444]">Direction</div>
      <div className="mt-1.5 grid grid-cols-2 gap-2">
        {(
          [
            ['outgoing', 'Outgoing', 'ORLO fires data to your URL'],
            ['incoming', 'Incoming', 'External services POST to ORLO'],
          ] as const
        ).map(([id, label, line]) => {
          const on = form.direction === id
          return (
            <button
              key={id}
              type="button"
              aria-pressed={on}
              onClick={() => setForm({ ...form, direction: id })}
              className="rounded-xl border p-3 text-left"
              style={on ? { background: '#1a1a1a', color: '#fff', borderColor: '#1a1a1a' } : { borderColor: '#E8E8E8', color: '#1a1a1a' }}
            >
              <div className="text-[13px] font-medium">{label}</div>
              <div className="text-[11px] opacity-70">{line}</div>
            </button>
          )
        })}
      </div>
      <div className={'mt-3 grid gap-2 ' + (out ? 'grid-cols-1 sm:grid-cols-2' : 'grid-cols-1')}>
        <label className="block">
          <span className="mb-1 block text-[12px] font-medium text-[#444]">Name</span>
          <input className={fieldClass} placeholder="e.g. Zapier — New Lead" value={form.name} onChange={(e) => setForm({ ...form, name: e.target.value })} />
        </label>
        {out && (
          <label className="block">
            <span className="mb-1 block text-[12px] font-medium text-[#444]">Webhook URL</span>
            <input
              className={fieldClass + ' font-mono'}
              placeholder="https://hooks.zapier.com/hooks/catch/..."
              value={form.url}
              onChange={(e) => setForm({ ...form, url: e.target.value })}
            />
          </label>
        )}
      </div>
      {urlProblem && <div className="mt-1 text-[12px] text-[#B91C1C]">{urlProblem}</div>}
      {out && (
        <>
          <div className="mt-4 text-[12px] font-medium text-[#444]">Trigger Events</div>
          {eventsState.status === 'failed' && (
            <div className="mt-1.5">
              <LoadError message={eventsState.error} onRetry={() => void WebhookStore.getState().fetchEvents()} />
            </div>
          )}
          <div className="mt-1.5 flex flex-wrap gap-1.5">
            {events.map((e) => (
              <button
                key={e.id}
                type="button"
                title={e.description}
                aria-pressed={form.events.includes(e.id)}
                onClick={() => setForm({ ...form, events: toggleEvent(form.events, e.id) })}
                className={chip(form.events.includes(e.id))}
              >
                {eventLabel(e.id)}
              </button>
            ))}
            <button
              type="button"
              aria-pressed={form.events.includes('*')}
              onClick={() => setForm({ ...form, events: toggleAllEvents(form.events) })}
              className={'rounded-full border px-2.5 py-1 text-[12px] ' + (form.events.includes('*') ? 'border-[#D4A843] bg-[#D4A843] text-[#1a1a1a]' : 'border-[#D4A843] text-[#7A5C12]')}
            >
              All Events
            </button>
          </div>
          <div className="mt-4 text-[12px] font-medium text-[#444]">Custom Headers (optional)</div>
          {Object.entries(form.headers).map(([k, v]) => (
            <div key={k} className="mt-1 flex items-center gap-2 font-mono text-[12px] text-[#444]">
              <span className="truncate">{`${k}: ${v}`}</span>
              <button
                type="button"
                className="font-sans text-[11px] text-[#B91C1C] hover:underline"
                onClick={() => {
                  const headers = { ...form.headers }
                  delete headers[k]
                  setForm({ ...form, headers })
                }}
              >
                remove
              </button>
            </div>
          ))}
          <div className="mt-1.5 flex gap-2">
            <input aria-label="Header name" className={fieldClass + ' font-mono'} placeholder="Header-Name" value={form.headerName} onChange={(e) => setForm({ ...form, headerName: e.target.value })} />
            <input aria-label="Header value" className={fieldClass + ' font-mono'} placeholder="value" value={form.headerValue} onChange={(e) => setForm({ ...form, headerValue: e.target.value })} />
            <button
              type="button"
              onClick={() => setForm({ ...form, headers: addHeader(form.headers, form.headerName, form.headerValue), headerName: '', headerValue: '' })}
              className="rounded-lg border border-[#E8E8E8] px-3 text-[13px] text-[#444]"
            >
              Add
            </button>
          </div>
        </>
      )}
      <div className="mt-5 flex flex-wrap items-center gap-2 border-t border-[#F0F0F0] pt-4">
        <span className="min-w-[200px] flex-1 text-[12px] text-[#666]">
          {out
            ? 'ORLO will POST JSON to your URL when selected events occur.'
            : 'A unique URL and secret will be generated. Use the listener to receive POSTs.'}
        </span>
        <button type="button" onClick={close} className="rounded-lg border border-[#E8E8E8] px-4 py-1.5 text-[13px] text-[#444]">
          Cancel
        </button>
        <button
          type="button"
          disabled={!ready}
          onClick={() => void create()}
          className="rounded-lg bg-[#D4A843] px-4 py-1.5 text-[13px] font-medium text-[#1a1a1a] disabled:opacity-50"
        >
          Create Webhook
        </button>
      </div>
    </div>
  )
}

const STATUS_DOT: Record<string, string> = { success: '#059669', failed: '#dc2626', retrying: '#D4A843' }

function statusTag(status: string) {
  if (status === 'success') return { background: '#ECFDF5', color: '#047857' }
  if (status === 'failed') return { background: '#FEF2F2', color: '#B91C1C' }
  return { background: '#F0EBE0', color: '#7A5C12' }
}

function WebhookRow({
  webhook: w,
  relay,
  listening,
  listenerPort,
  open,
  onExpand,
}: {
  webhook: Webhook
  relay: string
  /** Unknown while the listener's state is not read. */
  listening: boolean | undefined
  listenerPort: number
  open: boolean
  onExpand: () => void
}) {
  const logState = WebhookStore((s) => s.deliveries[w.id])
  const log: WebhookDelivery[] | undefined = logState?.data
  const [sent, setSent] = useState(false)
  const [copied, setCopied] = useState(false)
  const later = useLater()
  const out = w.direction === 'outgoing'

  const test = async () => {
    setSent(true)
    // A delivery that fails is told by the log below; a test that could not start says why.
    try {
      await WebhookStore.getState().testWebhook(w.id)
    } catch (e) {
      setSent(false)
      ToastStore.getState().addToast({ message: `Could not send the test: ${errorText(e)}`, type: 'error' })
      return
    }
    later(() => setSent(false), 2000)
  }
  const copy = async () => {
    try {
      await navigator.clipboard.writeText(w.secret)
      setCopied(true)
      later(() => setCopied(false), 2000)
    } catch {
      // no clipboard in this web view
    }
  }

  return (
    <div
      data-testid={`webhook-${w.name}`}
      className="rounded-2xl border bg-white p-4"
      style={{ borderColor: w.enabled ? '#D4A843' : '#E8E8E8' }}
    >
      <div className="flex items-center gap-3">
        <span
          className="flex h-9 w-9 shrink-0 items-center justify-center rounded-lg"
          style={w.enabled ? { background: '#F0EBE0', color: '#7A5C12' } : { background: '#F5F5F5', color: '#6B6B6B' }}
        >
          <OutlineIcon name="webhook" />
        </span>
        <div className="min-w-0 flex-1">
          <div className="flex flex-wrap items-center gap-1.5">
            <span className="truncate text-[14px] font-medium text-[#1a1a1a]">{w.name}</span>
            <span
              className="rounded px-1.5 py-0.5 text-[10px] font-semibold uppercase"
              style={out ? { background: '#F0EBE0', color: '#7A5C12' } : { background: '#EEF2FF', color: '#4F46E5' }}
            >
              {out ? 'outgoing' : 'incoming'}
            </span>
            {w.enabled && <span className="rounded bg-[#ECFDF5] px-1.5 py-0.5 text-[10px] font-medium text-[#047857]">Active</span>}
          </div>
          <div className="truncate font-mono text-[11px] text-[#666]">{out ? w.url : relay}</div>
        </div>
        {out && (
          <button
            type="button"
            disabled={!w.enabled || sent}
            onClick={() => void test()}
            className={'rounded-lg border border-[#E8E8E8] px-2.5 py-1 text-[12px] ' + (sent ? 'border-[#BBF7D0]' : 'disabled:opacity-50')}
            style={{ color: sent ? '#15803d' : '#444' }}
          >
            {sent ? 'Sent!' : 'Test'}
          </button>
        )}
        <button type="button" aria-label={open ? 'Collapse' : 'Expand'} aria-expanded={open} onClick={onExpand} className="rounded-md p-1 text-[#666] hover:bg-[#F5F5F5]">
          <OutlineIcon name="chevron" size={16} className={open ? 'rotate-180' : ''} />
        </button>
        <Switch on={w.enabled} onChange={() => void WebhookStore.getState().toggleWebhook(w.id).catch((e) => failed(`Could not switch ${w.name}`, e))} label={`${w.name} enabled`} offColor="#d4d4d8" />
      </div>

      {open && (
        <div className="mt-4 flex flex-col gap-4 border-t border-[#F0F0F0] pt-4 text-[12px]">
          {out && w.events.length > 0 && (
            <div>
              <div className="mb-1.5 font-medium text-[#444]">Events</div>
              <div className="flex flex-wrap gap-1.5">
                {w.events.map((e) => (
                  <span key={e} className="rounded-full bg-[#F0EBE0] px-2.5 py-0.5 text-[11px] text-[#7A5C12]">
                    {eventLabel(e)}
                  </span>
                ))}
              </div>
            </div>
          )}
          <div>
            <div className="mb-1 font-medium text-[#444]">Secret</div>
            <div className="flex items-center gap-2">
              <code data-testid="secret-preview" className="rounded bg-[#F5F5F5] px-2 py-1 font-mono text-[12px] text-[#1a1a1a]">
                {secretPreview(w.secret)}
              </code>
              <button type="button" onClick={() => void copy()} className="text-[12px]" style={{ color: copied ? '#15803d' : '#7A5C12' }}>
                {copied ? 'Copied!' : 'Copy'}
              </button>
            </div>
            <div className="mt-1 text-[11px] text-[#666]">
              {out ? 'Sent as X-ORLO-Secret header with every delivery' : 'Send as X-Webhook-Secret header or Bearer token to authenticate'}
            </div>
          </div>
          {!out && (
            <div>
              <div className="mb-1 font-medium text-[#444]">Endpoint URL</div>
              <code className="block rounded bg-[#F5F5F5] px-2 py-1 font-mono text-[11px] break-all text-[#1a1a1a]">{`POST ${relay}`}</code>
              {/* The relay address is not where the local listener takes calls: say where it does. */}
              {listening !== undefined && (
                <div className="mt-1 text-[11px] break-all text-[#666]" data-testid="listener-line">
                  {listening
                    ? `Listener is active on this computer: POST http://127.0.0.1:${listenerPort}/webhook/${w.id}`
                    : 'Start the listener above to receive incoming webhooks.'}
                </div>
              )}
            </div>
          )}
          <div>
            <div className="mb-1.5 font-medium text-[#444]">Recent Deliveries</div>
            {logState?.status === 'failed' && (
              <div className="mb-1.5">
                <LoadError message={logState.error} onRetry={() => void WebhookStore.getState().fetchDeliveries(w.id)} />
              </div>
            )}
            {logState?.status === 'failed' && !log ? null : !log || log.length === 0 ? (
              <div className="text-[#666]">No deliveries yet</div>
            ) : (
              <div className="overflow-hidden rounded-lg border border-[#F0F0F0]" data-testid="deliveries">
                {log.slice(0, 10).map((d, i) => (
                  <div key={d.id} className="flex items-center gap-2 px-3 py-1.5" style={{ background: i % 2 ? '#FAFAFA' : '#fff' }}>
                    <span className="h-2 w-2 shrink-0 rounded-full" style={{ background: STATUS_DOT[d.status] ?? '#ccc' }} />
                    <span className="min-w-0 flex-1 truncate text-[#1a1a1a]">{eventLabel(d.event)}</span>
                    {d.status_code != null && <span className="font-mono text-[#666]">{d.status_code}</span>}
                    <span className="rounded px-1.5 py-0.5 text-[10px] font-medium" style={statusTag(d.status)}>
                      {d.status}
                    </span>
                    <span className="shrink-0 text-[#6B6B6B]">{new Date(d.created_at).toLocaleTimeString()}</span>
                  </div>
                ))}
              </div>
            )}
          </div>
          <div>
            <button
              type="button"
              onClick={() => void WebhookStore.getState().deleteWebhook(w.id).catch((e) => failed(`Could not delete ${w.name}`, e))}
              className="rounded-lg border border-[#FECACA] px-3 py-1.5 text-[12px] font-medium text-[#B91C1C] hover:bg-[#FEF2F2]"
            >
              Delete Webhook
            </button>
          </div>
        </div>
      )}
    </div>
  )
}

/** The name the Connections page places it under. */
