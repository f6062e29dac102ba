// The Code page's state (workspaces, the active one's git lists and rule files, the open rule
// file) and the documents store (detected applications and document exports).
import { errorText } from '../frame/bridge'
import { call } from '../frame/commands'
import { isoTimestamp, prefixedTimeId } from '../frame/ids'
import { idle, load, ready, type Loadable } from '../frame/loadable'
import { createStore } from '../frame/store'
import { ToastStore, type ToastType } from '../frame/toasts'
import { lastPathPart } from './codeRules'
import type { DetectedApp, GitCommit, GitDiff, GitFileStatus, WorkspaceInfo } from '../frame/codeRecords'

export interface WorkspaceRule {
  id: string
  label: string
  content: string
  enabled: boolean
}

/** A stored workspace record. */
export interface StoredWorkspace {
  id: string
  name: string
  path: string
  site?: string
  rules: WorkspaceRule[]
  lastOpened: string
}

export interface ScanFacts {
  isGit: boolean
  branch: string
  remoteUrl: string
  hasChanges: boolean
  fileCount: number
  configFileCount: number
}

/** A workspace with the scan of its folder; a folder that is gone or cannot be listed fails it. */
export type Workspace = StoredWorkspace & { scan: Loadable<ScanFacts> }

export interface ConfigFile {
  name: string
  relativePath: string
  fileType: string
  description: string
  exists: boolean
}

export interface WorkspaceStoreState {
  workspaces: Workspace[]
  activeWorkspaceId: string | null
  /** The active project's git history, changed files and branches, read with the view. */
  commits: Loadable<GitCommit[]>
  /** The selected commit's changes; a read for a commit no longer selected is dropped. */
  diffFiles: Loadable<GitDiff[]>
  gitFiles: Loadable<GitFileStatus[]>
  branches: Loadable<string[]>
  /** A folder being added is being scanned. */
  adding: boolean
  selectedCommitHash: string | null
  /** The project's rule files; a scan that failed (the folder is gone) says so. */
  configFiles: Loadable<ConfigFile[]>
  activeConfigFile: string | null
  configFileContent: string
  configFileDirty: boolean

  loadAll: () => Promise<void>
  persistAll: () => Promise<void>
  addWorkspace: (path: string, name?: string) => Promise<void>
  removeWorkspace: (id: string) => Promise<void>
  setActiveWorkspace: (id: string) => void
  refreshWorkspace: (id: string) => Promise<void>
  fetchCommits: (path: string, count?: number) => Promise<void>
  fetchDiff: (path: string, hash?: string | null) => Promise<void>
  fetchStatus: (path: string) => Promise<void>
  fetchBranches: (path: string) => Promise<void>
  scanConfigFiles: (path: string) => Promise<void>
  selectCommit: (hash: string | null) => void
  openConfigFile: (relativePath: string) => Promise<void>
  closeConfigFile: () => void
  setConfigFileContent: (text: string) => void
  saveConfigFile: () => Promise<void>
  createConfigFile: (relativePath: string, content: string) => Promise<void>
  setSiteForWorkspace: (id: string, site?: string | null) => Promise<void>
  addRule: (id: string, label: string, content: string) => Promise<void>
  updateRule: (id: string, ruleId: string, changes: Partial<Omit<WorkspaceRule, 'id'>>) => Promise<void>
  removeRule: (id: string, ruleId: string) => Promise<void>
  toggleRule: (id: string, ruleId: string) => Promise<void>
}

export function factsOf(info: WorkspaceInfo): ScanFacts {
  return {
    isGit: info.is_git,
    branch: info.branch,
    remoteUrl: info.remote_url,
    hasChanges: info.has_changes,
    fileCount: info.file_count,
    configFileCount: info.config_file_count,
  }
}

const SCAN_FAILURE = 'Could not read the project folder'
const scanFolder = async (path: string) => factsOf(await call('scan_workspace', { path }))

/** A fresh scan of a workspace's folder: ready with its facts, or failed with the reason. */
async function scanned(path: string): Promise<Loadable<ScanFacts>> {
  let scan = idle<ScanFacts>()
  await load(() => scan, (next) => (scan = next), () => scanFolder(path), { failure: SCAN_FAILURE })
  return scan
}

