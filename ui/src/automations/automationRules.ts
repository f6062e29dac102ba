// The automation records as the page reads and writes them, the fixed tables the page offers,
// and the pure rules that turn a record into what a card shows.
import { parseTime } from '../business/rules'
import type { Automation, AutomationAction, AutomationTrigger, Config, NewAutomation } from '../frame/automationRecords'

export type {
  ActionOutcome,
  Automation,
  AutomationAction,
  AutomationRun,
  AutomationRunResult,
  AutomationTrigger,
  Config,
  NewAutomation,
} from '../frame/automationRecords'

export type TriggerType = 'schedule' | 'event' | 'threshold' | 'webhook'
export type ActionType = 'email' | 'notification' | 'report' | 'webhook' | 'mcp_tool'

export const triggerKinds: { type: TriggerType; label: string; description: string; icon: string }[] = [
  { type: 'schedule', label: 'Schedule', description: 'Run on a recurring schedule', icon: 'clock' },
  { type: 'event', label: 'Event', description: 'Triggered by a specific event', icon: 'bolt' },
  { type: 'threshold', label: 'Threshold', description: 'Triggers when a metric crosses a value', icon: 'chart' },
  { type: 'webhook', label: 'Webhook', description: 'Triggered by an incoming webhook', icon: 'link' },
]

export const actionKinds: { type: ActionType; label: string; icon: string }[] = [
  { type: 'email', label: 'Send Email', icon: 'mail' },
  { type: 'notification', label: 'Push Notification', icon: 'bell' },
  { type: 'report', label: 'Generate Report', icon: 'file' },
  { type: 'webhook', label: 'Call Webhook', icon: 'globe' },
  { type: 'mcp_tool', label: 'MCP Tool', icon: 'plug' },
]

export const automationEventTypes: { value: string; label: string }[] = [
  { value: 'site_down', label: 'Site Down' },
  { value: 'new_lead', label: 'New Lead Captured' },
  { value: 'lead_qualified', label: 'Lead Qualified' },
  { value: 'form_submitted', label: 'Form Submitted' },
  { value: 'metric_alert', label: 'Metric Alert Fired' },
  { value: 'payment_received', label: 'Payment Received' },
  { value: 'report_ready', label: 'Report Ready' },
  { value: 'security_alert', label: 'Security Alert' },
]

export interface AutomationTemplate {
  name: string
  description: string
  trigger: AutomationTrigger
  actions: AutomationAction[]
}

export const automationTemplates: AutomationTemplate[] = [
  {
    name: 'Client Renewal Reminder',
    description: 'Send email reminders to clients approaching renewal date',
    trigger: { type: 'schedule', config: { interval: '1', unit: 'days', time: '09:00' } },
    actions: [{ type: 'email', config: { to: '', subject: 'Renewal Reminder', template: 'renewal_reminder' } }],
  },
  {
    name: 'Lead Score Alert',
    description: 'Get notified when a new lead scores above 80',
    trigger: { type: 'threshold', config: { metric: 'lead_score', operator: '>', value: '80' } },
    actions: [
      { type: 'notification', config: { title: 'Hot Lead Alert', message: 'A new lead scored above 80', urgency: 'high' } },
    ],
  },
  {
    name: 'Weekly Performance Report',
    description: 'Auto-generate and email a weekly performance report every Monday',
    trigger: { type: 'schedule', config: { interval: '1', unit: 'weeks', day: 'monday', time: '08:00' } },
    actions: [{ type: 'report', config: { report_type: 'weekly_summary', format: 'email' } }],
  },
  {
    name: 'Site Down Alert',
    description: 'Send immediate notification when site monitoring detects downtime',
    trigger: { type: 'event', config: { event: 'site_down' } },
    actions: [{ type: 'notification', config: { title: 'Site Down!', message: 'Downtime detected', urgency: 'critical' } }],
  },
  {
    name: 'Slack on New Lead (MCP)',
    description: 'Post to Slack channel when a new lead is captured via MCP',
    trigger: { type: 'event', config: { event: 'new_lead' } },
    actions: [
      {
        type: 'mcp_tool',
        config: {
          server_id: 'slack',
          tool: 'send_message',
          args: JSON.stringify({ channel: '#leads', text: 'New lead captured!' }),
        },
      },
    ],
  },
  {
    name: 'GitHub Issue on Downtime (MCP)',
    description: 'Create a GitHub issue when site goes down via MCP',
    trigger: { type: 'event', config: { event: 'site_down' } },
    actions: [
      {
        type: 'mcp_tool',
        config: {
          server_id: 'github',
          tool: 'create_issue',
          args: JSON.stringify({ repo: '', title: 'Site Down Alert', body: 'Automated: downtime detected' }),
        },
      },
    ],
  },
]

