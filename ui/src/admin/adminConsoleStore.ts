// The administration console's reads: the back end's admin cache first, a fresh admin sync or a
// direct call of the admin service when the cache holds nothing. It keeps no data of its own.
import { errorText } from '../frame/bridge'
import { call } from '../frame/commands'
import { createStore } from '../frame/store'

export interface AdminTool {
  name: string
  description?: string
  category?: string
  risk_level?: string
  requires_approval?: boolean
  parameters?: { properties?: Record<string, { description?: string } | null> }
}

export interface AdminMemory {
  id: string
  content?: string
  category?: string
  relevance_score?: number
  access_count?: number
}

export interface AdminConversation {
  id: string
  title?: string
  model?: string
  message_count?: number
  summary?: string
  updated_at?: string
  created_at?: string
}

export interface AdminMessage {
  role?: string
  content?: string
  timestamp?: string
}

/** Null, absent, or an object (a list included) without own keys. */
export function isEmptyValue(value: unknown): boolean {
  if (value === null || value === undefined) return true
  return typeof value === 'object' && Object.keys(value as object).length === 0
}

/** The value when it is a list, else the first listed key that holds a list, else an empty list. */
export function pickList<T = unknown>(value: unknown, ...keys: string[]): T[] {
  if (value === null || value === undefined) return []
  if (Array.isArray(value)) return value as T[]
  if (typeof value === 'object') {
    for (const k of keys) {
      const v = (value as Record<string, unknown>)[k]
      if (Array.isArray(v)) return v as T[]
    }
  }
  return []
}

export interface AdminConsoleState {
  getIntelligence: (tool: string) => Promise<unknown>
  refreshIntelligence: (tool: string) => Promise<unknown>
  getTools: () => Promise<AdminTool[]>
  executeTool: (name: string, params: Record<string, unknown>) => Promise<unknown>
  getMemories: () => Promise<AdminMemory[]>
  searchMemories: (query: string) => Promise<AdminMemory[]>
  addMemory: (content: string, category: string) => Promise<void>
  deleteMemory: (id: string) => Promise<void>
  getConversations: () => Promise<AdminConversation[]>
  getConversationMessages: (id: string) => Promise<{ messages: AdminMessage[] } | null>
  deleteConversation: (id: string) => Promise<void>
  checkService: (url: string) => Promise<boolean>
  getSystemPanel: (tool: string) => Promise<unknown>
}

/** The cached list under `key`; an empty cache runs one admin sync and reads again. */
async function cachedList<T>(key: string, listKey: string): Promise<T[]> {
  const cached = await call('admin_get_cached', { cacheKey: key })
  if (!isEmptyValue(cached)) return pickList<T>(cached, listKey)
  try {
    // A sync that failed part-way (one report of thirty, say) may still have filled this key.
    await call('admin_sync_now').catch(() => {})
    return pickList<T>(await call('admin_get_cached', { cacheKey: key }), listKey)
  } catch {
    return []
  }
}

export const AdminConsoleStore = createStore<AdminConsoleState>(() => ({
  getIntelligence: async (tool) => {
    const cached = await call('admin_get_cached', { cacheKey: 'intel:' + tool })
    if (isEmptyValue(cached)) return call('admin_refresh_intelligence', { toolKey: tool })
    return cached
  },
  refreshIntelligence: (tool) => call('admin_refresh_intelligence', { toolKey: tool }),
  getTools: () => cachedList<AdminTool>('tools:registry', 'tools'),
  executeTool: (name, params) => call('admin_execute_tool', { name, params }),
  getMemories: () => cachedList<AdminMemory>('memory:all', 'memories'),
  searchMemories: async (query) => pickList<AdminMemory>(await call('admin_search_memories', { query }), 'results'),
  addMemory: async (content, category) => {
    await call('admin_add_memory', { content, category })
  },
  deleteMemory: async (id) => {
    await call('admin_delete_memory', { id })
  },
  getConversations: () => cachedList<AdminConversation>('conversations:list', 'conversations'),
  getConversationMessages: async (id) => {
    const cached = await call('admin_get_cached', { cacheKey: 'conversations:detail:' + id })
    if (isEmptyValue(cached)) return null
    return { messages: pickList<AdminMessage>(cached, 'messages') }
  },
  deleteConversation: async (id) => {
    await call('admin_delete_conversation', { id })
  },
  checkService: async (url) => (await call('admin_check_service', { url })) === true,
  getSystemPanel: async (tool) => {
    try {
      const cached = await call('admin_get_cached', { cacheKey: 'system:' + tool })
      if (!isEmptyValue(cached)) return cached
      return await call('admin_execute_tool', { name: tool, params: {} })
    } catch {
      return { error: 'Failed to load' }
    }
  },
}))

/** An error as the pages show it: an object whose `error` is the text. */
export const errorValue = (e: unknown) => ({ error: errorText(e) })