const CLEAR_VIEW = {
  commits: idle<GitCommit[]>(),
  diffFiles: idle<GitDiff[]>(),
  gitFiles: idle<GitFileStatus[]>(),
  branches: idle<string[]>(),
  selectedCommitHash: null,
  activeConfigFile: null,
  configFileContent: '',
  configFileDirty: false,
} satisfies Partial<WorkspaceStoreState>

/** A record as stored: the scan facts left out, `site` only when set, keys in stored order. */
export function storedRecord(w: StoredWorkspace): StoredWorkspace {
  const out: StoredWorkspace = { id: w.id, name: w.name, path: w.path } as StoredWorkspace
  if (w.site) out.site = w.site
  out.rules = w.rules ?? []
  out.lastOpened = w.lastOpened
  return out
}

/** The stored document's records, or null when the text holds none (or is not JSON). */
function parseStored(text: string): { workspaces: StoredWorkspace[]; activeWorkspaceId: string | null } | null {
  if (text.trim() === '' || text === '{}') return null
  const doc = JSON.parse(text) as { workspaces?: unknown; activeWorkspaceId?: unknown }
  if (!doc || !Array.isArray(doc.workspaces) || doc.workspaces.length === 0) return null
  const workspaces = (doc.workspaces as StoredWorkspace[]).filter((r) => r && typeof r.id === 'string' && typeof r.path === 'string')
  return { workspaces, activeWorkspaceId: typeof doc.activeWorkspaceId === 'string' ? doc.activeWorkspaceId : null }
}

function toast(message: string, type: ToastType) {
  ToastStore.getState().addToast({ message, type })
}

