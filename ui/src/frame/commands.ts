// Every back-end command the page calls, with its arguments and its result. Stores call the
// back end only through `call`, so a misspelt name or a wrong argument is a type error.
import { invoke, type Channel } from './bridge'
import type { BackgroundTask } from './events'

export type { BackgroundTask } from './events'

/** A webhook record as the back end answers it. */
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

export interface AuthUser {
  id: string
  email: string
  first_name: string
  last_name: string
  client_name: string | null
  client_id: string | null
}

/** What `validate_auth`, `auth_login` and `auth_verify_otp` answer. */
export interface AuthState {
  authenticated: boolean
  user: AuthUser | null
  base_url: string
  otp_required?: boolean
}

export interface OllamaModel {
  name: string
  size: number
  modified_at: string
}

export interface OllamaStatus {
  installed: boolean
  running: boolean
  models: OllamaModel[]
  selected_model: string
}

export interface CloudProviderStatus {
  id: string
  configured: boolean
  model: string
}

export interface McpServerStatus {
  server_id: string
  name: string
  /**
   * 'unavailable': a shipped server this build cannot run; `error` says why. `waiting`: its
   * stored keys are not read yet (the credential store not read); it starts once they are.
   */
  status: 'running' | 'starting' | 'stopped' | 'error' | 'unavailable' | 'waiting'
  tool_count: number
  error: string | null
}

export interface ModelStatus {
  id: string
  name: string
  ready: boolean
  size_bytes: number
}

export interface HistoryItem {
  role: string
  content: string
}

export interface CloudAttachment {
  type: 'image'
  name: string
  media_type: string
  data: string
}

export interface SkillPackManifest {
  id: string
  name: string
  description: string
  version: string
  author: string
  category: string
  icon: string
  tags: string[]
  required_mcp_servers: string[]
  context_file_count: number
  procedure_count: number
  created_at: string
  updated_at: string
}

export interface SkillPackContent {
  manifest: SkillPackManifest
  index: string
  context_files: { filename: string; content: string }[]
  procedures: unknown[]
  commands: unknown[]
  /** Set by `skill_preview_pack`: the id under which the back end holds what it showed. */
  preview_id?: string
}

export interface UpdateDescription {
  rid: number
  currentVersion: string
  version: string
  date?: string
  body?: string
  rawJson?: unknown
}

type NoArgs = Record<string, never>
/** The lists of the console's pages that can be read again on their own. */
export type AdminList = 'tools' | 'memory' | 'conversations'
type SiteContext = { siteDomain: string; siteProducts: string[] }
type ChatArgs = { message: string; conversationId: string; history: HistoryItem[] } & SiteContext

