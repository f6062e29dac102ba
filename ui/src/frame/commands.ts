// Every back-end command the page calls, with its arguments and its result. Stores call the
// back end only through `call`, so a misspelt name or a wrong argument is a type error.
import { invoke, type Channel } from './bridge'

export interface AuthUser {
  id: string
  email: string
  first_name: string
  last_name: string
  client_name: string
  client_id: string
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
}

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

export interface UpdateDescription {
  rid: number
  currentVersion: string
  version: string
  date?: string
  body?: string
  rawJson?: unknown
}

type NoArgs = Record<string, never>
type SiteContext = { siteDomain: string; siteProducts: string[] }
type ChatArgs = { message: string; conversationId: string; history: HistoryItem[] } & SiteContext

/** Command name → { args, result }. */
export interface CommandMap {
  // Application core
  is_admin_build: { args: NoArgs; result: boolean }
  // Settings
  load_orlo_settings: { args: NoArgs; result: string }
  save_orlo_settings: { args: { settingsJson: string }; result: null }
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
  get_sync_status: { args: NoArgs; result: { last_sync: string | null } }
  send_frontend_error: { args: { message: string; stack: string; component: string }; result: null }
  // Local model engines
  get_ollama_status: { args: NoArgs; result: OllamaStatus }
  set_ollama_model: { args: { model: string }; result: null }
  setup_ollama: { args: NoArgs; result: null }
  // Speech models
  check_models_status: { args: NoArgs; result: ModelStatus[] }
  download_models: { args: NoArgs; result: null }
  // Tool servers
  mcp_sync_enabled: { args: NoArgs; result: unknown }
  // Cloud providers
  save_cloud_provider: { args: { providerId: string; apiKey: string; model: string; baseUrl: string }; result: null }
  // Chat
  classify_message: { args: { message: string }; result: string }
  chat_local: { args: ChatArgs; result: string }
  chat_cloud: { args: ChatArgs & { providerId: string; attachments?: CloudAttachment[] }; result: string }
  chat_cli: { args: ChatArgs & { engine: string; model: string }; result: string }
  clear_cli_session: { args: { conversationId: string }; result: null }
  push_interrupt: { args: { conversationId: string; message: string }; result: null }
  approve_action: { args: { actionId: string }; result: null }
  reject_action: { args: { actionId: string }; result: null }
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
  skill_export_pack: { args: { packId: string; destPath: string }; result: null }
  skill_preview_pack: { args: { filePath: string }; result: SkillPackContent }
  skill_import_pack: { args: { filePath: string }; result: SkillPackManifest }
  skill_import_directory: { args: { dirPath: string }; result: SkillPackManifest[] }
  // Background tasks
  list_background_tasks: { args: NoArgs; result: BackgroundTask[] }
  cancel_background_task: { args: { taskId: string }; result: null }
  dismiss_task: { args: { taskId: string }; result: null }
  // Business data and pages
  // (end of business)
  // Automations
  // (end of automations)
  // Settings, integrations and webhooks
  // (end of settings)
  // Connections, tool servers, skill packs screen and help
  // (end of connections)
  // Code workspaces and documents
  load_workspaces: { args: NoArgs; result: string }
  save_workspaces: { args: { dataJson: string }; result: null }
  scan_workspace: { args: { path: string }; result: import('../code/codeTypes').WorkspaceInfo }
  git_log: { args: { path: string; count?: number }; result: import('../code/codeTypes').GitCommit[] }
  git_diff: { args: { path: string; commitHash: string | null }; result: import('../code/codeTypes').GitDiff[] }
  git_status: { args: { path: string }; result: import('../code/codeTypes').GitFileStatus[] }
  git_branches: { args: { path: string }; result: string[] }
  scan_config_files: { args: { path: string }; result: import('../code/codeTypes').ConfigFileInfo[] }
  read_project_file: { args: { workspacePath: string; relativePath: string }; result: string }
  write_project_file: { args: { workspacePath: string; relativePath: string; content: string }; result: null }
  generate_document: { args: { docType: string; format: string; openWith: string }; result: string }
  detect_apps: { args: NoArgs; result: import('../code/codeTypes').DetectedApp[] }
  open_in_app: { args: { path: string; appPath: string }; result: null }
  'plugin:shell|open': { args: { path: string; with?: string }; result: null }
  // (end of code)
  // Voice and speech
  // (end of voice)
  // Administration console
  admin_get_cached: { args: { cacheKey: string }; result: unknown }
  admin_sync_now: { args: NoArgs; result: null }
  admin_refresh_intelligence: { args: { toolKey: string }; result: unknown }
  admin_execute_tool: { args: { name: string; params: Record<string, unknown> }; result: unknown }
  admin_search_memories: { args: { query: string }; result: unknown }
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
  'save_cloud_provider',
  'classify_message',
  'chat_local',
  'chat_cloud',
  'chat_cli',
  'clear_cli_session',
  'push_interrupt',
  'approve_action',
  'reject_action',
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
  // (end of business)
  // automations
  // (end of automations)
  // settings
  // (end of settings)
  // connections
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
