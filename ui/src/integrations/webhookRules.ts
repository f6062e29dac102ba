// The webhooks view's pure rules: event labels, the port field, the event choice and headers.

export const EVENT_LABELS: Record<string, string> = {
  'sync.completed': 'Sync Complete',
  'lead.created': 'New Lead',
  'lead.status_changed': 'Lead Updated',
  'alert.created': 'Alert Fired',
  'automation.completed': 'Automation Done',
  'tool.executed': 'Tool Executed',
  'approval.completed': 'Approval Done',
  'chat.message': 'Chat Message',
  '*': 'All Events',
}

export function eventLabel(id: string): string {
  return EVENT_LABELS[id] ?? id
}

export const DEFAULT_LISTENER_PORT = '9876'

/** The port field keeps digits only. */
export function portText(typed: string): string {
  return typed.replace(/[^0-9]/g, '')
}

/** The port a start uses: 9876 when the field is empty or 0. */
export function portToStart(field: string): number {
  const n = Number(field)
  return field === '' || !n ? 9876 : n
}

export function toggleEvent(events: string[], id: string): string[] {
  return events.includes(id) ? events.filter((e) => e !== id) : [...events, id]
}

/** "All Events": just "*", or nothing when "*" is already chosen. */
export function toggleAllEvents(events: string[]): string[] {
  return events.includes('*') ? [] : ['*']
}

/** Adds a header under the trimmed name (replacing one of that name); a blank name adds nothing. */
export function addHeader(headers: Record<string, string>, name: string, value: string): Record<string, string> {
  const key = name.trim()
  if (!key) return headers
  return { ...headers, [key]: value }
}

/** The first 12 characters of a secret and an ellipsis. */
export function secretPreview(secret: string): string {
  return secret.slice(0, 12) + '...'
}

export function relayEndpoint(origin: string): string {
  return `${origin.replace(/\/+$/, '')}/api/orlo/relay/webhook/ (routed via secure relay)`
}
