// The administration console's data: the back end's admin cache, and the lists of the tools,
// memory and conversations pages read again from the admin service on each visit (the cache
// shows meanwhile, and stays beside the failure when the service cannot be read). It holds what
// the console's pages show (reports, tools, memories, conversations) as reads that load, are
// ready or failed.
import { errorText } from '../frame/bridge'
import { call, type AdminList } from '../frame/commands'
import { idle, load, type Loadable } from '../frame/loadable'
import { createStore } from '../frame/store'
import { ToastStore } from '../frame/toasts'

export type { AdminConversation, AdminMemory, AdminMessage, AdminTool } from '../frame/adminRecords'
import type { AdminConversation, AdminMemory, AdminMessage, AdminTool } from '../frame/adminRecords'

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
  /** Analytics reports by report tool name; a ready `null` is an empty answer (no report). */
  reports: Record<string, Loadable<unknown>>
  /** Local time of the last refresh that worked. */
  refreshedAt: string | null
  tools: Loadable<AdminTool[]>
  /** The memory list as shown: the chosen category's, or the search results while searching. */
  memories: Loadable<AdminMemory[]>
  memoryCategory: string | null
  memorySearching: boolean
  conversations: Loadable<AdminConversation[]>
  /** Messages of the open conversation, by id. */
  messages: Record<string, Loadable<AdminMessage[]>>
  /** The status page's system panels, by tool name. */
  panels: Record<string, Loadable<unknown>>

  /** Reads a tab's report once: later calls keep what the first one found. */
  loadReport: (tool: string) => Promise<void>
  /** Reads a tab's report fresh from the service; a failure keeps the last good report beside its error. */
  refreshReport: (tool: string) => Promise<void>
  /** Reads the tool registry from the service (each visit, Refresh, Try again). */
  loadTools: () => Promise<void>
  /** The memories of the chosen category from the cache; `fresh`: read from the service first. */
  loadMemories: (fresh?: boolean) => Promise<void>
  searchMemories: (query: string) => Promise<void>
  chooseMemoryCategory: (category: string | null) => void
  /** Answers whether the memory was added; a failure has been shown. */
  addMemory: (content: string, category: string) => Promise<boolean>
  /** Answers whether the memory was deleted; a failure has been shown. */
  deleteMemory: (id: string) => Promise<boolean>
  /** Reads the conversations from the service (each visit, Refresh, Try again). */
  loadConversations: () => Promise<void>
  loadMessages: (id: string) => Promise<void>
  /** Answers whether the conversation was deleted; a failure has been shown. */
  deleteConversation: (id: string) => Promise<boolean>
  /** Reads one system panel afresh; a failure is shown in the panel with its retry. */
  loadPanel: (tool: string) => Promise<void>
  /** Forgets what one page read: each visit reads again. */
  forget: (page: 'analytics' | 'tools' | 'memory' | 'conversations' | 'status') => void

  getIntelligence: (tool: string) => Promise<unknown>
  refreshIntelligence: (tool: string) => Promise<unknown>
  getTools: () => Promise<AdminTool[]>
  executeTool: (name: string, params: Record<string, unknown>) => Promise<unknown>
  getMemories: () => Promise<AdminMemory[]>
  getConversations: () => Promise<AdminConversation[]>
  getConversationMessages: (id: string) => Promise<{ messages: AdminMessage[] } | null>
  checkService: (url: string) => Promise<boolean>
  getSystemPanel: (tool: string) => Promise<unknown>
}

/** The cached list under `key` (an empty one included), or undefined when the cache has no entry. */
async function cachedList<T>(key: string, listKey: string): Promise<T[] | undefined> {
  const cached = await call('admin_get_cached', { cacheKey: key })
  return cached === null || cached === undefined ? undefined : pickList<T>(cached, listKey)
}

/**
 * The list read from the admin service now (the back end stores it under `key`). A service
 * that refused or could not be reached is the read's failure, never the cached list as if it
 * were current.
 */
async function freshList<T>(list: AdminList, key: string, listKey: string): Promise<T[]> {
  await call('admin_sync_now', { list })
  return pickList<T>(await call('admin_get_cached', { cacheKey: key }), listKey)
}

/**
 * One visit's read of a page's list: with nothing held yet, what the cache holds shows at once
 * (as loading); then the service's answer replaces it, and a failed read keeps the list held
 * beside its failure.
 */