export const WorkspaceStore = createStore<WorkspaceStoreState>((set, get) => {
  // Bumped whenever the view state is cleared (another workspace became active, or the same one
  // was chosen again): a list reply that was asked for before that belongs to an old view.
  let viewEpoch = 0
  // Ids this page removed: a stored record with such an id is not brought back when merging.
  const removedIds = new Set<string>()

  const clearView = () => {
    viewEpoch++
    set({ ...CLEAR_VIEW })
  }
  /** Reads into the view's slot; an answer for a view no longer shown (or not `stillWanted`) is dropped. */
  const forView = async <T>(
    current: () => Loadable<T>,
    put: (next: Loadable<T>) => void,
    read: () => Promise<T>,
    failure: string,
    stillWanted: () => boolean = () => true,
  ) => {
    const epoch = viewEpoch
    await load(current, put, read, { isCurrent: () => epoch === viewEpoch && stillWanted(), failure: failure || undefined })
  }
  const active = () => {
    const s = get()
    return s.workspaces.find((w) => w.id === s.activeWorkspaceId) ?? null
  }
  const loadLists = (w: Workspace) => {
    const s = get()
    void s.scanConfigFiles(w.path)
    if (w.scan.data?.isGit) {
      void s.fetchCommits(w.path)
      void s.fetchStatus(w.path)
      void s.fetchBranches(w.path)
    }
  }
  const updateEntry = (id: string, change: (w: Workspace) => Workspace) =>
    set((s) => ({ workspaces: s.workspaces.map((w) => (w.id === id ? change(w) : w)) }))
  const reopen = async (relativePath: string, content: string) => {
    set({ activeConfigFile: relativePath, configFileContent: content, configFileDirty: false })
  }

  return {
    workspaces: [],
    activeWorkspaceId: null,
    adding: false,
    configFiles: idle(),
    ...CLEAR_VIEW,

    loadAll: async () => {
      try {
        const epoch = viewEpoch
        const text = await call('load_workspaces')
        const stored = parseStored(text)
        if (!stored) return
        const entries: Workspace[] = []
        for (const record of stored.workspaces) entries.push({ ...record, scan: await scanned(record.path) })
        if (epoch !== viewEpoch) {
          // The user chose, added or removed a workspace while this load ran: keep that choice
          // and any workspace added meanwhile, and take only the refreshed facts.
          const current = get().workspaces
          const byId = new Map(entries.map((e) => [e.id, e]))
          const kept = current.map((w) => (byId.has(w.id) ? { ...w, scan: byId.get(w.id)!.scan } : w))
          const known = new Set(current.map((w) => w.id))
          set({ workspaces: [...kept, ...entries.filter((e) => !known.has(e.id) && !removedIds.has(e.id))] })
          return
        }
        const activeId = stored.activeWorkspaceId
        if (activeId !== get().activeWorkspaceId) {
          clearView()
          set({ configFiles: idle() })
        }
        set({ workspaces: entries, activeWorkspaceId: activeId })
        const current = entries.find((w) => w.id === activeId)
        if (current) loadLists(current)
      } catch {
        // A stored text that does not parse leaves the store as it was.
      }
    },

    persistAll: async () => {
      try {
        // The model's workspace tool appends to the stored document: keep what it added since
        // this page read the list, so the whole-list save below does not drop it.
        // An unreadable list only means nothing was added by the model since the page read it.
        const stored = parseStored(await call('load_workspaces').catch(() => ''))
        if (stored) {
          const known = new Set(get().workspaces.map((w) => w.id))
          const added = stored.workspaces.filter((r) => !known.has(r.id) && !removedIds.has(r.id))
          if (added.length > 0) {
            set((s) => ({ workspaces: [...s.workspaces, ...added.map((r) => ({ ...r, rules: r.rules ?? [], scan: idle<ScanFacts>() }))] }))
            for (const r of added) void get().refreshWorkspace(r.id)
          }
        }
      } catch {
        // An unreadable stored text is overwritten by the list held here.
      }
      const s = get()
      const dataJson = JSON.stringify({ workspaces: s.workspaces.map(storedRecord), activeWorkspaceId: s.activeWorkspaceId })
      await call('save_workspaces', { dataJson }).catch((e) => toast('Failed to save workspaces: ' + errorText(e), 'error'))
    },

    addWorkspace: async (path, name) => {
      set({ adding: true })
      let info: WorkspaceInfo
      try {
        info = await call('scan_workspace', { path })
      } catch (e) {
        set({ adding: false })
        toast('Failed to add workspace: ' + errorText(e), 'error')
        return
      }
      const now = Date.now()
      const entry: Workspace = {
        id: prefixedTimeId('ws', now),
        name: name || lastPathPart(path) || 'Untitled',
        path: info.path,
        rules: [],
        lastOpened: isoTimestamp(now),
        scan: ready(factsOf(info)),
      }
      set((s) => ({ workspaces: [...s.workspaces, entry], activeWorkspaceId: entry.id, adding: false }))
      clearView()
      set({ configFiles: idle() })
      await get().persistAll()
      toast('Added workspace: ' + entry.name, 'success')
      loadLists(entry)
    },

    removeWorkspace: async (id) => {
      removedIds.add(id)
      const wasActive = get().activeWorkspaceId === id
      set((s) => ({ workspaces: s.workspaces.filter((w) => w.id !== id), activeWorkspaceId: wasActive ? null : s.activeWorkspaceId }))
      if (wasActive) {
        clearView()
        set({ configFiles: idle() })
      }
      await get().persistAll()
    },

    setActiveWorkspace: (id) => {
      set({ activeWorkspaceId: id })
      clearView()
      set({ configFiles: idle() })
      const entry = get().workspaces.find((w) => w.id === id)
      if (!entry) return
      updateEntry(id, (w) => ({ ...w, lastOpened: isoTimestamp() }))
      void get().persistAll()
      loadLists(entry)
    },

    refreshWorkspace: async (id) => {
      const entry = get().workspaces.find((w) => w.id === id)
      if (!entry) return
      // A failed rescan keeps the card's earlier facts beside its error.
      const ok = await load(
        () => get().workspaces.find((w) => w.id === id)?.scan ?? idle<ScanFacts>(),
        (scan) => updateEntry(id, (w) => ({ ...w, scan })),
        () => scanFolder(entry.path),
        { failure: SCAN_FAILURE },
      )
      if (ok && get().activeWorkspaceId === id && active()?.scan.data?.isGit) {
        const s = get()
        void s.fetchCommits(entry.path)
        void s.fetchStatus(entry.path)
        void s.fetchBranches(entry.path)
      }
    },

    fetchCommits: (path, count = 30) =>
      forView(
        () => get().commits,
        (commits) => set({ commits }),
        async () => (await call('git_log', { path, count })) ?? [],
        'Could not read the git history',
      ),

    fetchDiff: (path, hash = null) =>
      forView(
        // Another commit's changes are not carried while this one's load.
        () => idle<GitDiff[]>(),
        (diffFiles) => set({ diffFiles }),
        async () => (await call('git_diff', { path, commitHash: hash ?? null })) ?? [],
        // The panel says there is nothing to show; git's own words follow as the reason.
        '',
        () => (hash ?? null) === get().selectedCommitHash,
      ),

    fetchStatus: (path) =>
      forView(
        () => get().gitFiles,
        (gitFiles) => set({ gitFiles }),
        async () => (await call('git_status', { path })) ?? [],
        'Could not read the changed files',
      ),

    fetchBranches: (path) =>
      forView(
        () => get().branches,
        (branches) => set({ branches }),
        async () => (await call('git_branches', { path })) ?? [],
        'Could not read the branches',
      ),

    scanConfigFiles: (path) =>
      forView(
        () => get().configFiles,
        (configFiles) => set({ configFiles }),
        async () =>
          ((await call('scan_config_files', { path })) ?? []).map((f) => ({
            name: f.name,
            relativePath: f.relative_path,
            fileType: f.file_type,
            description: f.description,
            exists: f.exists,
          })),
        // The tab says the folder could not be read; the reason follows as the back end gave it.
        '',
      ),

    selectCommit: (hash) => {
      set({ selectedCommitHash: hash ?? null, diffFiles: idle() })
      const w = active()
      if (hash && w) void get().fetchDiff(w.path, hash)
    },

    openConfigFile: async (relativePath) => {
      const w = active()
      if (!w) return
      const epoch = viewEpoch
      try {
        const text = await call('read_project_file', { workspacePath: w.path, relativePath })
        if (epoch === viewEpoch) await reopen(relativePath, text)
      } catch (e) {
        // An unreadable file opens no editor: an empty text saved back would wipe it.
        if (epoch === viewEpoch) toast(errorText(e), 'error')
      }
    },

    closeConfigFile: () => set({ activeConfigFile: null, configFileContent: '', configFileDirty: false }),

    setConfigFileContent: (text) => set({ configFileContent: text, configFileDirty: true }),

    saveConfigFile: async () => {
      const w = active()
      const { activeConfigFile: relativePath, configFileContent: content } = get()
      if (!w || relativePath === null) return
      try {
        await call('write_project_file', { workspacePath: w.path, relativePath, content })
      } catch (e) {
        toast('Failed to save: ' + errorText(e), 'error')
        return
      }
      // Typing during the write keeps the newer text dirty.
      if (get().activeConfigFile === relativePath && get().configFileContent === content) set({ configFileDirty: false })
      toast('Saved ' + relativePath, 'success')
      void get().scanConfigFiles(w.path)
      void get().refreshWorkspace(w.id)
    },

    createConfigFile: async (relativePath, content) => {
      const w = active()
      if (!w) return
      const epoch = viewEpoch
      try {
        await call('write_project_file', { workspacePath: w.path, relativePath, content })
      } catch (e) {
        toast('Failed to create: ' + errorText(e), 'error')
        return
      }
      toast('Created ' + relativePath, 'success')
      void get().scanConfigFiles(w.path)
      void get().refreshWorkspace(w.id)
      if (epoch === viewEpoch) await reopen(relativePath, content)
    },

    setSiteForWorkspace: async (id, site) => {
      updateEntry(id, (w) => {
        const next = { ...w }
        if (site) next.site = site
        else delete next.site
        return next
      })
      await get().persistAll()
    },

    addRule: async (id, label, content) => {
      const rule: WorkspaceRule = { id: prefixedTimeId('rule'), label, content, enabled: true }
      updateEntry(id, (w) => ({ ...w, rules: [...w.rules, rule] }))
      await get().persistAll()
    },

    updateRule: async (id, ruleId, changes) => {
      updateEntry(id, (w) => ({ ...w, rules: w.rules.map((r) => (r.id === ruleId ? { ...r, ...changes } : r)) }))
      await get().persistAll()
    },

    removeRule: async (id, ruleId) => {
      updateEntry(id, (w) => ({ ...w, rules: w.rules.filter((r) => r.id !== ruleId) }))
      await get().persistAll()
    },

    toggleRule: async (id, ruleId) => {
      updateEntry(id, (w) => ({ ...w, rules: w.rules.map((r) => (r.id === ruleId ? { ...r, enabled: !r.enabled } : r)) }))
      await get().persistAll()
    },
  }
})

