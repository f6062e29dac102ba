// Pure rules of the chat: which engine answers a message, what a failure tells the user, the
// history sent with a message, and the tool-call entry made from an event.
import { errorParts, type ErrorParts } from '../frame/errorDetails'
import { providerErrorText } from '../frame/providerError'

export type Tier = 'local' | 'cloud'

export interface Attachment {
  type: 'image'
  name: string
  mediaType: string
  data: string
}

export interface ToolCallEntry {
  /** The back end's id of this call, which its approval question carries too. */
  callId?: string
  toolName: string
  serverId: string
  input: string
  status: 'calling' | 'done'
  result?: string
  isError?: boolean
  /** The user refused it on its approval card: it never ran. */
  rejected?: boolean
}

/** How a finished turn's tool call ended: ran, failed, refused, or never got to run. */
export function toolOutcome(c: ToolCallEntry): 'ok' | 'error' | 'rejected' | 'not-run' {
  if (c.rejected) return 'rejected'
  if (c.status !== 'done') return 'not-run'
  return c.isError ? 'error' : 'ok'
}

export interface ChatMessage {
  id: string
  role: 'user' | 'assistant' | 'system'
  content: string
  /** Where the message went; none for one that never left the page (an image without a key). */
  llmTier: Tier | null
  createdAt: string
  attachments?: Attachment[]
  toolCalls?: ToolCallEntry[]
  /** Typed while a reply streamed, and handed to that running turn. */
  interjection?: boolean
  /** A reply that ended before the model finished it; `failure` says why. */
  incomplete?: boolean
  failure?: string
  /** A failed turn that may work when sent again (the local engine was started meanwhile). */
  retryable?: boolean
  /** The technical detail behind a failed turn's words, shown behind "Details". */
  errorDetail?: string
}

export interface Conversation {
  id: string
  title: string
  messages: ChatMessage[]
  createdAt: string
}

export const CLI_ENGINES = ['claude', 'gemini', 'copilot']

export type Route =
  | { command: 'chat_cli'; tier: 'cloud' }
  | { command: 'chat_cloud'; tier: 'cloud' }
  | { command: 'classify' }

/** Which command answers: a command-line engine, the cloud for images, else the classifier's pick. */
export function routeOf(engine: string, hasImages: boolean): Route {
  if (CLI_ENGINES.includes(engine)) return { command: 'chat_cli', tier: 'cloud' }
  if (hasImages) return { command: 'chat_cloud', tier: 'cloud' }
  return { command: 'classify' }
}

export interface ProviderKey {
  id: string
  configured: boolean
}

const ANTHROPIC = 'anthropic'

/**
 * The provider that serves a cloud message: Anthropic when it has a key, else the first listed one that has.
 * Background tasks and remote jobs choose by the same rule in the back end (`keyed_cloud_provider`).
 */
export function cloudProviderOf(providers: ProviderKey[]): string | null {
  const keyed = providers.filter((p) => p.configured)
  return (keyed.find((p) => p.id === ANTHROPIC) ?? keyed[0])?.id ?? null
}

export type CloudTarget =
  | { command: 'chat_cloud'; tier: 'cloud' | null; providerId: string }
  | { command: 'chat_local'; tier: 'local' }

/**
 * Where a message bound for the cloud goes: to a provider with a key; without one, text stays
 * with the local model, and images still go to Anthropic, whose refusal says a key is missing.
 * Such an image goes nowhere, so its tier is none.
 */
export function cloudTarget(hasImages: boolean, providers: ProviderKey[]): CloudTarget {
  const providerId = cloudProviderOf(providers)
  if (providerId) return { command: 'chat_cloud', tier: 'cloud', providerId }
  return hasImages ? { command: 'chat_cloud', tier: null, providerId: ANTHROPIC } : { command: 'chat_local', tier: 'local' }
}

const PROVIDER_NAMES: Record<string, string> = { anthropic: 'Anthropic', openai: 'OpenAI', gemini: 'Google', custom: 'your custom endpoint' }

/** The provider's name as the user reads it in a sentence, or null when not known. */
export function providerName(providerId: string | null | undefined): string | null {
  if (!providerId) return null
  return PROVIDER_NAMES[providerId] ?? providerId
}

/**
 * What the user reads when a chat command fails. `providerId` is the cloud provider the message
 * went to, named when it refused the key.
 */