async function readAgain<T>(
  current: () => Loadable<T[]>,
  put: (next: Loadable<T[]>) => void,
  cached: () => Promise<T[] | undefined>,
  fresh: () => Promise<T[]>,
  opts: { isCurrent?: () => boolean; failure: string },
): Promise<void> {
  const isCurrent = opts.isCurrent ?? (() => true)
  if (current().data === undefined) {
    // A cache that cannot be read shows nothing here; the service's read says what failed.
    const held = await cached().catch(() => undefined)
    if (held !== undefined && isCurrent() && current().data === undefined) put({ status: 'loading', data: held })
  }
  await load(current, put, fresh, opts)
}

/** The list read without the item of that id, in whatever state the read is. */
function withoutItem<T extends { id: string }>(l: Loadable<T[]>, id: string): Loadable<T[]> {
  return l.data ? ({ ...l, data: l.data.filter((x) => x.id !== id) } as Loadable<T[]>) : l
}

const toastError = (message: string) => ToastStore.getState().addToast({ message, type: 'error' })

/** A report worth showing: an object with at least one member. */
const isReport = (v: unknown) => v !== null && typeof v === 'object' && Object.keys(v).length > 0

const INITIAL: Pick<
  AdminConsoleState,
  'reports' | 'refreshedAt' | 'tools' | 'memories' | 'memoryCategory' | 'memorySearching' | 'conversations' | 'messages' | 'panels'
> = {
  reports: {},
  refreshedAt: null,
  tools: idle<AdminTool[]>(),
  memories: idle<AdminMemory[]>(),
  memoryCategory: null,
  memorySearching: false,
  conversations: idle<AdminConversation[]>(),
  messages: {},
  panels: {},
}

const TOOLS_KEY = 'tools:registry'
const MEMORY_KEY = 'memory:all'
const CONVERSATIONS_KEY = 'conversations:list'

// Reads overtaken by a later one of their kind change nothing.
let memoryTicket = 0
let conversationsTicket = 0
const panelTickets: Record<string, number> = {}

