// Tool-server secrets in the back end's credential store: storing, removing, and which keys of
// a server hold a value. The page never reads a stored value back.
import { call } from '../frame/commands'
import { idle, load, type Loadable } from '../frame/loadable'
import { createStore } from '../frame/store'

interface ServerCredentialsState {
  /** Per server id: the keys that hold a stored value. */
  stored: Record<string, Loadable<string[]>>
  /** Reads which of `keys` are stored for the server. */
  loadStored: (serverId: string, keys: string[]) => Promise<void>
  /** Stores one value; rejects with the back end's text when the store refuses it. */
  store: (serverId: string, key: string, value: string) => Promise<void>
  /** Which of `keys` hold a value; rejects when the store cannot be asked. */
  check: (serverId: string, keys: string[]) => Promise<string[]>
  /** Removes the server's entries; rejects with the back end's text. */
  remove: (serverId: string, keys: string[]) => Promise<void>
}

// The key list each server's read was asked for, so an answer for an older list is dropped.
const asked = new Map<string, string>()

export const ServerCredentialStore = createStore<ServerCredentialsState>((set, get) => ({
  stored: {},
  loadStored: async (serverId, keys) => {
    const signature = keys.join('\n')
    asked.set(serverId, signature)
    const put = (next: Loadable<string[]>) => set((s) => ({ stored: { ...s.stored, [serverId]: next } }))
    if (keys.length === 0) return put({ status: 'ready', data: [] })
    await load(
      () => get().stored[serverId] ?? idle(),
      put,
      async () => {
        const present = await call('mcp_check_credentials', { serverId, keys })
        return Array.isArray(present) ? present : []
      },
      { isCurrent: () => asked.get(serverId) === signature, failure: 'Could not read the credential store' },
    )
  },
  store: (serverId, key, value) => call('mcp_store_credential', { serverId, key, value }).then(() => {}),
  check: async (serverId, keys) => {
    const present = await call('mcp_check_credentials', { serverId, keys })
    return Array.isArray(present) ? present : []
  },
  remove: (serverId, keys) => call('mcp_delete_server_credentials', { serverId, keys }).then(() => {}),
}))
