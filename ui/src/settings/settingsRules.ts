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

export const BLOCKED_COMMANDS = [
  'bash', 'sh', 'zsh', 'fish', 'csh', 'ksh', 'dash', 'rm', 'rmdir', 'del', 'curl', 'wget', 'python', 'python3',
  'ruby', 'perl', 'sudo', 'su', 'chmod', 'chown', 'dd', 'mkfs', 'nc', 'ncat', 'netcat', 'socat', 'eval', 'exec',
]

// Programs that run the command after their own options, with the options that take the next
// word as their value and the words read after the options before the command (timeout's duration).
const WRAPPERS: Record<string, { valued: string[]; operands: number }> = {
  env: { valued: ['-u', '--unset', '-C', '--chdir', '-S', '--split-string'], operands: 0 },
  timeout: { valued: ['-s', '--signal', '-k', '--kill-after'], operands: 1 },
  nice: { valued: ['-n', '--adjustment'], operands: 0 },
  nohup: { valued: [], operands: 0 },
  setsid: { valued: [], operands: 0 },
  stdbuf: { valued: ['-i', '--input', '-o', '--output', '-e', '--error'], operands: 0 },
}

const programName = (word: string) => word.split('/').pop()!.toLowerCase()

/** The program a wrapper (`words[0]`) runs, with its arguments; empty when it runs none. */
function wrapped(words: string[]): string[] {
  const name = programName(words[0])
  const w = WRAPPERS[name]
  let operands = w.operands
  let i = 1
  while (i < words.length) {
    const a = words[i]
    if (a === '--') { i++; break }
    if (name === 'env' && a === '-') { i++; continue }
    if (a.length > 1 && a.startsWith('-')) {
      const option = a.includes('=') ? a.slice(0, a.indexOf('=')) : a
      const takesNext = option === a && w.valued.includes(option)
      let value: string
      if (takesNext && i + 1 < words.length) { value = words[i + 1]; i += 2 }
      else { value = option !== a ? a.slice(option.length + 1) : a.slice(2); i++ }
      // env -S "python3 -c …" holds the command and its arguments in one word
      if (name === 'env' && (option === '-S' || option === '--split-string' || a.startsWith('-S')))
        return wrapped([words[0], ...value.split(/[ \t]+/).filter(Boolean), ...words.slice(i)])
      continue
    }
    if (name === 'env' && a.includes('=')) { i++; continue }
    if (operands > 0) { operands--; i++; continue }
    break
  }
  return words.slice(i + operands)
}

/** The command and every program the usual wrappers it starts would run ("timeout 12 python3 …"). */
export function programsRun(command: string, args: string[]): string[] {
  const out: string[] = []
  let words = [command, ...args]
  for (let depth = 0; depth < 16 && words.length > 0; depth++) {
    out.push(programName(words[0]))
    if (!(programName(words[0]) in WRAPPERS)) break
    words = wrapped(words)
  }
  return out
}

export interface CustomServerForm {
  name: string
  command: string
  args: string
  description: string
}

export type CustomServerCheck = { ok: true; server: McpServer } | { ok: false; error: string | null }

/** The checks of "Add Server"; `error` null means nothing happens (a blank required field). */
export function checkCustomServer(form: CustomServerForm, now = Date.now()): CustomServerCheck {
  const name = form.name.trim()
  const command = form.command.trim()
  if (!name || !command) return { ok: false, error: null }
  const args = form.args.split(' ').filter(Boolean)
  // A blocked program behind a wrapper is refused as one named directly.
  const program = programsRun(command, args).find((p) => BLOCKED_COMMANDS.includes(p))
  if (program !== undefined)
    return { ok: false, error: `Command "${program}" is blocked for security. Use npm/npx/node/deno/bun.` }
  if (args.some((a) => a.includes('$(') || a.includes('`') || (a.includes('|') && a.includes('sh'))))
    return { ok: false, error: 'Arguments contain shell injection patterns — blocked for security.' }
  return {
    ok: true,
    server: {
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
    },
  }
}

/** Bytes as gigabytes to one decimal, in brackets. */
export function modelSize(bytes: number): string {
  return `(${(bytes / 1_000_000_000).toFixed(1)} GB)`
}

export function initials(first: string, last: string): string {
  return ((first?.[0] ?? '') + (last?.[0] ?? '')).toUpperCase()
}