export const AdminConsoleStore = createStore<AdminConsoleState>((set, get) => {
  const putReport = (tool: string) => (next: Loadable<unknown>) => set((s) => ({ reports: { ...s.reports, [tool]: next } }))
  const report = (tool: string) => () => get().reports[tool] ?? idle<unknown>()
  const putMessages = (id: string) => (next: Loadable<AdminMessage[]>) => set((s) => ({ messages: { ...s.messages, [id]: next } }))
  const putPanel = (tool: string) => (next: Loadable<unknown>) => set((s) => ({ panels: { ...s.panels, [tool]: next } }))

  return {
    ...INITIAL,

    loadReport: async (tool) => {
      if (get().reports[tool]) return
      // An empty answer stays "no report" (ready null), so the tab offers to load it.
      await load(report(tool), putReport(tool), async () => {
        const answer = await get().getIntelligence(tool)
        return isReport(answer) ? answer : null
      })
    },
    refreshReport: async (tool) => {
      const ok = await load(report(tool), putReport(tool), () => get().refreshIntelligence(tool), {
        failure: 'Could not refresh this report',
      })
      if (ok) set({ refreshedAt: new Date().toLocaleTimeString() })
    },

    loadTools: async () => {
      await readAgain(
        () => get().tools,
        (tools) => set({ tools }),
        () => cachedList<AdminTool>(TOOLS_KEY, 'tools'),
        () => get().getTools(),
        { failure: 'Could not read the tool registry' },
      )
    },

    loadMemories: async (fresh = false) => {
      const ticket = ++memoryTicket
      const category = get().memoryCategory
      const narrow = (all: AdminMemory[]) => (category === null ? all : all.filter((m) => m.category === category))
      set({ memorySearching: false })
      const current = () => get().memories
      const put = (memories: Loadable<AdminMemory[]>) => set({ memories })
      const opts = { isCurrent: () => ticket === memoryTicket, failure: 'Could not read the memories' }
      if (fresh) {
        await readAgain(current, put, async () => {
          const held = await cachedList<AdminMemory>(MEMORY_KEY, 'memories')
          return held && narrow(held)
        }, async () => narrow(await get().getMemories()), opts)
        return
      }
      // Another category, a cleared search, an added memory: the cache, read from the service
      // only while it holds nothing.
      await load(current, put, async () => narrow((await cachedList<AdminMemory>(MEMORY_KEY, 'memories')) ?? (await get().getMemories())), opts)
    },
    searchMemories: async (query) => {
      const q = query.trim()
      if (q === '') return get().loadMemories()
      const ticket = ++memoryTicket
      set({ memorySearching: true })
      await load(
        () => get().memories,
        (memories) => set({ memories }),
        async () => pickList<AdminMemory>(await call('admin_search_memories', { query: q }), 'results'),
        { isCurrent: () => ticket === memoryTicket, failure: 'Search failed' },
      )
    },
    chooseMemoryCategory: (category) => {
      set((s) => ({ memoryCategory: category === s.memoryCategory ? null : category, memorySearching: false }))
      void get().loadMemories()
    },
    addMemory: async (content, category) => {
      try {
        await call('admin_add_memory', { content, category })
      } catch (e) {
        toastError(`Could not add the memory: ${errorText(e)}`)
        return false
      }
      void get().loadMemories()
      return true
    },
    deleteMemory: async (id) => {
      try {
        await call('admin_delete_memory', { id })
      } catch (e) {
        toastError(`Could not delete the memory: ${errorText(e)}`)
        return false
      }
      set((s) => ({ memories: withoutItem(s.memories, id) }))
      return true
    },

    loadConversations: async () => {
      const ticket = ++conversationsTicket
      await readAgain(
        () => get().conversations,
        (conversations) => set({ conversations }),
        () => cachedList<AdminConversation>(CONVERSATIONS_KEY, 'conversations'),
        () => get().getConversations(),
        { isCurrent: () => ticket === conversationsTicket, failure: 'Could not read the conversations' },
      )
    },
    loadMessages: async (id) => {
      await load(
        () => get().messages[id] ?? idle<AdminMessage[]>(),
        putMessages(id),
        async () => (await get().getConversationMessages(id))?.messages ?? [],
        { failure: 'Could not read the messages' },
      )
    },
    deleteConversation: async (id) => {
      try {
        await call('admin_delete_conversation', { id })
      } catch (e) {
        toastError(`Could not delete the conversation: ${errorText(e)}`)
        return false
      }
      set((s) => {
        const messages = { ...s.messages }
        delete messages[id]
        return { messages, conversations: withoutItem(s.conversations, id) }
      })
      return true
    },

    loadPanel: async (tool) => {
      const ticket = (panelTickets[tool] = (panelTickets[tool] ?? 0) + 1)
      // A new round shows the spinner, not the answer it replaces.
      set((s) => ({ panels: { ...s.panels, [tool]: { status: 'loading' } } }))
      await load(() => get().panels[tool] ?? idle<unknown>(), putPanel(tool), () => get().getSystemPanel(tool), {
        isCurrent: () => ticket === panelTickets[tool],
        failure: 'Could not read this panel',
      })
    },

    forget: (page) => {
      if (page === 'analytics') set({ reports: {}, refreshedAt: null })
      if (page === 'tools') set({ tools: INITIAL.tools })
      if (page === 'memory') {
        ++memoryTicket
        set({ memories: INITIAL.memories, memoryCategory: null, memorySearching: false })
      }
      if (page === 'status') {
        for (const tool of Object.keys(panelTickets)) panelTickets[tool] += 1
        set({ panels: {} })
      }
      if (page === 'conversations') {
        ++conversationsTicket
        set({ conversations: INITIAL.conversations, messages: {} })
      }
    },

    getIntelligence: async (tool) => {
      const cached = await call('admin_get_cached', { cacheKey: 'intel:' + tool })
      if (isEmptyValue(cached)) return call('admin_refresh_intelligence', { toolKey: tool })
      return cached
    },
    refreshIntelligence: (tool) => call('admin_refresh_intelligence', { toolKey: tool }),
    getTools: () => freshList<AdminTool>('tools', TOOLS_KEY, 'tools'),
    executeTool: (name, params) => call('admin_execute_tool', { name, params }),
    getMemories: () => freshList<AdminMemory>('memory', MEMORY_KEY, 'memories'),
    getConversations: () => freshList<AdminConversation>('conversations', CONVERSATIONS_KEY, 'conversations'),
    getConversationMessages: async (id) => {
      const cached = await call('admin_get_cached', { cacheKey: 'conversations:detail:' + id })
      if (isEmptyValue(cached)) return null
      return { messages: pickList<AdminMessage>(cached, 'messages') }
    },
    checkService: async (url) => (await call('admin_check_service', { url })) === true,
    getSystemPanel: async (tool) => {
      const cached = await call('admin_get_cached', { cacheKey: 'system:' + tool })
      if (!isEmptyValue(cached)) return cached
      return call('admin_execute_tool', { name: tool, params: {} })
    },
  }
})

/** An error as the pages show it: an object whose `error` is the text. */
export const errorValue = (e: unknown) => ({ error: errorText(e) })
