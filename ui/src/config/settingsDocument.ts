// The interface's settings document (settings key `orlo_settings`): its fields and defaults,
// how a stored document is laid over the defaults, and the form it is saved in. The back end
// reads the same document (tool servers, engine, profile), so names and shapes are a contract.

export type EngineId = 'ollama' | 'claude' | 'gemini' | 'copilot'

export const ENGINES: { id: EngineId; name: string; models: string[]; defaultModel: string }[] = [
  { id: 'ollama', name: 'Ollama (Local)', models: [], defaultModel: 'qwen3:8b' },
  {
    id: 'claude',
    name: 'Claude CLI',
    models: ['claude-sonnet-4-20250514', 'claude-opus-4-20250514', 'claude-haiku-4-5-20251001'],
    defaultModel: 'claude-sonnet-4-20250514',
  },
  {
    id: 'gemini',
    name: 'Gemini CLI',
    models: ['gemini-2.5-flash', 'gemini-2.5-pro', 'gemini-2.0-flash'],
    defaultModel: 'gemini-2.5-flash',
  },
  { id: 'copilot', name: 'Copilot CLI', models: ['gpt-4.1', 'gpt-4.1-mini', 'o3-mini'], defaultModel: 'gpt-4.1' },
]

export function engineName(id: string): string {
  return ENGINES.find((e) => e.id === id)?.name ?? id
}

export interface McpServer {
  id: string
  name: string
  description: string
  transport: 'stdio' | 'sse' | 'http'
  command?: string
  args?: string[]
  url?: string
  /** Sent with every message of an "http" server; values of `secureKeys` are kept in the credential store. */
  headers?: Record<string, string>
  envVars?: Record<string, string>
  secureKeys?: string[]
  enabled: boolean
  builtin: boolean
  source: 'builtin' | 'marketplace' | 'custom'
  category: string
  icon?: string
}

export interface Integration {
  id: string
  name: string
  type: 'google' | 'microsoft' | 'slack' | 'custom'
  connected: boolean
  services: string[]
}

export interface PrivacyRule {
  id: string
  label: string
  description: string
  enabled: boolean
}

export interface UserProfile {
  skills: string[]
  experience: string
  jobPreferences: string
  location: string
  summary: string
}

export interface SettingsDocument {
  activeEngine: EngineId
  engineModels: Record<string, string>
  talkMode: boolean
  voiceName: string
  voiceRate: number
  autoSpeak: boolean
  ttsProvider: 'kokoro' | 'elevenlabs'
  kokoroVoiceSid: number
  elevenLabsApiKey: string
  elevenLabsVoiceId: string
  voiceProfileEnrolled: boolean
  voicePitch: number
  voiceVolume: number
  pronunciationDictionary: Record<string, string>
  codeMode: boolean
  onboardingComplete: boolean
  mcpServers: McpServer[]
  integrations: Integration[]
  privacyRules: PrivacyRule[]
  userProfile: UserProfile
}

/** The fields in the order they are written. */
export const DOCUMENT_FIELDS: (keyof SettingsDocument)[] = [
  'activeEngine',
  'engineModels',
  'talkMode',
  'voiceName',
  'voiceRate',
  'autoSpeak',
  'ttsProvider',
  'kokoroVoiceSid',
  'elevenLabsApiKey',
  'elevenLabsVoiceId',
  'voiceProfileEnrolled',
  'voicePitch',
  'voiceVolume',
  'pronunciationDictionary',
  'codeMode',
  'onboardingComplete',
  'mcpServers',
  'integrations',
  'privacyRules',
  'userProfile',
]

const npx = (pkg: string, ...extra: string[]) => ({ command: 'npx', args: ['-y', pkg, ...extra] })
const bundled = (script: string) => ({ command: 'node', args: [`__BUNDLED__/mcp-servers/dist/${script}`] })

function server(
  id: string,
  name: string,
  description: string,
  run: { command: string; args: string[] },
  category: string,
  enabled = false,
  env?: { envVars: Record<string, string>; secureKeys?: string[] },
): McpServer {
  return {
    id,
    name,
    description,
    transport: 'stdio',
    ...run,
    ...(env ?? {}),
    enabled,
    builtin: true,
    source: 'builtin',
    category,
  }
}

