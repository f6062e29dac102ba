// Webhook records as the back end answers them.

export interface Webhook {
  id: string
  name: string
  direction: 'outgoing' | 'incoming' | (string & {})
  url: string
  secret: string
  events: string[]
  headers: Record<string, string>
  enabled: boolean
  created_at: string
  updated_at: string
}

export interface WebhookDelivery {
  id: string
  webhook_id: string
  event: string
  status: string
  status_code: number | null
  created_at: string
}

export interface ListenerStatus {
  running: boolean
  port: number
}