export function chatErrorMessage(text: string, providerId?: string | null): string {
  if (['connection', 'network', 'timeout', 'fetch'].some((w) => text.includes(w)))
    return 'Could not reach the AI service — check your internet connection. You can switch to Ollama (local) in Settings for offline use.'
  if (['401', '403', 'Unauthorized', 'invalid_api_key'].some((w) => text.includes(w))) {
    const name = providerName(providerId)
    const who = name ? name.charAt(0).toUpperCase() + name.slice(1) : 'The cloud provider'
    return `${who} refused the API key: it is invalid or expired. Update it in Settings → Cloud LLM.`
  }
  // Whole words only: "generate" or "accurate" must not read as a rate limit.
  if (/\brate[ _]limit/i.test(text) || /(^|[^0-9])429([^0-9]|$)/.test(text))
    return 'Rate limit reached — wait a moment and try again.'
  return providerErrorText(text)
}

/** What a local turn says when the local model server could not be reached or stopped answering. */
export const LOCAL_ENGINE_LOST =
  'The local engine (Ollama) did not answer: it is not running or has stopped. Start Ollama, then press Retry.'

/**
 * Why a turn failed, for the user. A local turn whose request never reached the local model
 * server, or whose stream broke off, says the engine is gone and what to do.
 */
export function turnFailureText(text: string, providerId: string | null, local: boolean): string {
  if (local && (text.startsWith('Ollama stream request failed') || text.startsWith('Stream read error'))) return LOCAL_ENGINE_LOST
  return chatErrorMessage(text, providerId)
}

/**
 * A failed turn's words and the detail behind them: the back end's own detail, else the whole
 * text it gave when the words replace it.
 */
export function turnFailure(text: string, providerId: string | null, local: boolean): ErrorParts {
  const { words } = errorParts(turnFailureText(text, providerId, local))
  const detail = errorParts(text).detail ?? (words !== text ? text : null)
  return { words, detail }
}

export const HISTORY_LIMIT = 20

/**
 * The history sent with a message: the conversation before it, without system messages, the
 * last 20, as role and content. The new message itself travels as `message`; the chat commands
 * append it after the history, so it is not repeated here.
 */
export function historyOf(messages: ChatMessage[]): { role: string; content: string }[] {
  return messages
    .filter((m) => m.role !== 'system')
    .slice(-HISTORY_LIMIT)
    .map((m) => ({ role: m.role, content: m.content }))
}

export function toolInputText(input: unknown): string {
  if (typeof input === 'string') return input
  try {
    return JSON.stringify(input) ?? ''
  } catch {
    return String(input)
  }
}

/** Gives a result to the oldest running call of that tool on that server; the others keep waiting. */
export function fileToolResult(
  calls: ToolCallEntry[],
  toolName: string,
  serverId: string,
  result: string,
  isError: boolean,
): ToolCallEntry[] {
  const i = calls.findIndex((c) => c.toolName === toolName && c.serverId === serverId && c.status === 'calling')
  if (i < 0) return calls
  const next = [...calls]
  next[i] = { ...calls[i], status: 'done', result, isError }
  return next
}

/**
 * Marks the running call with that id as refused by the user. Two servers may offer one tool
 * name in a turn: the card's call is found by its id alone, never by the name.
 */
export function rejectToolCall(calls: ToolCallEntry[], callId: string): ToolCallEntry[] {
  const i = callId ? calls.findIndex((c) => c.callId === callId && c.status === 'calling' && !c.rejected) : -1
  if (i < 0) return calls
  const next = [...calls]
  next[i] = { ...calls[i], status: 'done', rejected: true, isError: true, result: 'Rejected' }
  return next
}

/**
 * Which interjections go again as the next message: those the back end still held unread (the
 * last `unread` of the ones it received, since it hands them to the model oldest first and
 * all at once) and those it never received.
 */
export function interjectionsToResend<T extends { delivered: boolean }>(sent: T[], unread: number): T[] {
  const delivered = sent.filter((s) => s.delivered)
  const keep = new Set(delivered.slice(delivered.length - Math.min(unread, delivered.length)))
  return sent.filter((s) => !s.delivered || keep.has(s))
}

/** A title from the first message: its first 50 characters (whole characters, not halves). */
export function titleOf(text: string): string {
  return Array.from(text).slice(0, 50).join('')
}

/**
 * Where a message typed now may go, for the line under the input. With the local engine the
 * classifier still sends some messages (and every image) to `provider`, the one with a key
 * (null: none has one; undefined: not known).
 */
export function privacyLine(engine: string, provider?: string | null): string {
  switch (engine) {
    case 'claude':
      return 'Cloud — messages go to Anthropic through Claude CLI'
    case 'gemini':
      return 'Cloud — messages go to Google through Gemini CLI'
    case 'copilot':
      return 'Cloud — messages go to GitHub through Copilot CLI'
    default:
      if (provider === null) return 'Local — messages stay on this machine; add a cloud key in Settings for images'
      if (provider === undefined) return 'Local first — some messages and all images may go to a cloud provider'
      return `Local first — some messages and all images may go to a cloud provider (${PROVIDER_NAMES[provider] ?? provider})`
  }
}
