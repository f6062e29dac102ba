// Editing a tool server that is not built in: what the edit form starts from, what a save
// changes in the record and in the credential store, and whether the server must start again.
// A local server's command and arguments, a remote one's address and (Streamable HTTP) its
// headers; a header's value goes to the credential store, as when the server was added.
import { errorText } from '../frame/bridge'
import { ToastStore } from '../frame/toasts'
import type { McpServer } from '../config/settingsDocument'
import { SettingsStore } from '../config/settingsStore'
import { splitArgs } from './catalogue'
import { ServerCredentialStore } from './credentialStore'
import { ServerStatusStore } from './serverStatusStore'

/** A header row: one the record has (`kept`, its name fixed, an empty value keeps its value) or a new one. */
export interface HeaderRow {
  key: string
  value: string
  kept: boolean
}

export interface EditDraft {
  name: string
  description: string
  command: string
  args: string
  url: string
  headers: HeaderRow[]
}

export interface EditPlan {
  fields: Partial<McpServer>
  /** Values typed for the credential store, by key. */
  secrets: { key: string; value: string }[]
  /** Stored keys of the headers taken away. */
  dropped: string[]
  /** What the server runs with changed: a running one must start again. */
  restart: boolean
}

/** A record saved without a transport is a local one, as the back end reads it. */
export const transportOf = (server: McpServer): McpServer['transport'] => server.transport ?? 'stdio'

export function draftOf(server: McpServer): EditDraft {
  return {
    name: server.name ?? '',
    description: server.description ?? '',
    command: server.command ?? '',
    args: (server.args ?? []).join(' '),
    url: server.url ?? '',
    headers: transportOf(server) === 'http' ? Object.keys(server.headers ?? {}).map((key) => ({ key, value: '', kept: true })) : [],
  }
}

const sameList = (a: readonly string[] = [], b: readonly string[] = []) => a.length === b.length && a.every((x, i) => x === b[i])

export function planEdit(server: McpServer, draft: EditDraft): EditPlan {
  const fields: Partial<McpServer> = { name: draft.name.trim(), description: draft.description.trim() }
  const secrets: EditPlan['secrets'] = []
  const dropped: string[] = []
  if (transportOf(server) === 'stdio') {
    fields.command = draft.command.trim()
    fields.args = splitArgs(draft.args)
  } else {
    fields.url = draft.url.trim()
  }
  if (transportOf(server) === 'http') {
    const before = server.headers ?? {}
    const secure = new Set(server.secureKeys ?? [])
    const headers: Record<string, string> = {}
    for (const row of draft.headers) {
      const key = row.key.trim()
      if (key === '') continue
      if (row.value !== '') {
        // A value typed is kept only in the credential store, as when the server was added.
        headers[key] = ''
        secure.add(key)
        secrets.push({ key, value: row.value })
      } else if (row.kept) {
        headers[key] = before[key] ?? ''
      } else {
        headers[key] = ''
        secure.add(key)
      }
    }
    for (const key of Object.keys(before))
      if (!(key in headers) && secure.delete(key)) dropped.push(key)
    fields.headers = headers
    fields.secureKeys = [...secure]
  }
  const restart =
    secrets.length > 0 ||
    dropped.length > 0 ||
    (fields.command !== undefined && fields.command !== (server.command ?? '')) ||
    (fields.args !== undefined && !sameList(fields.args, server.args)) ||
    (fields.url !== undefined && fields.url !== (server.url ?? '')) ||
    (fields.headers !== undefined && JSON.stringify(fields.headers) !== JSON.stringify(server.headers ?? {})) ||
    (fields.secureKeys !== undefined && !sameList(fields.secureKeys, server.secureKeys))
  return { fields, secrets, dropped, restart }
}

const failed = (message: string) => ToastStore.getState().addToast({ message, type: 'error' })

/**
 * Starts a switched-on server again after a change of its settings or credentials; every other
 * server stays as it is (a synchronisation would also start those that ended on their own).
 */
export async function restartEdited(server: McpServer) {
  if (!SettingsStore.getState().mcpServers.find((s) => s.id === server.id)?.enabled) return
  const failure = await ServerStatusStore.getState().restart(server.id)
  if (failure) failed(`Saved ${server.name}, but it did not start again: ${failure}`)
}

/**
 * Saves an edit, whole or not at all where the record depends on it. A header that becomes
 * secret needs its value stored before the record says it is kept in the credential store: those
 * values go first (a refused one leaves the record as it was, and the ones stored are taken out
 * again), then the record (a refused save takes them out too). New values of headers that were
 * secret already follow the record: a refused record leaves the old values in force, and a
 * refused value leaves the old one, which the saved record still names. Then the removal of the
 * headers taken away, then a start of this server alone when what it runs with changed. Answers,
 * before that start ends, whether the record was saved.
 */
export async function saveServerEdit(server: McpServer, draft: EditDraft): Promise<boolean> {
  const plan = planEdit(server, draft)
  const name = plan.fields.name || server.name
  const credentials = ServerCredentialStore.getState()
  const wasSecret = new Set(server.secureKeys ?? [])
  const fresh = plan.secrets.filter((s) => !wasSecret.has(s.key))
  const rotated = plan.secrets.filter((s) => wasSecret.has(s.key))
  const stored: string[] = []
  const undo = async () => {
    if (stored.length) await credentials.remove(server.id, stored).catch(() => {})
  }
  for (const { key, value } of fresh) {
    try {
      await credentials.store(server.id, key, value)
      stored.push(key)
    } catch (e) {
      await undo()
      failed(`${name} was not saved: its credentials could not be stored (${key}: ${errorText(e)})`)
      return false
    }
  }
  if (!(await SettingsStore.getState().updateMcpServer(server.id, plan.fields))) {
    await undo()
    return false
  }
  const refused: string[] = []
  for (const { key, value } of rotated) {
    try {
      await credentials.store(server.id, key, value)
    } catch (e) {
      refused.push(`${key}: ${errorText(e)}`)
    }
  }
  if (refused.length) failed(`Saved ${name}, but its new credentials were not saved; the old ones stay in use (${refused.join('; ')})`)
  if (plan.dropped.length)
    await credentials
      .remove(server.id, plan.dropped)
      .catch((e) => failed(`Saved ${name}, but the credentials of the headers removed could not be deleted: ${errorText(e)}`))
  // The form closes now; the card reads "Starting…" until the start has been answered.
  if (plan.restart) void restartEdited({ ...server, name })
  return true
}