export function defaultMcpServers(): McpServer[] {
  return [
    server(
      'web-search',
      'Web Search',
      'Real-time web search — weather, news, facts, prices, and current information from the internet',
      bundled('web-search.mjs'),
      'Research',
      true,
    ),
    server(
      'system-automation',
      'System Automation',
      'Control apps, create documents, send email, set reminders, manage windows — full OS automation',
      bundled('system-automation.mjs'),
      'System & Apps',
      true,
    ),
    server(
      'vantel-products',
      'Vantel Products',
      'Full access to all subscribed Vantel products — leads, sites, invoices, projects, and more',
      bundled('vantel-products.mjs'),
      'Vantel',
      false,
      { envVars: { ORLO_API_BASE_URL: '', ORLO_API_TOKEN: '', ORLO_SUBSCRIBED_PRODUCTS: '' } },
    ),
    server(
      'adobe-cc',
      'Adobe Creative Cloud',
      'Deep control of Photoshop, Illustrator, and InDesign — create, edit, export via scripting',
      bundled('adobe-creative-cloud.mjs'),
      'System & Apps',
    ),
    // "~" is the user's home folder; the filesystem server expands it itself.
    server(
      'filesystem',
      'Filesystem',
      'Read and write files on your local machine',
      npx('@modelcontextprotocol/server-filesystem', '~'),
      'Developer',
    ),
    server(
      'github',
      'GitHub',
      'Access repos, issues, PRs, and actions',
      npx('@modelcontextprotocol/server-github'),
      'Developer',
      false,
      { envVars: { GITHUB_PERSONAL_ACCESS_TOKEN: '' }, secureKeys: ['GITHUB_PERSONAL_ACCESS_TOKEN'] },
    ),
    server(
      'slack',
      'Slack',
      'Send messages, read channels, manage workflows',
      npx('@modelcontextprotocol/server-slack'),
      'Communication',
      false,
      { envVars: { SLACK_BOT_TOKEN: '', SLACK_TEAM_ID: '' }, secureKeys: ['SLACK_BOT_TOKEN'] },
    ),
    server(
      'postgres',
      'PostgreSQL',
      'Query PostgreSQL databases',
      npx('@modelcontextprotocol/server-postgres', 'postgresql://localhost/mydb'),
      'Data',
    ),
    server(
      'web',
      'Web Fetch',
      'Fetch and read web pages, extract content from URLs',
      npx('@modelcontextprotocol/server-fetch'),
      'Research',
    ),
    server(
      'brave-search',
      'Brave Search',
      'Search the web using Brave Search API',
      npx('@modelcontextprotocol/server-brave-search'),
      'Research',
      false,
      { envVars: { BRAVE_API_KEY: '' }, secureKeys: ['BRAVE_API_KEY'] },
    ),
    server(
      'memory',
      'Memory',
      'Persistent knowledge graph — remembers facts and context across sessions',
      npx('@modelcontextprotocol/server-memory'),
      'Research',
    ),
  ]
}

export function defaultIntegrations(): Integration[] {
  return [
    {
      id: 'google',
      name: 'Google Workspace',
      type: 'google',
      connected: false,
      services: ['Gmail', 'Calendar', 'Drive', 'Docs', 'Sheets', 'Slides'],
    },
    {
      id: 'microsoft',
      name: 'Microsoft 365',
      type: 'microsoft',
      connected: false,
      services: ['Outlook', 'Calendar', 'OneDrive', 'Word', 'Excel', 'Teams'],
    },
    { id: 'slack', name: 'Slack', type: 'slack', connected: false, services: ['Messages', 'Channels', 'Files'] },
  ]
}

const rule = (id: string, label: string, description: string, enabled: boolean): PrivacyRule => ({
  id,
  label,
  description,
  enabled,
})

export function defaultPrivacyRules(): PrivacyRule[] {
  return [
    rule('api_keys', 'API keys & tokens', 'Redact API keys, secrets, bearer tokens, and auth headers', true),
    rule('passwords', 'Passwords & credentials', 'Redact password fields, hashed passwords, and login credentials', true),
    rule('emails', 'Email addresses', 'Redact email addresses from prompts sent to external LLMs', true),
    rule('phone', 'Phone numbers', 'Redact phone numbers and fax numbers', true),
    rule('ssn', 'SSN & government IDs', 'Redact social security numbers, tax IDs, passport numbers', true),
    rule('credit_cards', 'Credit card numbers', 'Redact credit/debit card numbers, CVVs, expiry dates', true),
    rule('bank', 'Bank account numbers', 'Redact bank account numbers, routing numbers, IBAN/SWIFT codes', true),
    rule('financial', 'Financial figures', 'Redact dollar amounts, revenue, salary, and pricing data', false),
    rule('addresses', 'Physical addresses', 'Redact street addresses, postal codes, GPS coordinates', false),
    rule('client_names', 'Client names', 'Replace client/company names with generic placeholders', false),
    rule('ip_addresses', 'IP addresses', 'Redact IPv4/IPv6 addresses and MAC addresses', false),
    rule('env_vars', 'Environment variables', 'Redact .env file contents and environment variable values', true),
  ]
}

export function defaultEngineModels(): Record<string, string> {
  return Object.fromEntries(ENGINES.map((e) => [e.id, e.defaultModel]))
}

/** The document as a fresh installation holds it in memory. */
export function defaultDocument(): SettingsDocument {
  return {
    activeEngine: 'ollama',
    engineModels: defaultEngineModels(),
    talkMode: false,
    voiceName: '',
    voiceRate: 1,
    autoSpeak: true,
    ttsProvider: 'kokoro',
    kokoroVoiceSid: 3,
    elevenLabsApiKey: '',
    elevenLabsVoiceId: '',
    voiceProfileEnrolled: false,
    voicePitch: 1,
    voiceVolume: 1,
    pronunciationDictionary: {},
    codeMode: false,
    onboardingComplete: false,
    mcpServers: defaultMcpServers(),
    integrations: defaultIntegrations(),
    privacyRules: defaultPrivacyRules(),
    userProfile: { skills: [], experience: '', jobPreferences: '', location: '', summary: '' },
  }
}