/** Command name → { args, result }. */
export interface CommandMap {
  // Application core
  is_admin_build: { args: NoArgs; result: boolean }
  // Settings
  load_orlo_settings: { args: NoArgs; result: string }
  /** With `baseJson`, refused ("The settings were changed elsewhere …") unless that is the stored text. */
  save_orlo_settings: { args: { settingsJson: string; baseJson?: string }; result: null }
  // Account and sync
  validate_auth: { args: NoArgs; result: AuthState }
  auth_login: { args: { email: string; password: string }; result: AuthState }
  auth_verify_otp: { args: { otp: string }; result: AuthState }
  auth_resend_otp: { args: NoArgs; result: null }
  auth_logout: { args: NoArgs; result: null }
  auth_set_base_url: { args: { baseUrl: string }; result: null }
  sync_now: { args: NoArgs; result: null }
  set_sync_mode: { args: { mode: string }; result: null }
  sync_product: { args: { clientId: string; product: string }; result: null }
  get_sync_status: { args: NoArgs; result: { last_sync: string | null; last_error: string | null; running: boolean } }
  send_frontend_error: { args: { message: string; stack: string; component: string }; result: null }
  // Local model engines
  get_ollama_status: { args: NoArgs; result: OllamaStatus }
  set_ollama_model: { args: { model: string }; result: null }
  setup_ollama: { args: NoArgs; result: null }
  // Speech models
  check_models_status: { args: NoArgs; result: ModelStatus[] }
  download_models: { args: NoArgs; result: null }
  // Tool servers
  mcp_sync_enabled: { args: NoArgs; result: null }
  /** One row per switched-on server: what runs, and why a failed one does not. */
  mcp_get_status: { args: NoArgs; result: McpServerStatus[] }
  /** Starts the one server from its saved settings; a running instance is replaced. Answers its tools. */
  mcp_start_server: { args: { serverId: string }; result: { name: string; description: string; input_schema: unknown }[] }
  /** Answers once the server is off the list and its process has ended. */
  mcp_stop_server: { args: { serverId: string }; result: null }
  // Cloud providers
  /** Every provider the page offers, in a fixed order; `configured` says a key is stored. */
  get_cloud_providers: { args: NoArgs; result: CloudProviderStatus[] }
  // No `apiKey`: the stored key stays; an empty one removes it.
  save_cloud_provider: { args: { providerId: string; apiKey?: string; model: string; baseUrl: string }; result: null }
  // Chat
  classify_message: { args: { message: string }; result: string }
  // A turn answers null once it ends; its text arrives as `chat-stream` / `chat-stream-done`.
  chat_local: { args: ChatArgs; result: null }
  chat_cloud: { args: ChatArgs & { providerId: string; attachments?: CloudAttachment[] }; result: null }
  chat_cli: { args: ChatArgs & { engine: string; model: string }; result: null }
  clear_cli_session: { args: { conversationId: string }; result: null }
  push_interrupt: { args: { conversationId: string; message: string }; result: null }
  approve_action: { args: { actionId: string }; result: null }
  reject_action: { args: { actionId: string }; result: null }
  cancel_chat: { args: { conversationId: string }; result: number }
  take_interrupts: { args: { conversationId: string }; result: string[] }
  // Skill packs
  skill_list_packs: { args: NoArgs; result: SkillPackManifest[] }
  skill_get_loaded_packs: { args: NoArgs; result: string[] }
  skill_set_loaded_packs: { args: { packIds: string[] }; result: null }
  skill_create_pack: { args: { name: string; description: string; tags: string[] }; result: SkillPackManifest }
  skill_delete_pack: { args: { packId: string }; result: null }
  skill_load_pack: { args: { packId: string }; result: SkillPackContent }
  skill_add_procedure: { args: { packId: string; procedureJson: string }; result: null }
  skill_add_command: {
    args: { packId: string; trigger: string; procedureId: string; description: string }
    result: null
  }
  skill_add_context: { args: { packId: string; filename: string; content: string }; result: null }
  skill_export_pack: { args: { packId: string; destPath: string }; result: string }
  skill_preview_pack: { args: { filePath: string }; result: SkillPackContent }
  skill_import_pack: { args: { filePath: string; previewId?: string }; result: SkillPackManifest }
  skill_import_directory: { args: { dirPath: string; previewId?: string }; result: SkillPackManifest[] }
  // Background tasks
  list_background_tasks: { args: NoArgs; result: BackgroundTask[] }
  cancel_background_task: { args: { taskId: string }; result: null }
  dismiss_task: { args: { taskId: string }; result: null }
  // Business data and pages
  get_clients: { args: NoArgs; result: import('./businessRecords').Client[] | null }
  set_active_client: { args: { clientId: string }; result: null }
  get_client_summary: { args: { clientId: string }; result: import('./businessRecords').ClientSummaryReply }
  get_activity_feed: { args: { clientId: string }; result: import('./businessRecords').ActivityItem[] | null }
  get_insights: { args: { clientId: string }; result: import('./businessRecords').Insight[] | null }
  get_product_report: {
    args: { clientId: string; product: string; domain: string | null }
    result: import('./businessRecords').ProductReport
  }
  compare_clients: { args: { metric: string }; result: import('./businessRecords').CompareRow[] | null }
  get_leads: {
    args: { clientId: string }
    result: { leads: import('./businessRecords').Lead[] | null; stats: import('./businessRecords').LeadStats | null } | null
  }
  create_lead: { args: { data: string; clientId?: string }; result: import('./businessRecords').Lead }
  update_lead_status: { args: { leadId: string; status: string }; result: null }
  get_product_actions: { args: NoArgs; result: import('./businessRecords').ProductAction[] | null }
  mcp_call_tool: { args: { serverId: string; toolName: string; argumentsJson: string }; result: import('./businessRecords').ToolAnswer }
  // (end of business)
  // Automations
  get_automations: { args: NoArgs; result: import('./automationRecords').Automation[] | null }
  create_automation: { args: { data: string }; result: import('./automationRecords').Automation }
  update_automation: { args: { id: string; data: string }; result: null }
  toggle_automation: { args: { id: string }; result: null }
  delete_automation: { args: { id: string }; result: null }
  run_automation: { args: { id: string }; result: import('./automationRecords').AutomationRunResult }
  get_automation_runs: { args: { automationId: string }; result: import('./automationRecords').AutomationRun[] | null }
  list_custom_automations: { args: NoArgs; result: import('./automationRecords').CustomAutomationDefinition[] | null }
  save_custom_automation: { args: { definitionJson: string }; result: string }
  delete_custom_automation: { args: { id: string }; result: null }
  // (end of automations)
  // Settings, integrations and webhooks
  write_google_credentials: { args: NoArgs; result: string }
  write_microsoft_credentials: { args: NoArgs; result: string }
  slack_authorize_url: { args: NoArgs; result: string }
  integration_registrations: { args: NoArgs; result: { google: boolean; microsoft: boolean; slack: boolean } }
  /** `unread`: no keyring has been read yet (one may be starting or locked): neither kept nor lost is known. */
  credential_store_status: {
    args: NoArgs
    result: { persistent: boolean; state?: 'persistent' | 'locked' | 'memory' | 'unread' }
  }
  mcp_delete_server_credentials: { args: { serverId: string; keys: string[] }; result: null }
  webhook_list: { args: NoArgs; result: Webhook[] }
  webhook_create: {
    args: { name: string; direction: string; url: string; events: string[]; headers: Record<string, string> }
    result: Webhook
  }
  webhook_delete: { args: { id: string }; result: null }
  webhook_toggle: { args: { id: string }; result: null }
  webhook_test: { args: { id: string }; result: string }
  webhook_deliveries: { args: { webhookId: string; limit: number }; result: WebhookDelivery[] }
  webhook_events: { args: NoArgs; result: { event: string; description: string }[] }
  webhook_start_listener: { args: { port: number }; result: null }
  webhook_stop_listener: { args: NoArgs; result: null }
  webhook_listener_status: { args: NoArgs; result: ListenerStatus }
  // (end of settings)
  // Connections, tool servers, skill packs screen and help
  mcp_store_credential: { args: { serverId: string; key: string; value: string }; result: null }
  mcp_check_credentials: { args: { serverId: string; keys: string[] }; result: string[] }
  mcp_check_command: {
    args: { command: string; args: string[]; env?: Record<string, string> }
    result: { program: string; error: string } | { argument: string; error: string } | { error: string } | null
  }
  skill_preview_directory: { args: { dirPath: string }; result: { preview_id: string; packs: SkillPackContent[] } }
  skill_discard_preview: { args: { previewId: string }; result: null }
  send_feedback: { args: { category: string; message: string }; result: null }
  // (end of connections)
  // Code workspaces and documents
  load_workspaces: { args: NoArgs; result: string }
  save_workspaces: { args: { dataJson: string }; result: null }
  scan_workspace: { args: { path: string }; result: import('./codeRecords').WorkspaceInfo }
  git_log: { args: { path: string; count?: number }; result: import('./codeRecords').GitCommit[] }
  git_diff: { args: { path: string; commitHash: string | null }; result: import('./codeRecords').GitDiff[] }
  git_status: { args: { path: string }; result: import('./codeRecords').GitFileStatus[] }
  git_branches: { args: { path: string }; result: string[] }
  scan_config_files: { args: { path: string }; result: import('./codeRecords').ConfigFileInfo[] }
  read_project_file: { args: { workspacePath: string; relativePath: string }; result: string }
  write_project_file: { args: { workspacePath: string; relativePath: string; content: string }; result: null }
  generate_document: { args: { docType: string; format: string; openWith: string }; result: string }
  detect_apps: { args: NoArgs; result: import('./codeRecords').DetectedApp[] }
  open_in_app: { args: { path: string; appPath: string }; result: null }
  'plugin:shell|open': { args: { path: string; with?: string }; result: null }
  // (end of code)
  // Voice and speech
  get_speech_capabilities: {
    args: NoArgs
    result: { available: boolean; stt: boolean; voice_profile: boolean; reason: string }
  }
  speech_start: { args: NoArgs; result: null }
  speech_stop: { args: NoArgs; result: null }
  speech_restart: { args: NoArgs; result: null }
  speech_start_capture: { args: NoArgs; result: null }
  speech_transcribe_capture: { args: NoArgs; result: string }
  verify_speaker_now: { args: NoArgs; result: boolean }
  speaker_id_status: { args: NoArgs; result: { enrolled: boolean; model_loaded: boolean; threshold: number } }
  kokoro_speak: { args: { text: string; voiceSid: number; speed: number }; result: { samples: string; sample_rate: number } }
  kokoro_list_voices: {
    args: NoArgs
    result: { sid: number; id: string; name: string; gender: string; accent: string }[]
  }
  tts_speak: { args: { text: string; apiKey: string; voiceId: string }; result: string }
  tts_read_clip: { args: { name: string }; result: string }
  tts_set_api_key: { args: { apiKey: string }; result: null }
  tts_clone_voice: { args: { apiKey: string; voiceName: string }; result: { voice_id: string; name: string } }
  voice_list_samples: {
    args: NoArgs
    result: { id: string; filename: string; duration_secs: number; created_at: string }[]
  }
  /** The id of the recorded sample. */
  voice_record_sample: { args: { duration: number }; result: string }
  voice_delete_sample: { args: { sampleId: string }; result: null }
  voice_play_sample: { args: { sampleId: string }; result: null }
  /** The path of the written voiceprint. */
  voice_create_voiceprint: { args: NoArgs; result: string }
  voice_clear_profile: { args: NoArgs; result: null }
  // (end of voice)
  // Administration console
  admin_get_cached: { args: { cacheKey: string }; result: import('./bridge').Json }
  /** With `list`, only the list of that console page is read again from the service. */
  admin_sync_now: { args: { list?: AdminList }; result: null }
  admin_refresh_intelligence: { args: { toolKey: string }; result: import('./bridge').Json }
  admin_execute_tool: { args: { name: string; params: Record<string, unknown> }; result: import('./bridge').Json }
  admin_search_memories: { args: { query: string }; result: { results?: import('./adminRecords').AdminMemory[] | null } }
  admin_add_memory: { args: { content: string; category: string }; result: null }
  admin_delete_memory: { args: { id: string }; result: null }
  admin_delete_conversation: { args: { id: string }; result: null }
  admin_check_service: { args: { url: string }; result: boolean }
  // (end of admin)
  // Shell plugins
  'plugin:updater|check': { args: NoArgs; result: UpdateDescription | null }
  'plugin:updater|download_and_install': { args: { onEvent: Channel<UpdateEvent>; rid: number }; result: null }
  'plugin:process|restart': { args: NoArgs; result: null }
}

