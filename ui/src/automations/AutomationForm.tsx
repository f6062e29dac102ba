// The form that builds or edits an automation: name, scope, a trigger and a chain of actions.
// Editors store only the fields the user changes; defaults are shown, not written.
import { Fragment, useEffect } from 'react'
import { errorText } from '../frame/bridge'
import { SERVICE_ORIGIN } from '../frame/buildSettings'
import { ToastStore } from '../frame/toasts'
import { SettingsStore } from '../config/settingsStore'
import { AutomationIcon } from './AutomationIcon'
import {
  actionKinds,
  automationEventTypes,
  triggerKinds,
  webhookTriggerId,
  type AutomationAction,
  type Config,
} from './automationRules'
import { AreaField, goldButton, plainButton, SelectField, TextField } from './fields'

export interface FormState {
  editingId: string | null
  name: string
  description: string
  triggerType: string
  triggerConfig: Config
  actions: AutomationAction[]
  site: string
}

export function emptyForm(siteDomain: string): FormState {
  return {
    editingId: null,
    name: '',
    description: '',
    triggerType: 'schedule',
    triggerConfig: {},
    actions: [{ type: 'notification', config: {} }],
    site: siteDomain,
  }
}

export function AutomationForm({
  form,
  siteDomain,
  onChange,
  onSave,
  onCancel,
}: {
  form: FormState
  siteDomain: string
  onChange: (f: FormState) => void
  onSave: () => void
  onCancel: () => void
}) {
  const set = (partial: Partial<FormState>) => onChange({ ...form, ...partial })
  const setAction = (i: number, a: AutomationAction) => set({ actions: form.actions.map((x, j) => (j === i ? a : x)) })
  return (
    <section className="rounded-2xl border-2 border-[#D4A843] bg-white p-5" aria-label="Automation form">
      <h2 className="font-display text-[16px] font-bold text-[#1a1a1a]">
        {form.editingId ? 'Edit Automation' : 'Create Automation'}
      </h2>
      <div className="mt-4 grid grid-cols-1 gap-3 min-[900px]:grid-cols-2">
        <TextField label="Name" value={form.name} onChange={(v) => set({ name: v })} placeholder="Automation name..." />
        <TextField
          label="Site Scope"
          value={form.site}
          onChange={(v) => set({ site: v })}
          placeholder={siteDomain || 'All sites'}
        />
      </div>
      <div className="mt-3">
        <TextField
          label="Description"
          value={form.description}
          onChange={(v) => set({ description: v })}
          placeholder="What does this automation do?"
        />
      </div>

      <h3 className="mt-5 text-[12px] font-semibold uppercase tracking-wide text-[#666]">Trigger</h3>
      <div className="mt-2 grid grid-cols-2 gap-2 min-[900px]:grid-cols-4">
        {triggerKinds.map((k) => {
          const chosen = form.triggerType === k.type
          return (
            <button
              key={k.type}
              type="button"
              aria-pressed={chosen}
              title={k.description}
              onClick={() => set({ triggerType: k.type, triggerConfig: {} })}
              className={`flex items-center gap-2 rounded-xl px-3 py-2.5 text-[13px] font-medium ${
                chosen ? 'border-2 border-[#D4A843] bg-[#FFF7ED] text-[#7A5C12]' : 'border border-[#E8E8E8] text-[#555] hover:bg-[#FAFAFA]'
              }`}
            >
              <AutomationIcon name={k.icon} />
              {k.label}
            </button>
          )
        })}
      </div>
      <div className="mt-3">
        <TriggerEditor type={form.triggerType} config={form.triggerConfig} onChange={(c) => set({ triggerConfig: c })} />
      </div>

      <div className="mt-5 flex items-center justify-between">
        <h3 className="text-[12px] font-semibold uppercase tracking-wide text-[#666]">Actions</h3>
        <button
          type="button"
          onClick={() => set({ actions: [...form.actions, { type: 'notification', config: {} }] })}
          className="text-[13px] font-semibold text-[#7A5C12] hover:underline"
        >
          + Add Action
        </button>
      </div>
      <div className="mt-2 flex flex-col">
        {form.actions.map((a, i) => (
          <Fragment key={i}>
            {i > 0 && <div className="py-1.5 text-center text-[11px] text-[#6B6B6B]">then ↓</div>}
            <ActionEditor
              index={i}
              action={a}
              onChange={(x) => setAction(i, x)}
              onRemove={() => set({ actions: form.actions.filter((_, j) => j !== i) })}
            />
          </Fragment>
        ))}
      </div>

      <div className="mt-5 flex gap-2">
        <button type="button" className={goldButton} onClick={onSave}>
          {form.editingId ? 'Save Changes' : 'Create'}
        </button>
        <button type="button" className={plainButton} onClick={onCancel}>
          Cancel
        </button>
      </div>
    </section>
  )
}