function isObject(v: unknown): v is Record<string, unknown> {
  return typeof v === 'object' && v !== null && !Array.isArray(v)
}

const absent = (v: unknown) => v === undefined || v === null

/**
 * Lays a stored document over the defaults. A field that is absent or null takes its default
 * (a stored document without `onboardingComplete` counts as onboarded); false, 0 and "" stay.
 */
export function mergeStored(stored: Record<string, unknown>): SettingsDocument {
  const d = defaultDocument()
  const out = { ...d } as Record<string, unknown>
  for (const field of DOCUMENT_FIELDS) {
    const v = stored[field]
    if (!absent(v)) out[field] = v
  }
  if (absent(stored.onboardingComplete)) out.onboardingComplete = true
  out.engineModels = { ...d.engineModels, ...(isObject(stored.engineModels) ? stored.engineModels : {}) }
  const servers = Array.isArray(stored.mcpServers) ? (stored.mcpServers as McpServer[]) : []
  if (servers.length === 0) out.mcpServers = d.mcpServers
  else {
    const ids = new Set(servers.map((s) => s?.id))
    out.mcpServers = [...servers, ...d.mcpServers.filter((s) => !ids.has(s.id))]
  }
  const nonEmpty = <T>(v: unknown, fallback: T[]): T[] => (Array.isArray(v) && v.length > 0 ? (v as T[]) : fallback)
  out.integrations = nonEmpty(stored.integrations, d.integrations)
  out.privacyRules = nonEmpty(stored.privacyRules, d.privacyRules)
  out.userProfile = { ...d.userProfile, ...(isObject(stored.userProfile) ? stored.userProfile : {}) }
  return out as unknown as SettingsDocument
}

/** Reads the stored text: null when it holds no document (empty, "{}" or not a JSON object). */
export function parseStored(text: unknown): SettingsDocument | null {
  if (typeof text !== 'string' || text === '' || text === '{}') return null
  try {
    const value: unknown = JSON.parse(text)
    return isObject(value) ? mergeStored(value) : null
  } catch {
    return null // not JSON: the caller keeps the defaults, as for no stored document
  }
}

/** A server as saved: the values of its credential-store variables are written empty. */
export function serverForSaving(s: McpServer): McpServer {
  if (!s.secureKeys?.length || !s.envVars) return s
  const envVars = { ...s.envVars }
  for (const key of s.secureKeys) if (key in envVars) envVars[key] = ''
  return { ...s, envVars }
}

/** The top-level members of a stored text that this page does not know, in their stored order. */
function unknownMembers(storedText: string | null): [string, unknown][] {
  if (!storedText) return []
  try {
    const value: unknown = JSON.parse(storedText)
    if (!isObject(value)) return []
    const known = new Set<string>(DOCUMENT_FIELDS)
    return Object.entries(value).filter(([k]) => !known.has(k))
  } catch {
    return []
  }
}

/**
 * The document text to save, the fields in their order. Members of the stored text that this
 * page does not know (written by a newer version, the back end or the user) follow, unchanged.
 */
export function documentText(state: SettingsDocument, storedText: string | null = null): string {
  const doc: Record<string, unknown> = {}
  for (const field of DOCUMENT_FIELDS) doc[field] = state[field]
  doc.mcpServers = state.mcpServers.map(serverForSaving)
  for (const [k, v] of unknownMembers(storedText)) doc[k] = v
  return JSON.stringify(doc)
}

/** A value's JSON text with every object's members in name order: equal texts, equal values. */
export function canonicalText(value: unknown): string {
  return JSON.stringify(value, (_key, v: unknown) =>
    isObject(v) ? Object.fromEntries(Object.keys(v).sort().map((k) => [k, v[k]])) : v,
  )
}

/**
 * Whether `state` says anything that the stored text does not, read as this page reads it; when
 * it does not, a save would change nothing.
 */
export function changesStored(state: SettingsDocument, storedText: string | null): boolean {
  if (storedText === null) return true
  const stored = parseStored(storedText) ?? defaultDocument()
  return canonicalText(JSON.parse(documentText(state))) !== canonicalText(JSON.parse(documentText(stored)))
}

// Words that mark an environment variable as holding a secret.
const SECRET_WORDS = ['token', 'key', 'secret', 'pass', 'credential']

/** Whether a server environment variable's name says it holds a secret. */
export function looksSecret(key: string): boolean {
  const k = key.toLowerCase()
  return SECRET_WORDS.some((w) => k.includes(w))
}

/** The keys kept in the credential store: those the record lists and any that look secret. */
export function credentialKeys(server: Pick<McpServer, 'envVars' | 'secureKeys'>): string[] {
  const out = [...(server.secureKeys ?? [])]
  for (const k of Object.keys(server.envVars ?? {})) if (looksSecret(k) && !out.includes(k)) out.push(k)
  return out
}