export function triggerLabel(type: string): string {
  return triggerKinds.find((k) => k.type === type)?.label ?? type
}

export function actionLabel(type: string): string {
  return actionKinds.find((k) => k.type === type)?.label ?? type
}

/** The one-line description of when an automation runs. */
export function scheduleText(trigger: AutomationTrigger): string {
  const c = trigger.config ?? {}
  switch (trigger.type) {
    case 'schedule':
      return `Every ${c.interval || '1'} ${c.unit || 'hours'}${c.time ? ` at ${c.time}` : ''}`
    case 'event':
      return automationEventTypes.find((e) => e.value === c.event)?.label ?? (c.event || 'Event')
    case 'threshold':
      return `${c.metric || 'metric'} ${c.operator || '>'} ${c.value || '?'}`
    default:
      return 'Webhook'
  }
}

// The database's own "YYYY-MM-DD HH:MM:SS" form, in which older runs kept their end time.
const WHOLE_SECONDS = /^\d{4}-\d\d-\d\d \d\d:\d\d:\d\d$/

/**
 * "850ms" under a second, else seconds with one decimal ("2.3s"); null when unknown. Older
 * runs stored their end cut to the whole second: one that reads up to a second before its
 * start lasted under a second, shown as "<1s".
 */
export function runDuration(startedAt: string, completedAt: string | null): string | null {
  const ms = parseTime(completedAt) - parseTime(startedAt)
  if (!Number.isFinite(ms)) return null
  if (ms < 0) return ms > -1000 && WHOLE_SECONDS.test(completedAt?.trim() ?? '') ? '<1s' : null
  return ms < 1000 ? `${Math.round(ms)}ms` : `${(ms / 1000).toFixed(1)}s`
}

/** Short month, day, hour and minute in en-US, e.g. "Dec 17, 4:05 PM"; the text itself when unreadable. */
export function shortDateTime(text: string): string {
  const t = parseTime(text)
  if (Number.isNaN(t)) return text
  return new Date(t).toLocaleString('en-US', { month: 'short', day: 'numeric', hour: 'numeric', minute: '2-digit' })
}

export function countText(n: number, word: string): string {
  return `${n} ${word}${n === 1 ? '' : 's'}`
}

/** The automations shown for a site domain (empty: none chosen): unscoped ones and that site's. */
export function shownAutomations(list: Automation[], siteDomain: string): Automation[] {
  return list.filter((a) => !a.site || a.site === siteDomain)
}

export function hasMcpAction(actions: AutomationAction[]): boolean {
  return actions.some((a) => a.type === 'mcp_tool')
}

/** A text cut to `max` characters. */
export function cut(text: string, max = 30): string {
  return text.length > max ? text.slice(0, max) : text
}

/** At most two config fields that are not empty, as "key: value" with the value cut to 30. */
export function actionSummary(config: Config): string[] {
  return Object.entries(config ?? {})
    .filter(([, v]) => typeof v === 'string' && v !== '')
    .slice(0, 2)
    .map(([k, v]) => `${k}: ${cut(v)}`)
}

const BASE36 = '0123456789abcdefghijklmnopqrstuvwxyz'
// 36^25 > 2^129: the id of an incoming-webhook address is its only secret, so it carries
// at least 128 random bits.
export const WEBHOOK_ID_CHARS = 25

/**
 * "auto-" and 25 base-36 characters drawn from `fill` (the browser's cryptographic source);
 * bytes of 252 and above are drawn again, so every character is equally likely.
 */
export function webhookTriggerId(
  fill: (bytes: Uint8Array) => Uint8Array = (b) => crypto.getRandomValues(b),
): string {
  let out = ''
  while (out.length < WEBHOOK_ID_CHARS) {
    for (const byte of fill(new Uint8Array(32))) {
      if (byte >= 252) continue
      out += BASE36[byte % 36]
      if (out.length === WEBHOOK_ID_CHARS) break
    }
  }
  return `auto-${out}`
}

/** What the card's run list shows for a status. */
export function runStatusText(status: string): string {
  return ({ completed: 'Success', failed: 'Failed', running: 'Running' } as Record<string, string>)[status] ?? status
}

export function runStatusColor(status: string): string {
  return ({ completed: '#059669', failed: '#dc2626', running: '#D4A843' } as Record<string, string>)[status] ?? '#aaa'
}

/** The form's automation from its fields (the name already checked to be non-empty). */
export function formAutomation(form: {
  name: string
  description: string
  site: string
  triggerType: string
  triggerConfig: Config
  actions: AutomationAction[]
}): Omit<NewAutomation, 'enabled'> {
  return {
    name: form.name.trim(),
    description: form.description.trim(),
    site: form.site,
    trigger: { type: form.triggerType, config: form.triggerConfig },
    actions: form.actions,
  }
}