/** The address an incoming-webhook trigger listens on. */
export function webhookAddress(id: string): string {
  return `${SERVICE_ORIGIN}/api/webhooks/${id}`
}

function TriggerEditor({ type, config, onChange }: { type: string; config: Config; onChange: (c: Config) => void }) {
  const put = (key: string, value: string) => onChange({ ...config, [key]: value })
  const needsId = type === 'webhook' && !config.webhook_id
  useEffect(() => {
    if (needsId) onChange({ ...config, webhook_id: webhookTriggerId() })
  }, [needsId]) // eslint-disable-line react-hooks/exhaustive-deps

  switch (type) {
    case 'schedule':
      return (
        <div className="flex flex-wrap gap-3">
          <div className="w-[90px]">
            <TextField label="Every" type="number" min={1} value={config.interval || '1'} onChange={(v) => put('interval', v)} />
          </div>
          <div className="w-[140px]">
            <SelectField
              label="Unit"
              value={config.unit || 'hours'}
              onChange={(v) => put('unit', v)}
              options={[
                { value: 'minutes', label: 'Minutes' },
                { value: 'hours', label: 'Hours' },
                { value: 'days', label: 'Days' },
                { value: 'weeks', label: 'Weeks' },
              ]}
            />
          </div>
          <div className="w-[160px]">
            <TextField label="At Time" type="time" value={config.time || '09:00'} onChange={(v) => put('time', v)} />
          </div>
          {config.unit === 'weeks' && (
            <div className="w-[160px]">
              <SelectField
                label="Day of Week"
                value={config.day || 'monday'}
                onChange={(v) => put('day', v)}
                options={['monday', 'tuesday', 'wednesday', 'thursday', 'friday', 'saturday', 'sunday'].map((d) => ({
                  value: d,
                  label: d[0].toUpperCase() + d.slice(1),
                }))}
              />
            </div>
          )}
        </div>
      )
    case 'event':
      return (
        <div className="grid grid-cols-1 gap-3 min-[900px]:grid-cols-2">
          <SelectField
            label="Event Type"
            value={config.event || ''}
            onChange={(v) => put('event', v)}
            options={[{ value: '', label: 'Select event...' }, ...automationEventTypes]}
          />
          <TextField
            label="Product Filter (optional)"
            value={config.product || ''}
            onChange={(v) => put('product', v)}
            placeholder="e.g. pipewise"
          />
        </div>
      )
    case 'threshold':
      return (
        <div className="grid grid-cols-1 gap-3 min-[900px]:grid-cols-3">
          <TextField label="Metric" value={config.metric || ''} onChange={(v) => put('metric', v)} placeholder="e.g. visitor_count" />
          <SelectField
            label="Operator"
            value={config.operator || '>'}
            onChange={(v) => put('operator', v)}
            options={[
              { value: '>', label: '> Greater than' },
              { value: '<', label: '< Less than' },
              { value: '>=', label: '>= Greater or equal' },
              { value: '<=', label: '<= Less or equal' },
              { value: '=', label: '= Equals' },
            ]}
          />
          <TextField label="Value" type="number" value={config.value || ''} onChange={(v) => put('value', v)} placeholder="80" />
        </div>
      )
    case 'webhook': {
      const url = config.webhook_id ? webhookAddress(config.webhook_id) : ''
      return (
        <div className="flex flex-col gap-1.5">
          <div className="flex items-end gap-2">
            <div className="min-w-0 flex-1">
              <TextField label="Webhook Endpoint" value={url} readOnly mono />
            </div>
            <button
              type="button"
              className={plainButton}
              onClick={() =>
                (navigator.clipboard?.writeText(url) ?? Promise.reject(new Error('no clipboard'))).catch((e) =>
                  ToastStore.getState().addToast({ message: `Could not copy the address: ${errorText(e)}`, type: 'error' }),
                )
              }
            >
              Copy URL
            </button>
          </div>
          <p className="text-[12px] text-[#666]">Send a POST request to this URL to trigger the automation.</p>
        </div>
      )
    }
    default:
      return null
  }
}