export type UpdateEvent =
  | { event: 'Started'; data: { contentLength?: number } }
  | { event: 'Progress'; data: { chunkLength: number } }
  | { event: 'Finished'; data?: undefined }

export type CommandName = keyof CommandMap
export type ArgsOf<K extends CommandName> = CommandMap[K]['args']
export type ResultOf<K extends CommandName> = CommandMap[K]['result']

/** Calls a command of the map. A command without arguments may be called without them. */
export function call<K extends CommandName>(
  cmd: K,
  ...args: ArgsOf<K> extends NoArgs ? [] | [ArgsOf<K>] : [ArgsOf<K>]
): Promise<ResultOf<K>> {
  return invoke<ResultOf<K>>(cmd, (args[0] ?? {}) as Record<string, unknown>)
}

/** The names of the map, for the test that holds them against the back end's table. */
export const COMMAND_NAMES = [
  'is_admin_build',
  'load_orlo_settings',
  'save_orlo_settings',
  'validate_auth',
  'auth_login',
  'auth_verify_otp',
  'auth_resend_otp',
  'auth_logout',
  'auth_set_base_url',
  'sync_now',
  'set_sync_mode',
  'sync_product',
  'get_sync_status',
  'send_frontend_error',
  'get_ollama_status',
  'set_ollama_model',
  'setup_ollama',
  'check_models_status',
  'download_models',
  'mcp_sync_enabled',
  'mcp_get_status',
  'mcp_start_server',
  'mcp_stop_server',
  'get_cloud_providers',
  'save_cloud_provider',
  'classify_message',
  'chat_local',
  'chat_cloud',
  'chat_cli',
  'clear_cli_session',
  'push_interrupt',
  'approve_action',
  'reject_action',
  'cancel_chat',
  'take_interrupts',
  'skill_list_packs',
  'skill_get_loaded_packs',
  'skill_set_loaded_packs',
  'skill_create_pack',
  'skill_delete_pack',
  'skill_load_pack',
  'skill_add_procedure',
  'skill_add_command',
  'skill_add_context',
  'skill_export_pack',
  'skill_preview_pack',
  'skill_import_pack',
  'skill_import_directory',
  'list_background_tasks',
  'cancel_background_task',
  'dismiss_task',
  // business
  'get_clients',
  'set_active_client',
  'get_client_summary',
  'get_activity_feed',
  'get_insights',
  'get_product_report',
  'compare_clients',
  'get_leads',
  'create_lead',
  'update_lead_status',
  'get_product_actions',
  'mcp_call_tool',
  // (end of business)
  // automations
  'get_automations',
  'create_automation',
  'update_automation',
  'toggle_automation',
  'delete_automation',
  'run_automation',
  'get_automation_runs',
  'list_custom_automations',
  'save_custom_automation',
  'delete_custom_automation',
  // (end of automations)
  // settings
  'write_google_credentials',
  'write_microsoft_credentials',
  'slack_authorize_url',
  'integration_registrations',
  'credential_store_status',
  'mcp_delete_server_credentials',
  'webhook_list',
  'webhook_create',
  'webhook_delete',
  'webhook_toggle',
  'webhook_test',
  'webhook_deliveries',
  'webhook_events',
  'webhook_start_listener',
  'webhook_stop_listener',
  'webhook_listener_status',
  // (end of settings)
  // connections
  'mcp_store_credential',
  'mcp_check_credentials',
  'mcp_check_command',
  'skill_preview_directory',
  'skill_discard_preview',
  'send_feedback',
  // (end of connections)
  // code
  'load_workspaces',
  'save_workspaces',
  'scan_workspace',
  'git_log',
  'git_diff',
  'git_status',
  'git_branches',
  'scan_config_files',
  'read_project_file',
  'write_project_file',
  'generate_document',
  'detect_apps',
  'open_in_app',
  'plugin:shell|open',
  // (end of code)
  // voice
  'get_speech_capabilities',
  'speech_start',
  'speech_stop',
  'speech_restart',
  'speech_start_capture',
  'speech_transcribe_capture',
  'verify_speaker_now',
  'speaker_id_status',
  'kokoro_speak',
  'kokoro_list_voices',
  'tts_speak',
  'tts_read_clip',
  'tts_set_api_key',
  'tts_clone_voice',
  'voice_list_samples',
  'voice_record_sample',
  'voice_delete_sample',
  'voice_play_sample',
  'voice_create_voiceprint',
  'voice_clear_profile',
  // (end of voice)
  // admin
  'admin_get_cached',
  'admin_sync_now',
  'admin_refresh_intelligence',
  'admin_execute_tool',
  'admin_search_memories',
  'admin_add_memory',
  'admin_delete_memory',
  'admin_delete_conversation',
  'admin_check_service',
  // (end of admin)
  'plugin:updater|check',
  'plugin:updater|download_and_install',
  'plugin:process|restart',
] as const satisfies readonly CommandName[]

// Every key of the map is listed above: a name missing from the list is a type error here.
type Missing = Exclude<CommandName, (typeof COMMAND_NAMES)[number]>
const everyNameListed: Missing extends never ? true : Missing = true
void everyNameListed
