// What an approval card says about a waiting tool call: its category, its target (the path,
// command, address or recipient it acts on) and the first lines of what it would write.

export type ToolCategory = 'delete' | 'command' | 'file' | 'creative' | 'data' | 'communication' | 'system' | 'other'

// Built-in tools that write into the program's own folders (skill packs, workspaces).
const BUILTIN_FILE_WRITES = ['orlo_create_skill_pack', 'orlo_add_skill_context', 'orlo_add_skill_procedure', 'orlo_add_skill_command']

export function toolCategory(name: string): ToolCategory {
  if (BUILTIN_FILE_WRITES.includes(name)) return 'file'
  // What changes the machine comes first, so a deletion never reads as a harmless "Data" action.
  if (['delete', 'remove', 'trash', 'unlink'].some((w) => name.includes(w))) return 'delete'
  if (['run_command', 'execute', 'shell', 'terminal', 'exec_'].some((w) => name.includes(w))) return 'command'
  if (['write_file', 'write', 'save_file', 'create_file', 'edit_file', 'move_file', 'create_directory', 'create_workspace'].some((w) => name.includes(w)))
    return 'file'
  if (['ps_', 'ai_', 'id_', 'adobe_'].some((p) => name.startsWith(p))) return 'creative'
  if (['lead', 'client', 'metric', 'report', 'insight'].some((w) => name.includes(w))) return 'data'
  if (['email', 'slack', 'message', 'notification'].some((w) => name.includes(w))) return 'communication'
  if (name.startsWith('open_') || name.startsWith('create_doc') || ['window', 'keystroke', 'clipboard'].some((w) => name.includes(w)))
    return 'system'
  return 'other'
}

type Fields = Record<string, unknown>

const text = (v: unknown): string => {
  if (v === undefined || v === null) return ''
  if (typeof v === 'string') return v
  try {
    return JSON.stringify(v)
  } catch {
    return String(v)
  }
}
const joined = (...parts: [string, unknown][]): string =>
  parts
    .map(([lead, v]) => [lead, text(v)] as const)
    .filter(([, v]) => v !== '')
    .map(([lead, v]) => `${lead}${v}`)
    .join('')
    .trim()

// The built-in tools, by the arguments they act on.
const BUILTIN_TARGETS: Record<string, (f: Fields) => string> = {
  orlo_write_file: (f) => text(f.path),
  orlo_read_file: (f) => text(f.path),
  orlo_list_directory: (f) => text(f.path),
  orlo_run_command: (f) => joined(['', f.command], [' (in ', f.cwd]) + (text(f.cwd) ? ')' : ''),
  orlo_create_workspace: (f) => joined(['', f.name], [' at ', f.path]),
  orlo_create_skill_pack: (f) => text(f.name),
  orlo_add_skill_context: (f) => joined(['', f.filename], [' in pack ', f.pack_id]),
  orlo_add_skill_procedure: (f) => {
    const p = (typeof f.procedure === 'object' && f.procedure !== null ? f.procedure : {}) as Fields
    return joined(['', p.name ?? p.id], [' in pack ', f.pack_id])
  },
  orlo_add_skill_command: (f) => joined(['', text(f.trigger) && `"${text(f.trigger)}"`], [' → ', f.procedure_id], [' in pack ', f.pack_id]),
  orlo_load_skill_pack: (f) => text(f.pack_id),
  orlo_create_plan: (f) => text(f.title),
  orlo_update_plan_step: (f) => joined(['', f.step_id], [' → ', f.status]),
  orlo_get_plan: () => '',
  orlo_background_task: (f) => text(f.title),
  orlo_update_task_progress: (f) => joined(['', f.progress], ['% ', f.label]),
}

// For tool servers: the first argument that names what the call acts on.
const TARGET_KEYS = [
  'path', 'file', 'filename', 'filepath', 'source', 'destination', 'command', 'cmd', 'url', 'uri', 'to', 'recipient',
  'recipients', 'email', 'channel', 'name', 'app', 'document', 'title', 'query', 'text',
]

/** The target of a call: what it writes, runs, opens or sends to; empty when it names none. */
export function toolTarget(name: string, input: unknown): string {
  if (typeof input !== 'object' || input === null || Array.isArray(input)) return ''
  const fields = input as Fields
  const builtin = BUILTIN_TARGETS[name]
  if (builtin) return builtin(fields)
  for (const key of TARGET_KEYS) {
    const v = text(fields[key])
    if (v !== '') return v
  }
  return ''
}

/** One line for the card: the tool name in words and, when it has one, its target. */
export function describeToolCall(name: string, input: unknown): string {
  const label = name.replaceAll('_', ' ')
  const target = toolTarget(name, input)
  return target ? `${label}: ${target}` : label
}

export const PREVIEW_LINES = 3

/** The first lines of the text a call would write (its `content` or `text`), with "…" when cut. */
export function contentPreview(input: unknown): string {
  if (typeof input !== 'object' || input === null || Array.isArray(input)) return ''
  const fields = input as Fields
  const body = typeof fields.content === 'string' ? fields.content : typeof fields.text === 'string' ? fields.text : ''
  if (body === '') return ''
  const lines = body.split('\n')
  const shown = lines.slice(0, PREVIEW_LINES).map((l) => (Array.from(l).length > 120 ? Array.from(l).slice(0, 120).join('') + '…' : l))
  return shown.join('\n') + (lines.length > PREVIEW_LINES ? '\n…' : '')
}

/** The whole arguments as the card shows them on demand. */
export function argumentsText(input: unknown): string {
  if (typeof input === 'string') return input
  try {
    return JSON.stringify(input, null, 2) ?? ''
  } catch {
    return String(input)
  }
}