// Documents: detected applications and exports.

export interface DocumentFormat {
  format: string
  label: string
  defaultApp: string
}

export interface DocumentTemplate {
  id: string
  label: string
  description: string
  formats: DocumentFormat[]
}

const WORD: DocumentFormat = { format: 'html', label: 'Open in Word / Browser', defaultApp: 'word' }
const EXCEL: DocumentFormat = { format: 'csv', label: 'Open in Excel / Numbers', defaultApp: 'excel' }

export const DOCUMENT_TEMPLATES: DocumentTemplate[] = [
  { id: 'client_report', label: 'Client Report', description: 'Full performance report with metrics, alerts, insights, and activity', formats: [WORD] },
  { id: 'metrics_summary', label: 'Metrics Summary', description: 'Current performance metrics across all products', formats: [EXCEL, WORD] },
  { id: 'lead_export', label: 'Lead Export', description: 'All leads with contact info, status, scores, and values', formats: [EXCEL, WORD] },
  { id: 'invoice', label: 'Invoice Template', description: 'Pre-filled invoice template with client details and product list', formats: [WORD] },
]

const APP_PREFERENCE: Record<string, string[]> = { word: ['word', 'pages'], excel: ['excel', 'numbers'] }

/** The path of the detected application a format opens with, or the empty text. */
export function resolveDefaultApp(apps: DetectedApp[], defaultApp: string): string {
  return resolveDefaultAppEntry(apps, defaultApp)?.path ?? ''
}