function ActionEditor({
  index,
  action,
  onChange,
  onRemove,
}: {
  index: number
  action: AutomationAction
  onChange: (a: AutomationAction) => void
  onRemove: () => void
}) {
  const c = action.config
  const put = (key: string, value: string) => onChange({ ...action, config: { ...c, [key]: value } })
  const servers = SettingsStore((s) => s.mcpServers)
  const enabled = servers.filter((s) => s.enabled)
  const chosen = servers.find((s) => s.id === c.server_id)
  return (
    <div className="rounded-xl border border-[#EFEFEF] bg-[#FCFCFC] p-3" data-testid="action-editor">
      <div className="flex items-center gap-2">
        <span className="flex h-5 w-5 shrink-0 items-center justify-center rounded-md bg-[#EFEFEF] text-[11px] font-semibold text-[#666]">
          {index + 1}
        </span>
        <select
          aria-label={`Action ${index + 1} type`}
          value={action.type}
          onChange={(e) => onChange({ type: e.target.value, config: {} })}
          className="rounded-lg border border-[#E8E8E8] bg-white px-2 py-1.5 text-[13px]"
        >
          {actionKinds.map((k) => (
            <option key={k.type} value={k.type}>
              {k.label}
            </option>
          ))}
        </select>
        <button
          type="button"
          aria-label={`Remove action ${index + 1}`}
          onClick={onRemove}
          className="ml-auto flex h-7 w-7 items-center justify-center rounded-lg text-[#6B6B6B] hover:text-[#B91C1C]"
        >
          <AutomationIcon name="x" />
        </button>
      </div>
      <div className="mt-3 grid grid-cols-1 gap-3 min-[900px]:grid-cols-3">
        {action.type === 'email' && (
          <>
            <TextField label="To" value={c.to || ''} onChange={(v) => put('to', v)} placeholder="client@example.com" />
            <TextField label="Subject" value={c.subject || ''} onChange={(v) => put('subject', v)} placeholder="Email subject" />
            <SelectField
              label="Template"
              value={c.template || 'custom'}
              onChange={(v) => put('template', v)}
              options={[
                { value: 'custom', label: 'Custom' },
                { value: 'renewal_reminder', label: 'Renewal Reminder' },
                { value: 'weekly_report', label: 'Weekly Report' },
                { value: 'downtime_alert', label: 'Downtime Alert' },
                { value: 'lead_notification', label: 'Lead Notification' },
              ]}
            />
          </>
        )}
        {action.type === 'notification' && (
          <>
            <TextField label="Title" value={c.title || ''} onChange={(v) => put('title', v)} placeholder="Notification title" />
            <SelectField
              label="Urgency"
              value={c.urgency || 'normal'}
              onChange={(v) => put('urgency', v)}
              options={[
                { value: 'normal', label: 'Normal' },
                { value: 'high', label: 'High' },
                { value: 'critical', label: 'Critical' },
              ]}
            />
            <TextField label="Message" value={c.message || ''} onChange={(v) => put('message', v)} placeholder="Notification body" />
          </>
        )}
        {action.type === 'report' && (
          <>
            <SelectField
              label="Report Type"
              value={c.report_type || 'weekly_summary'}
              onChange={(v) => put('report_type', v)}
              options={[
                { value: 'weekly_summary', label: 'Weekly Summary' },
                { value: 'monthly_overview', label: 'Monthly Overview' },
                { value: 'seo_audit', label: 'SEO Audit' },
                { value: 'lead_pipeline', label: 'Lead Pipeline' },
              ]}
            />
            <SelectField
              label="Delivery"
              value={c.format || 'email'}
              onChange={(v) => put('format', v)}
              options={[
                { value: 'email', label: 'Email' },
                { value: 'dashboard', label: 'Dashboard Only' },
              ]}
            />
          </>
        )}
        {action.type === 'webhook' && (
          <>
            <div className="min-[900px]:col-span-2">
              <TextField label="URL" value={c.url || ''} onChange={(v) => put('url', v)} placeholder="https://hooks.example.com/automation" />
            </div>
            <SelectField
              label="Method"
              value={c.method || 'POST'}
              onChange={(v) => put('method', v)}
              options={['POST', 'GET', 'PUT'].map((m) => ({ value: m, label: m }))}
            />
            <div className="min-[900px]:col-span-3">
              <AreaField
                label="Body (JSON template)"
                rows={2}
                value={c.body || ''}
                onChange={(v) => put('body', v)}
                placeholder={'{"event": "{{trigger.event}}", "data": {}}'}
              />
            </div>
          </>
        )}
        {action.type === 'mcp_tool' && (
          <>
            {enabled.length > 0 ? (
              <SelectField
                label="MCP Server"
                value={c.server_id || ''}
                onChange={(v) => put('server_id', v)}
                options={[{ value: '', label: 'Select server...' }, ...enabled.map((s) => ({ value: s.id, label: s.name }))]}
              />
            ) : (
              <p className="rounded-lg bg-[#FFFBEB] px-3 py-2 text-[12px] text-[#B45309]">
                No MCP servers enabled. Enable them in Settings → MCP Servers.
              </p>
            )}
            <TextField label="Tool Name" value={c.tool || ''} onChange={(v) => put('tool', v)} placeholder="e.g. send_message" />
            <div className="min-[900px]:col-span-3">
              <AreaField
                label="Arguments (JSON)"
                rows={3}
                value={c.args || ''}
                onChange={(v) => put('args', v)}
                placeholder={'{"channel": "#general", "text": "Hello from ORLO!"}'}
              />
            </div>
            {c.server_id && (
              <p className="text-[12px] text-[#15803d] min-[900px]:col-span-3">Connected to {chosen?.name || c.server_id}</p>
            )}
          </>
        )}
      </div>
    </div>
  )
}
