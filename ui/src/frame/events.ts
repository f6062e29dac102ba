// Every event the back end pushes to the page, with its payload. `listen` and `useListen` take
// their payload type from here, so a misspelt name or a wrong field is a type error; a test
// holds the names and the fields against the back end's emit calls.

/** Any JSON value, as the host sends it. */
export type Json = null | boolean | number | string | Json[] | { [key: string]: Json }

export interface BackgroundTask {
  id: string
  title: string
  description: string
  task_type: string
  prompt: string
  status: string
  progress: number
  progress_label: string | null
  result_text: string | null
  error_message: string | null
  created_at: string
  started_at: string | null
  completed_at: string | null
}

export interface PlanStep {
  id: string
  title: string
  description?: string
  status: string
  result?: string
}

export interface Plan {
  id?: string
  title: string
  goal?: string
  status: string
  steps: PlanStep[]
}

/** Event name → payload. */
export interface EventMap {
  // Account and sync
  'session-expired': null
  'sync-complete': { timestamp: string; status: string; clients: number }
  'sync-failed': { timestamp: string; error: string }
  /** The part a running full sync waits for, and how many of its parts have been read. */
  'sync-progress': { step: string; done: number; total: number }
  'product-updated': { product: string; client_id: string; timestamp: string }
  'device-conflict': { message: string; active_device: Json }
  'admin-sync-complete': { timestamp: string }
  // Chat turns, approvals and plans
  'chat-stream': { conversation_id: string; content: string; done: false }
  'chat-stream-done': { conversation_id: string; full_content: string }
  /** A chat turn's last event, sent before its answer. */
  /** `error`: why the turn failed, as its answer says. */
  'chat-turn-end': { conversation_id: string; error?: string }
  'chat-tool-call': { conversation_id: string; call_id: string; tool_name: string; server_id: string; input: Json }
  'chat-tool-result': { conversation_id: string; tool_name: string; server_id: string; result: string; is_error: boolean }
  'approval-requested': { id: string; conversation_id: string; call_id: string; tool_name: string; server_id: string; input: Json }
  'approval-executed': { id: string; result: string; is_error: boolean }
  'plan-updated': { conversation_id: string; plan: Plan }
  // Local model engine
  'ollama-status': { running: boolean; installed: boolean }
  'ollama-setup-progress': { step: string; progress: number; label: string }
  // Settings: a settings document was stored (by this page, another one, or the back end)
  'orlo-settings-changed': null
  // Tool servers
  'mcp-server-status': { server_id: string; status: string; tool_count: number; error?: string }
  // Background tasks and remote jobs
  'bg-task-created': { task: BackgroundTask }
  'bg-task-progress': { id: string; status: string; progress: number; progress_label: string }
  'bg-task-completed': { id: string; status: string; result_text: string; error_message: string }
  'orlo-job-received': {
    id: string
    prompt: string
    job_type: string
    requires_approval: boolean
    client_slug: string
    created_at: string
  }
  'orlo-job-completed': { id: string; response_text: string }
  'orlo-job-failed': { id: string; error_message: string }
  // Work nobody waits on that failed: a status row, a delivery log row, a recogniser step
  'background-failure': { source: string; id: string; error: string }
  // Automations
  'automation-run':
    | { automation_id: string; run_id: string; status: 'running' }
    | { automation_id: string; run_id: string; status: string; result: Json }
  // Webhooks and the device relay
  'webhook-delivery': { delivery_id: string; webhook_id: string; event: string; status: string; status_code: number }
  'webhook-listener-status': { running: boolean; port: number }
  'webhook-received':
    | { webhook_id: string; webhook_name: string; delivery_id: string; payload: Json }
    | { event: string; payload: Json; source: 'relay' }
  'relay-status': { connected: true; device_id: string } | { connected: false }
  'relay-command': { type: string; source_device_id: string | null; source_device_type: string | null; payload: Json }
  'relay-approval': Json
  'relay-job': { action: 'new'; payload: Json }
  'relay-device-status': Json
  // Speech, voice and speech models
  'native-speech': { type: 'final' | 'interim' | 'error' | 'status'; text: string }
  'model-download-progress': {
    model_id: string
    model_name: string
    downloaded_bytes: number
    total_bytes: number
    overall_progress: number
    status: 'downloading' | 'extracting' | 'complete' | 'error'
    current_model: number
    total_models: number
  }
  'tts-event': { type: 'voice_cloned'; voice_id: string; name: string }
  /** Sent only where the voice tool exists; on this platform its commands fail first. */
  'voice-profile-event': { type: string; text?: string; sample?: Json; path?: string }
}

export type EventName = keyof EventMap
export type PayloadOf<K extends EventName> = EventMap[K]

/** Events of the map that no emit call of this platform's back end sends (the test checks both ways). */
export const NOT_EMITTED_HERE: readonly EventName[] = ['voice-profile-event']
