// Pure rules of the settings page: cloud provider forms, custom tool servers, model sizes.
import type { McpServer } from '../config/settingsDocument'
import { providerName } from '../chat/chatRules'

export interface CloudProviderSpec {
  id: string
  label: string
  baseUrl: string
  model: string
  keyPlaceholder: string
}

export const CLOUD_PROVIDERS: CloudProviderSpec[] = [
  { id: 'anthropic', label: 'Claude (Anthropic)', baseUrl: 'https://api.anthropic.com/v1/messages', model: 'claude-sonnet-4-20250514', keyPlaceholder: 'sk-ant-...' },
  { id: 'openai', label: 'OpenAI', baseUrl: 'https://api.openai.com/v1/chat/completions', model: 'gpt-4.1', keyPlaceholder: 'sk-...' },
  {
    id: 'gemini',
    label: 'Gemini (Google)',
    baseUrl: 'https://generativelanguage.googleapis.com/v1beta/openai/chat/completions',
    model: 'gemini-2.5-flash',
    keyPlaceholder: 'AIza...',
  },
  { id: 'custom', label: 'Custom (OpenAI-compatible)', baseUrl: '', model: '', keyPlaceholder: 'API key' },
]

export interface ProviderForm {
  apiKey: string
  model: string
  baseUrl: string
}

/**
 * The local engine's line on the AI Engine tab, for `provider`: the one whose key serves cloud
 * messages (null: no key stored; undefined: not known).
 */
export function localEngineLine(provider: string | null | undefined): string {
  if (provider === null) return 'Runs on your machine. Free: with no cloud key stored, your messages stay on this computer.'
  if (provider === undefined)
    return 'Runs on your machine. Free. With a cloud key stored, complex messages and all images go to that provider.'
  return `Runs on your machine. Free. Complex messages and all images go to ${providerName(provider)}, whose key is stored.`
}

/** What reaches the maker's service whatever the engine, and when. */
export const SERVICE_DATA_LINE =
  "Vantel's service still receives, whatever the engine: error reports (the error lines of the log and of this page, with this device's id, the platform and the version) about 10 seconds after an error; this device's id and name when you sign in; and, while you are signed in, a request every 10 seconds for jobs sent from your account, and each job's outcome."

/** The Cloud LLM card's line: what the stored keys are used for, for `provider` as above. */
export function cloudKeysLine(provider: string | null | undefined): string {
  const use = 'messages sent with @cloud, the complex messages and images that automatic routing sends to the cloud, background tasks, and the remote jobs Vantel sends to this device from your account'
  const pay = 'You pay your provider directly — Vantel never sees your key.'
  if (provider === null) return `No key stored: chat stays on this computer. A key stored here is used for ${use}. ${pay}`
  if (provider === undefined) return `A key stored here is used for ${use}. ${pay}`
  return `The ${providerName(provider)} key is used for ${use}. ${pay}`
}

/**
 * The arguments of a save: empty fields take the provider's defaults. The key is sent as typed
 * when its field was edited (empty removes the stored key), and not at all otherwise, which keeps
 * the stored one.
 */
export function providerSaveArgs(spec: CloudProviderSpec, form: ProviderForm, keyEdited: boolean) {
  return {
    providerId: spec.id,
    ...(keyEdited ? { apiKey: form.apiKey } : {}),
    model: form.model.trim() || spec.model,
    baseUrl: form.baseUrl.trim() || spec.baseUrl,
  }
}

export interface CustomServerForm {
  name: string
  command: string
  args: string
  description: string
}

/**
 * The server "Add Server" would add; null while a required field is blank. Whether its command
 * may start is the back end's to say (`serverCommandRefusal`).
 */
export function customServer(form: CustomServerForm, now = Date.now()): McpServer | null {
  const name = form.name.trim()
  const command = form.command.trim()
  if (!name || !command) return null
  const args = form.args.split(' ').filter(Boolean)
  return {
    id: `custom-${now}`,
    name,
    description: form.description.trim(),
    transport: 'stdio',
    command,
    args,
    enabled: true,
    builtin: false,
    source: 'custom',
    category: '',
  }
}

/** Bytes as gigabytes to one decimal, in brackets. */
export function modelSize(bytes: number): string {
  return `(${(bytes / 1_000_000_000).toFixed(1)} GB)`
}

export function initials(first: string, last: string): string {
  return ((first?.[0] ?? '') + (last?.[0] ?? '')).toUpperCase()
}