/** The detected application a format opens with, or null. */
export function resolveDefaultAppEntry(apps: DetectedApp[], defaultApp: string): DetectedApp | null {
  const ids = Object.hasOwn(APP_PREFERENCE, defaultApp) ? APP_PREFERENCE[defaultApp] : [defaultApp]
  for (const id of ids) {
    const app = apps.find((a) => a.id === id)
    if (app) return app
  }
  return null
}

export interface DocumentStoreState {
  /** The installed applications; a failed rescan keeps the last list beside its error. */
  apps: Loadable<DetectedApp[]>
  templates: DocumentTemplate[]
  detectApps: () => Promise<void>
  generateDocument: (docType: string, format: string, openWith?: string) => Promise<void>
  openInApp: (path: string, appPath: string) => Promise<void>
}

/** The detected applications as last read (none before the first answer). */
export const appsOf = (s: DocumentStoreState): DetectedApp[] => s.apps.data ?? NO_APPS
const NO_APPS: DetectedApp[] = []

export const DocumentStore = createStore<DocumentStoreState>((set, get) => ({
  apps: idle(),
  templates: DOCUMENT_TEMPLATES,
  detectApps: async () => {
    await load(
      () => get().apps,
      (apps) => set({ apps }),
      async () => (await call('detect_apps')) ?? [],
      { failure: 'Could not detect the installed applications' },
    )
  },
  generateDocument: async (docType, format, openWith) => {
    try {
      await call('generate_document', { docType, format, openWith: openWith ?? '' })
      toast('Document created and opened', 'success')
    } catch (e) {
      toast('Failed to generate: ' + errorText(e), 'error')
    }
  },
  openInApp: async (path, appPath) => {
    try {
      await call('open_in_app', { path, appPath })
    } catch (e) {
      toast('Failed to open: ' + errorText(e), 'error')
    }
  },
}))

/** Opens a path or web address with the system's handler, or with the program named. */
export async function openWithShell(path: string, program?: string): Promise<void> {
  await call('plugin:shell|open', program ? { path, with: program } : { path })
}
